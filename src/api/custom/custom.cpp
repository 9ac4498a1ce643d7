#include "api/custom/custom.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "errors.h"

namespace custom::controllers {

nlohmann::json getMethods(const nlohmann::json &) { return errors::notImplemented("custom.getMethods"); }

} // namespace custom::controllers

namespace custom {

std::vector<std::string> getMethods() { return {}; }

} // namespace custom
