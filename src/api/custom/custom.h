#pragma once
// Application-specific methods of the area "custom".

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace custom {

std::vector<std::string> getMethods();

} // namespace custom

namespace custom::controllers {
nlohmann::json getMethods(const nlohmann::json &input);
} // namespace custom::controllers
