#pragma once
// The dev loop: the app is served from its directory, its pages reload when a file there changes,
// and the runtime starts again when its configuration file changes.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace dev {

// Keeps what a restart runs again (these arguments, the environment as it is now) and returns the
// arguments the runtime goes on with: with "--dev" they also hold "--vex-dev-auto-reload", the
// sign by which every copy of the client library reloads its page on "vexDev_reloadApp".
nlohmann::json init(const nlohmann::json &args);
// With "--dev": checks that the app is served from a directory holding its configuration (ends the
// process with a clear error when not), logs what is watched and starts watching. Without it,
// does nothing.
void start();

namespace detail {

enum class Change { Ignored, Reload, Restart };

// Absolute, normalised paths, without a trailing slash.
struct WatchPlan {
    std::string appDir;
    std::string configFile;           // empty when the configuration is not below appDir
    std::vector<std::string> ignored; // files and trees the runtime writes itself
};

Change changeOf(const WatchPlan &plan, const std::string &path);
// Swap, backup, lock and write-test files of the common editors.
bool isEditorTempFile(const std::string &name);
bool hasDevSwitch(const nlohmann::json &args);

} // namespace detail

} // namespace dev
