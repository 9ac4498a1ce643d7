#pragma once
// The one log sink.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace debug {

enum class LogType { Info = 0, Error = 1, Warning = 2, Debug = 3 };

void log(LogType type, const std::string &message);
// Applies the logging options of the current mode.
void configureLogger();

} // namespace debug

namespace debug::controllers {
nlohmann::json log(const nlohmann::json &input);
} // namespace debug::controllers
