#include "api/debug/debug.h"

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/helpers.h"

namespace debug::controllers {

namespace {

LogType typeFromName(const std::string &name) {
    if (name == "DEBUG") return LogType::Debug;
    if (name == "WARNING") return LogType::Warning;
    if (name == "ERROR") return LogType::Error;
    return LogType::Info;
}

} // namespace

nlohmann::json log(const nlohmann::json &input) {
    helpers::requireMembers(input, {"message"});
    const std::string message = input["message"].get<std::string>();
    const std::string typeName = helpers::hasField(input, "type") ? input["type"].get<std::string>() : "INFO";
    debug::log(typeFromName(typeName), message);
    return {{"message", "Wrote to the log file: vexbloom.log"}, {"success", true}};
}

} // namespace debug::controllers
