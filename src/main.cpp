#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "api/app/app.h"
#include "api/dev/dev.h"
#include "api/extensions/loader.h"
#include "api/instance/instance.h"
#include "api/os/os.h"
#include "api/storage/storage.h"
#include "api/window/window.h"
#include "auth/authbasic.h"
#include "auth/permission.h"
#include "base/helpers.h"
#include "base/log.h"
#include "base/process_end.h"
#include "base/unique_fd.h"
#include "entry/chrome.h"
#include "entry/exits.h"
#include "resources/resources.h"
#include "server/appserver.h"
#include "server/hosts.h"
#include "settings/known_options.h"
#include "settings/settings.h"
#include "settings/usage.h"

namespace {

std::string navigationUrl;

// Logged as well: without a display, or with no one at the screen, the box is never seen.
[[noreturn]] void failWithMessage(const std::string &title, const std::string &text) {
    debug::log(debug::LogType::Error, title + ": " + text);
    os::showMessageBox(title, text, "OK", "ERROR");
    base::endProcess(1);
}

void exportSystemEnvs() {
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

bool isOptionTrue(const std::string &key) { return settings::getOptionForCurrentMode(key) == true; }

// The object of one mode inside "modes", with the address the app is served at.
nlohmann::json modeOptions(const nlohmann::json &config, const std::string &mode) {
    const nlohmann::json *modes = helpers::findMember(config, "modes");
    const nlohmann::json *own = modes ? helpers::findMember(*modes, mode) : nullptr;
    nlohmann::json options = own && own->is_object() ? *own : nlohmann::json::object();
    options["url"] = navigationUrl;
    return options;
}

// "--vex-dev-extension" counts only after an earlier argument chose the directory resource mode.
void loadDevExtension() {
    resources::ResourceMode mode = resources::ResourceMode::Embedded;
    for (const auto &text : settings::getGlobalArgs()) {
        const settings::CliArg arg = settings::_parseArg(text.get<std::string>());
        if (const auto chosen = resources::modeOfSwitch(arg)) mode = *chosen;
        if (arg.key == "--vex-dev-extension" && mode == resources::ResourceMode::Directory) {
            extensions::loadOne("js.vexbloom.devtools");
        }
    }
}

void initFramework(const nlohmann::json &args) {
    settings::setGlobalArgs(args);
    loadDevExtension();
    resources::init();
    settings::setLocaleName(os::getLocaleInfo().locale);
    if (!settings::init(resources::getFile(settings::getConfigFile()))) {
        failWithMessage("Unable to load configuration",
                        "The application configuration file cannot be loaded due to a JSON parsing error.");
    }
    authbasic::init();
    try {
        permission::init();
    } catch (const std::exception &e) {
        failWithMessage("Unable to load configuration",
                        std::string("The application configuration has invalid permission options: ") + e.what());
    }
    storage::init();
    exportSystemEnvs();
}

// The write end is all the signal handler touches; the reading thread does the ending.
base::UniqueFd signalPipeWriteEnd;
volatile sig_atomic_t signalCaught = 0;

// Only async-signal-safe work here: the ordered end runs on a thread of its own. A second signal,
// or one that cannot be handed over, ends the process at once.
void signalHandler(int signal) {
    const unsigned char number = static_cast<unsigned char>(signal);
    if (signalCaught || write(signalPipeWriteEnd.get(), &number, 1) != 1) _exit(128 + signal);
    signalCaught = 1;
}

void endOnSignals(base::UniqueFd readEnd) {
    unsigned char number = 0;
    while (read(readEnd.get(), &number, 1) < 0 && errno == EINTR) {
    }
    base::endProcess(128 + number);
}

// Children the runtime started must not outlive it, so SIGINT and SIGTERM end it in order.
void startSignalThread() {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    signalPipeWriteEnd.reset(fds[1]);
    std::thread(endOnSignals, base::UniqueFd(fds[0])).detach();
}

void cleanup() { os::cleanupTray(); }

void registerCleanupHandlers() {
    startSignalThread();
    struct sigaction action {};
    action.sa_handler = signalHandler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A peer or child that went away must cost a failed write, never the process.
    signal(SIGPIPE, SIG_IGN);
    std::atexit(cleanup);
}

void startServerAsync() {
    navigationUrl = settings::getNavigationUrl();
    if (!isOptionTrue("enableServer")) return;
    try {
        navigationUrl = appserver::init();
    } catch (const std::exception &e) {
        std::string text = "Vexbloomjs can't initialize the application server";
        const nlohmann::json port = settings::getOptionForCurrentMode("port");
        if (!port.is_null()) text += " on port: " + (port.is_string() ? port.get<std::string>() : port.dump());
        failWithMessage("Unable to start server", text + ". " + e.what() + ".");
    }
    appserver::startAsync();
}

// Configuration members of another type count as absent.
bool boolOption(const nlohmann::json &object, const char *name, bool fallback) {
    const nlohmann::json *value = helpers::findMember(object, name);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

void configureLogger() {
    const nlohmann::json logging = settings::getOptionForCurrentMode("logging");
    debug::LogOptions options;
    options.enabled = boolOption(logging, "enabled", true);
    // A disabled log creates no file either.
    if (boolOption(logging, "writeToLogFile", true)) options.filePath = settings::joinAppDataPath("/vexbloomjs.log");
    const nlohmann::json *format = helpers::findMember(logging, "format");
    if (format && format->is_string()) options.format = format->get<std::string>();
    debug::configure(options);
}

// Said once the log is set up, so that they reach the log file too.
void logConfigurationWarnings() {
    for (const auto &warning : settings::optionWarnings()) debug::log(debug::LogType::Warning, warning);
    for (const auto &warning : appserver::hostWarnings()) debug::log(debug::LogType::Warning, warning);
    permission::warnOfProgramRunners();
}

void initExtra() {
    const bool enableExtensions = isOptionTrue("enableExtensions");
    if (isOptionTrue("exportAuthInfo")) authbasic::exportAuthInfo();
    if (!enableExtensions) return;
    try {
        extensions::init();
    } catch (const std::exception &e) {
        failWithMessage("Unable to load configuration",
                        std::string("The application configuration has invalid extension options: ") + e.what());
    }
}

[[noreturn]] void waitForever() {
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(20000));
}

void startApp() {
    const nlohmann::json config = settings::getConfig();
    const bool tryFallbackModes = boolOption(config, "tryFallbackModes", false);
    switch (settings::getMode()) {
    case settings::AppMode::Window: {
        const window::Outcome outcome = window::init(modeOptions(config, "window"), app::exit);
        if (outcome == window::Outcome::Ended) return;
        if (!tryFallbackModes && outcome == window::Outcome::NoDisplay) {
            failWithMessage("Unable to create a webview instance", exits::noDisplayText());
        }
        if (!tryFallbackModes) {
            failWithMessage("Unable to create a webview instance",
                            "Please install libwebkit2gtk-4.0-37 or libwebkit2gtk-4.1-0 library to run this application.");
        }
        settings::setMode("chrome");
        debug::log(debug::LogType::Warning, "The window mode failed; trying the chrome mode.");
    }
        [[fallthrough]];
    case settings::AppMode::Chrome:
        if (chrome::init(modeOptions(config, "chrome"))) waitForever();
        if (!tryFallbackModes) {
            failWithMessage("Unable to start Chrome mode", "You need to install Google Chrome to run this Vexbloomjs application");
        }
        settings::setMode("browser");
        debug::log(debug::LogType::Warning, "The chrome mode failed; trying the browser mode.");
        [[fallthrough]];
    case settings::AppMode::Browser:
        os::open(navigationUrl);
        waitForever();
    case settings::AppMode::Cloud:
        if (appserver::isInitialized()) {
            debug::log(debug::LogType::Info, settings::getAppId() + " is available at " + navigationUrl);
        } else if (const std::string why = exits::nothingToRun(); !why.empty()) {
            failWithMessage("Nothing to run", why);
        }
        waitForever();
    }
}

// The start-up steps in order; returns when the window's main loop ends.
void run(int argc, char **argv) {
    nlohmann::json args = nlohmann::json::array();
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    appserver::attachToApi();
    initFramework(dev::init(args));
    instance::claim(args);
    registerCleanupHandlers();
    startServerAsync();
    configureLogger();
    logConfigurationWarnings();
    initExtra();
    dev::start();
    startApp();
}

} // namespace

int main(int argc, char **argv) {
    // Usage and version come before any app, configuration or log is looked at.
    if (const auto answer = settings::frontDoorText(std::vector<std::string>(argv + std::min(argc, 1), argv + argc))) {
        std::fputs(answer->c_str(), stdout);
        return 0;
    }
    // The steps report the failures they expect; anything else still ends with a reason and a
    // plain failure status instead of an abort. Either way the end steps run, and no static is
    // destroyed under a thread still using it.
    try {
        run(argc, argv);
    } catch (const std::exception &e) {
        debug::log(debug::LogType::Error, std::string("Vexbloomjs stopped on an unexpected error: ") + e.what());
        base::endProcess(1);
    }
    base::endProcess(0);
}
