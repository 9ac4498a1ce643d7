#include "api/app/app.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include <unistd.h>

#include "api/events/events.h"
#include "api/extensions/loader.h"
#include "api/hub/hub.h"
#include "api/os/os.h"
#include "api/window/window.h"
#include "base/helpers.h"
#include "base/process_end.h"
#include "settings/settings.h"

namespace app {

namespace {

void endServices() {
    if (hub::server().isRunning()) hub::server().stop();
    if (extensions::isInitialized()) extensions::exitProcesses();
    os::cleanupTray();
}

} // namespace

void exit(int code) {
    endServices();
    if (settings::getMode() != settings::AppMode::Window) base::endProcess(code);
    window::_close(code);
}

void restart(const std::vector<std::string> &args, const std::vector<std::string> &environment) {
    endServices();
    base::restartProcess(args, environment);
}

int getProcessId() { return static_cast<int>(getpid()); }

} // namespace app

namespace app::controllers {

namespace {

nlohmann::json writeToStream(const nlohmann::json &input, std::FILE *stream, const char *message) {
    const std::string data = helpers::stringMember(input, "data");
    std::fwrite(data.data(), 1, data.size(), stream);
    std::fflush(stream);
    return {{"success", true}, {"message", message}};
}

} // namespace

nlohmann::json exit(const nlohmann::json &input) {
    // A fraction is cut off; a boolean or a code beyond 32 bits is refused before anything ends.
    app::exit(helpers::intMember(input, "code", 0));
    return nullptr;
}

nlohmann::json killProcess(const nlohmann::json &) {
    // Comes before the signal, since the default action of SIGINT ends the process without running
    // further code.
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
    events::dispatchToAllApps(helpers::stringMember(input, "event"), helpers::optionalMember(input, "data"));
    return {{"success", true}};
}

// Without readAll: the first line. With readAll: every line up to the end of input or the
// first empty line, each followed by a line feed.
nlohmann::json readProcessInput(const nlohmann::json &input) {
    const bool readAll = helpers::boolMember(input, "readAll", false);
    // Blocking calls run side by side; each read takes whole lines for itself.
    static std::mutex reading;
    const std::lock_guard<std::mutex> guard(reading);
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
