#pragma once
// The one log sink.

#include <string>

namespace debug {

enum class LogType { Info = 0, Error = 1, Warning = 2, Debug = 3 };

void log(LogType type, const std::string &message);

struct LogOptions {
    bool enabled = true;
    // Where records go besides the standard error; empty for nowhere.
    std::string filePath;
    // No source location or user@host: every record would end in the logging function's own
    // place on the build machine and, without a user and host the library can read,
    // "unknown-user@unknown-host". A configured format may still ask for them.
    std::string format = "%level %datetime %msg";
};

// Reconfigures the sink; records logged before use the logging library's defaults.
void configure(const LogOptions &options);

} // namespace debug
