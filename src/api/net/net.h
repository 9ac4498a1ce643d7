#pragma once
// Outbound HTTP requests.

#include <chrono>

#include <nlohmann/json_fwd.hpp>

namespace net::detail {
// How long a read or a write may make no progress before the request fails (5 minutes and
// 5 seconds unless set); for tests that cannot wait that long.
void setStallLimits(std::chrono::milliseconds read, std::chrono::milliseconds write);
} // namespace net::detail

namespace net::controllers {
nlohmann::json request(const nlohmann::json &input);
} // namespace net::controllers
