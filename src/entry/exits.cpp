#include "entry/exits.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "resources/resources.h"
#include "settings/settings.h"

namespace exits {

namespace {

std::string describeVariable(const char *name) {
    const char *value = std::getenv(name);
    return std::string(name) + (value && *value ? " is " + std::string(value) : " is not set");
}

bool isOn(const char *option) { return settings::getOptionForCurrentMode(option) == true; }

bool hasConfigFile() { return resources::getFile(settings::getConfigFile()).status == errors::VE_ST_OK; }

// Where the configuration file was looked for.
std::string configPlace() {
    const std::string file = settings::getConfigFile();
    if (resources::isDirMode()) return resources::joinResourcePath(file).value_or(file);
    return file + " in the app's resources";
}

} // namespace

std::string noDisplayText() {
    return "Window mode needs a graphical display, and none could be opened (" + describeVariable("DISPLAY") + ", " +
           describeVariable("WAYLAND_DISPLAY") +
           "). Start the app in a desktop session, or choose a mode that needs no display: --mode=cloud serves it "
           "to any browser, --mode=browser or --mode=chrome opens it in one; with \"tryFallbackModes\": true in "
           "the configuration, window mode falls back to chrome and browser mode by itself.";
}

// Only cloud mode can idle with nothing at all: the other modes open a window or a browser. A
// cloud-mode configuration that turns the server off is the app's own choice.
std::string nothingToRun() {
    if (settings::getMode() != settings::AppMode::Cloud || isOn("enableServer") || isOn("enableExtensions")) return "";
    if (hasConfigFile()) return "";
    return "There is no configuration file " + configPlace() +
           ", so the server is off and cloud mode has nothing "
           "to serve. Point --path at the directory that holds the app's vexbloom.config.json, or turn the server "
           "on with --enable-server.";
}

} // namespace exits
