#include "api/app/app.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "api/events/events.h"
#include "api/extensions/loader.h"
#include "api/hub/hub.h"
#include "api/os/os.h"
#include "api/window/window.h"
#include "base/errors.h"
#include "base/helpers.h"
#include "settings/settings.h"

namespace app {

void exit(int code) {
    if (hub::server().isRunning()) hub::server().stop();
    if (extensions::isInitialized()) extensions::exitProcesses();
    if (settings::getMode() != settings::AppMode::Window) std::exit(code);
    os::cleanupTray();
    window::_close(code);
}

int getProcessId() { return static_cast<int>(getpid()); }

} // namespace app

namespace app::controllers {

namespace {

// nlohmann converts booleans to numbers on get<int>(); an exit code must really be a number, and
// one that fits an int (converting a larger one is undefined).
int readExitCode(const nlohmann::json &input) {
    if (!helpers::hasField(input, "code")) return 0;
    const nlohmann::json &code = input["code"];
    if (!code.is_number()) throw std::invalid_argument("code must be a number");
    const double value = code.get<double>();
    if (!(value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())) {
        throw std::invalid_argument("code must fit a 32-bit integer");
    }
    return code.is_number_float() ? static_cast<int>(value) : static_cast<int>(code.get<int64_t>());
}

nlohmann::json writeToStream(const nlohmann::json &input, std::FILE *stream, const char *message) {
    helpers::requireMembers(input, {"data"});
    const std::string data = input["data"].get<std::string>();
    std::fwrite(data.data(), 1, data.size(), stream);
    std::fflush(stream);
    return {{"success", true}, {"message", message}};
}

} // namespace

nlohmann::json exit(const nlohmann::json &input) {
    app::exit(readExitCode(input));
    return nullptr;
}

nlohmann::json killProcess(const nlohmann::json &) {
    os::cleanupTray();
    kill(getpid(), SIGINT);
    return nullptr;
}

nlohmann::json getProcessId(const nlohmann::json &) {
    return {{"success", true}, {"returnValue", app::getProcessId()}};
}

nlohmann::json getConfig(const nlohmann::json &) {
    return {{"success", true}, {"returnValue", settings::getConfig()}};
}

nlohmann::json broadcast(const nlohmann::json &input) {
    helpers::requireMembers(input, {"event"});
    const std::string event = input["event"].get<std::string>();
    const nlohmann::json data = helpers::hasField(input, "data") ? input["data"] : nlohmann::json();
    events::dispatchToAllApps(event, data);
    return {{"success", true}};
}

// Without readAll: the first line. With readAll: every line up to the end of input or the
// first empty line, each followed by a line feed.
nlohmann::json readProcessInput(const nlohmann::json &input) {
    const bool readAll = helpers::hasField(input, "readAll") && input["readAll"].get<bool>();
    std::string result;
    std::string line;
    while (std::getline(std::cin, line) && !line.empty()) {
        result += line;
        if (!readAll) break;
        result += '\n';
    }
    return {{"success", true}, {"returnValue", result}};
}

nlohmann::json writeProcessOutput(const nlohmann::json &input) {
    return writeToStream(input, stdout, "Wrote data to stdout");
}

nlohmann::json writeProcessError(const nlohmann::json &input) {
    return writeToStream(input, stderr, "Wrote data to stderr");
}

} // namespace app::controllers
