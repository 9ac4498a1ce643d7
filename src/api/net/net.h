#pragma once
// Outbound HTTP requests.

#include <nlohmann/json_fwd.hpp>

namespace net::controllers {
nlohmann::json request(const nlohmann::json &input);
} // namespace net::controllers
