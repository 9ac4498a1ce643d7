#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "api/app/app.h"
#include "api/extensions/loader.h"
#include "api/os/os.h"
#include "api/storage/storage.h"
#include "api/window/window.h"
#include "auth/authbasic.h"
#include "auth/permission.h"
#include "base/helpers.h"
#include "base/log.h"
#include "entry/chrome.h"
#include "resources/resources.h"
#include "server/appserver.h"
#include "settings/settings.h"

namespace {

std::string navigationUrl;

[[noreturn]] void __failWithMessage(const std::string &title, const std::string &text) {
    os::showMessageBox(title, text, "OK", "ERROR");
    std::exit(1);
}

void __exportSystemEnvs() {
    const nlohmann::json envs = settings::getOptionForCurrentMode("systemEnvs");
    if (envs.is_null()) return;
    if (!envs.is_object()) {
        debug::log(debug::LogType::Warning, "Ignoring systemEnvs: it is not an object");
        return;
    }
    for (const auto &[name, value] : envs.items()) {
        if (!value.is_string()) {
            debug::log(debug::LogType::Warning, "Skipping the environment variable " + name + ": its value is not a string");
            continue;
        }
        os::setEnv(name, value.get<std::string>());
    }
}

bool __isOptionTrue(const std::string &key) { return settings::getOptionForCurrentMode(key) == true; }

// The object of one mode inside "modes", with the address the app is served at.
nlohmann::json __modeOptions(const nlohmann::json &config, const std::string &mode) {
    nlohmann::json options = nlohmann::json::object();
    if (config.contains("modes") && config["modes"].is_object()) {
        const auto &modes = config["modes"];
        if (modes.contains(mode) && modes[mode].is_object()) options = modes[mode];
    }
    options["url"] = navigationUrl;
    return options;
}

// "--vex-dev-extension" counts only after an earlier argument chose the directory resource mode.
void __loadDevExtension() {
    resources::ResourceMode mode = resources::ResourceMode::Embedded;
    for (const auto &text : settings::getGlobalArgs()) {
        const settings::CliArg arg = settings::_parseArg(text.get<std::string>());
        if (const auto chosen = resources::modeOfSwitch(arg)) mode = *chosen;
        if (arg.key == "--vex-dev-extension" && mode == resources::ResourceMode::Directory) {
            extensions::loadOne("js.vexbloom.devtools");
        }
    }
}

void __initFramework(const nlohmann::json &args) {
    settings::setGlobalArgs(args);
    __loadDevExtension();
    resources::init();
    settings::setLocaleName(os::getLocaleInfo().locale);
    if (!settings::init(resources::getFile(settings::getConfigFile()))) {
        __failWithMessage("Unable to load configuration",
                          "The application configuration file cannot be loaded due to a JSON parsing error.");
    }
    authbasic::init();
    try {
        permission::init();
    } catch (const std::exception &e) {
        debug::log(debug::LogType::Error, std::string("Invalid permission options: ") + e.what());
        __failWithMessage("Unable to load configuration",
                          std::string("The application configuration has invalid permission options: ") + e.what());
    }
    storage::init();
    __exportSystemEnvs();
}

void __signalHandler(int signal) { _exit(128 + signal); }

void __cleanup() { os::cleanupTray(); }

void __registerCleanupHandlers() {
    struct sigaction action {};
    action.sa_handler = __signalHandler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A peer or child that went away must cost a failed write, never the process.
    signal(SIGPIPE, SIG_IGN);
    std::atexit(__cleanup);
}

void __startServerAsync() {
    navigationUrl = settings::getNavigationUrl();
    if (!__isOptionTrue("enableServer")) return;
    try {
        navigationUrl = appserver::init();
    } catch (const std::exception &e) {
        debug::log(debug::LogType::Error, std::string("Unable to start the application server: ") + e.what());
        std::string text = "Vexbloomjs can't initialize the application server";
        const nlohmann::json port = settings::getOptionForCurrentMode("port");
        if (!port.is_null()) text += " on port: " + (port.is_string() ? port.get<std::string>() : port.dump());
        __failWithMessage("Unable to start server", text);
    }
    appserver::startAsync();
}

bool __boolMember(const nlohmann::json &object, const char *name, bool fallback) {
    if (!object.is_object() || !object.contains(name) || !object[name].is_boolean()) return fallback;
    return object[name].get<bool>();
}

void __configureLogger() {
    const nlohmann::json logging = settings::getOptionForCurrentMode("logging");
    debug::LogOptions options;
    options.enabled = __boolMember(logging, "enabled", true);
    // A disabled log creates no file either.
    if (__boolMember(logging, "writeToLogFile", true)) options.filePath = settings::joinAppDataPath("/vexbloomjs.log");
    if (logging.is_object() && logging.contains("format") && logging["format"].is_string()) {
        options.format = logging["format"].get<std::string>();
    }
    debug::configure(options);
}

void __initExtra() {
    const bool enableExtensions = __isOptionTrue("enableExtensions");
    if (__isOptionTrue("exportAuthInfo")) authbasic::exportAuthInfo();
    if (!enableExtensions) return;
    try {
        extensions::init();
    } catch (const std::exception &e) {
        debug::log(debug::LogType::Error, std::string("Invalid extension options: ") + e.what());
        __failWithMessage("Unable to load configuration",
                          std::string("The application configuration has invalid extension options: ") + e.what());
    }
}

[[noreturn]] void __wait() {
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(20000));
}

void __startApp() {
    const nlohmann::json config = settings::getConfig();
    const bool tryFallbackModes = config.contains("tryFallbackModes") && config["tryFallbackModes"] == true;
    switch (settings::getMode()) {
    case settings::AppMode::Window:
        if (window::init(__modeOptions(config, "window"), app::exit)) return;
        if (!tryFallbackModes) {
            __failWithMessage("Unable to create a webview instance",
                              "Please install libwebkit2gtk-4.0-37 or libwebkit2gtk-4.1-0 library to run this application.");
        }
        settings::setMode("chrome");
        debug::log(debug::LogType::Warning, "The window mode failed; trying the chrome mode.");
        [[fallthrough]];
    case settings::AppMode::Chrome:
        if (chrome::init(__modeOptions(config, "chrome"))) __wait();
        if (!tryFallbackModes) {
            __failWithMessage("Unable to start Chrome mode", "You need to install Google Chrome to run this Vexbloomjs application");
        }
        settings::setMode("browser");
        debug::log(debug::LogType::Warning, "The chrome mode failed; trying the browser mode.");
        [[fallthrough]];
    case settings::AppMode::Browser:
        os::open(navigationUrl);
        __wait();
    case settings::AppMode::Cloud:
        if (appserver::isInitialized()) {
            debug::log(debug::LogType::Info, settings::getAppId() + " is available at " + navigationUrl);
        }
        __wait();
    }
}

} // namespace

int main(int argc, char **argv) {
    nlohmann::json args = nlohmann::json::array();
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    appserver::attachToApi();
    __initFramework(args);
    __registerCleanupHandlers();
    __startServerAsync();
    __configureLogger();
    __initExtra();
    __startApp();
    return 0;
}
