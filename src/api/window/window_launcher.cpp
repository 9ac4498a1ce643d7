// The dock's badge and progress bar: the launcher entry signal, which docks and task managers
// match to the installed desktop file of the same id. No window is needed, so every mode has it.
#include "api/window/window.h"

#include <cctype>
#include <string>
#include <vector>

#include "lib/sessionbus/sessionbus.h"
#include "settings/settings.h"

namespace window {

namespace {

// An object path element allows only [A-Za-z0-9_].
std::string launcherPath(const std::string &appId) {
    std::string path = "/js/vexbloom/";
    for (const char c : appId) path += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    if (appId.empty()) path += '_';
    return path;
}

std::string sendLauncherUpdate(const std::vector<sessionbus::Property> &properties) {
    const std::string appId = settings::getAppId();
    return sessionbus::updateLauncherEntry(launcherPath(appId), "application://" + appId + ".desktop", properties);
}

} // namespace

std::string setBadge(int64_t count) { return sendLauncherUpdate({{"count", count}, {"count-visible", count > 0}}); }

std::string setProgress(std::optional<double> progress) {
    if (!progress) return sendLauncherUpdate({{"progress-visible", false}});
    return sendLauncherUpdate({{"progress", *progress}, {"progress-visible", true}});
}

} // namespace window
