/*
 * Sets up the application's log and writes records to it. configureLogger turns the logging
 * options of the current mode into one configuration for the default logger, which debug::log then
 * writes through. Both take the same mutex, so no record from here is written while the logger is
 * being reconfigured.
 */
#include "api/debug/debug.h"

#include <mutex>

#include <easylogging++.h>
#include <nlohmann/json.hpp>

#include "errors.h"
#include "helpers.h"
#include "settings.h"

// Defines the library's global storage and must appear exactly once in the program.
INITIALIZE_EASYLOGGINGPP

namespace debug {

namespace {

constexpr const char *defaultFormat = "%level %datetime %msg %loc %user@%host";

// Records from the main and the server thread never interleave.
std::mutex logMutex;

// A value of the wrong type counts as absent: "enabled": "no" gives the fallback.
bool boolMember(const nlohmann::json &object, const char *name, bool fallback) {
    if (!helpers::hasField(object, name) || !object[name].is_boolean()) return fallback;
    return object[name].get<bool>();
}

// Names are matched with their case, so "error" is logged as Info, like any unknown name.
LogType typeFromName(const std::string &name) {
    if (name == "DEBUG") return LogType::Debug;
    if (name == "WARNING") return LogType::Warning;
    if (name == "ERROR") return LogType::Error;
    return LogType::Info;
}

} // namespace

void log(LogType type, const std::string &message) {
    std::lock_guard<std::mutex> lock(logMutex);
    switch (type) {
    case LogType::Info: LOG(INFO) << message; break;
    case LogType::Error: LOG(ERROR) << message; break;
    case LogType::Warning: LOG(WARNING) << message; break;
    default: LOG(DEBUG) << message; break;
    }
}

// Missing options leave logging on, to a file as well, in the default format.
void configureLogger() {
    const nlohmann::json logging = settings::getOptionForCurrentMode("logging");
    const bool enabled = boolMember(logging, "enabled", true);
    const bool writeToLogFile = boolMember(logging, "writeToLogFile", true);
    std::string format = defaultFormat;
    if (helpers::hasField(logging, "format") && logging["format"].is_string()) format = logging["format"].get<std::string>();

    el::Configurations config;
    config.setToDefault();
    config.setGlobally(el::ConfigurationType::Format, format);
    // A disabled log creates no file either.
    const bool toFile = enabled && writeToLogFile;
    // The file name is set only when a file is wanted.
    if (toFile) config.setGlobally(el::ConfigurationType::Filename, settings::joinAppDataPath("/vexbloomjs.log"));
    config.setGlobally(el::ConfigurationType::ToFile, toFile ? "true" : "false");
    config.setGlobally(el::ConfigurationType::Enabled, enabled ? "true" : "false");
    // Locked only for the switch; the options are read before it.
    std::lock_guard<std::mutex> lock(logMutex);
    el::Loggers::reconfigureLogger("default", config);
}

} // namespace debug

namespace debug::controllers {

nlohmann::json log(const nlohmann::json &input) {
    if (const auto missing = helpers::missingRequiredField(input, {"message"})) {
        return {{"error", errors::makeMissingArgErrorPayload(*missing)}};
    }
    const std::string message = input["message"].get<std::string>();
    // Without a type the record is logged as Info; a type that is not a string throws.
    const std::string typeName = helpers::hasField(input, "type") ? input["type"].get<std::string>() : "INFO";
    debug::log(typeFromName(typeName), message);
    return {{"message", "Wrote to the log file: vexbloom.log"}, {"success", true}};
}

} // namespace debug::controllers
