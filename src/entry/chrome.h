#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace chrome {

bool init(const nlohmann::json &options);
std::string __findChrome(const nlohmann::json &options);
std::string __getDefaultChromeArgs();

} // namespace chrome
