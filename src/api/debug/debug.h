#pragma once
// The debug area: pages and extensions write to the one log sink (base/log.h).

#include <nlohmann/json_fwd.hpp>

#include "base/log.h"

namespace debug::controllers {
nlohmann::json log(const nlohmann::json &input);
} // namespace debug::controllers
