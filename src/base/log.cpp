#include "base/log.h"

#include <mutex>

#include <easylogging++.h>

INITIALIZE_EASYLOGGINGPP

namespace debug {

namespace {

// Records from the main and the server thread never interleave.
std::mutex logMutex;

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

void configure(const LogOptions &options) {
    el::Configurations config;
    config.setToDefault();
    config.setGlobally(el::ConfigurationType::Format, options.format);
    const bool toFile = options.enabled && !options.filePath.empty();
    if (toFile) config.setGlobally(el::ConfigurationType::Filename, options.filePath);
    config.setGlobally(el::ConfigurationType::ToFile, toFile ? "true" : "false");
    config.setGlobally(el::ConfigurationType::Enabled, options.enabled ? "true" : "false");
    std::lock_guard<std::mutex> lock(logMutex);
    el::Loggers::reconfigureLogger("default", config);
}

} // namespace debug
