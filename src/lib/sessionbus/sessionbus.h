#pragma once
// The session bus, through GDBus: the launcher entry signal docks read for badges and progress,
// and desktop notifications with their actions. Callable from any thread and in every mode.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace sessionbus {

// One entry of an a{sv} dictionary: b, y, x, d or s.
using Value = std::variant<bool, std::uint8_t, std::int64_t, double, std::string>;
using Property = std::pair<std::string, Value>;

// Why the session bus cannot be reached, or nothing once it is connected.
std::optional<std::string> reach();

// Emits com.canonical.Unity.LauncherEntry.Update(appUri, properties) from objectPath. Empty on
// success, else why it could not be sent.
std::string updateLauncherEntry(const std::string &objectPath, const std::string &appUri,
                                const std::vector<Property> &properties);

struct Notification {
    std::string appName;
    std::string icon;
    std::string summary;
    std::string body;
    std::vector<std::pair<std::string, std::string>> actions; // id, label
    std::vector<Property> hints;
    int timeout = -1; // milliseconds; -1 is the server's default, 0 never expires
};

struct Shown {
    enum class Outcome { shown, noBus, noService, failed } outcome = Outcome::failed;
    std::uint32_t id = 0;
    std::string error; // why, unless shown
};

// Called on the bus's worker thread when the user invokes an action of a notification shown
// here; "default" is a click on the notification itself.
using ActionListener = std::function<void(std::uint32_t id, const std::string &action)>;

// Shows the notification through org.freedesktop.Notifications. Signals for its id reach the
// listener until the server reports it closed.
Shown notify(const Notification &notification, const ActionListener &listener);

} // namespace sessionbus
