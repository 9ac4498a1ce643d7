#include "chrome.h"

#include <nlohmann/json.hpp>

namespace chrome {

bool init(const nlohmann::json &) { return false; }
std::string __findChrome(const nlohmann::json &) { return ""; }
std::string __getDefaultChromeArgs() { return ""; }

} // namespace chrome
