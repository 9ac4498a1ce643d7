#include "api/debug/debug.h"

#include <nlohmann/json.hpp>

#include "errors.h"

namespace debug::controllers {

nlohmann::json log(const nlohmann::json &) { return errors::notImplemented("debug.log"); }

} // namespace debug::controllers

namespace debug {

void log(LogType, const std::string &) {}
void configureLogger() {}

} // namespace debug
