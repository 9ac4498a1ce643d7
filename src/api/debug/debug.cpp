#include "api/debug/debug.h"

#include <nlohmann/json.hpp>

#include "base/helpers.h"

namespace debug::controllers {

namespace {

// Names are matched with their case, so "error" is logged as Info, like any unknown name.
LogType typeFromName(const std::string &name) {
    if (name == "DEBUG") return LogType::Debug;
    if (name == "WARNING") return LogType::Warning;
    if (name == "ERROR") return LogType::Error;
    return LogType::Info;
}

} // namespace

nlohmann::json log(const nlohmann::json &input) {
    const std::string message = helpers::stringMember(input, "message");
    debug::log(typeFromName(helpers::stringMember(input, "type", "INFO")), message);
    return {{"message", "Wrote to the log file: vexbloom.log"}, {"success", true}};
}

} // namespace debug::controllers
