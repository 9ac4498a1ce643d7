#pragma once
// Native methods of the area "extensions"; the loader lives in extensions_loader.

#include <nlohmann/json_fwd.hpp>

namespace extensions::controllers {
nlohmann::json dispatch(const nlohmann::json &input);
nlohmann::json broadcast(const nlohmann::json &input);
nlohmann::json getStats(const nlohmann::json &input);
} // namespace extensions::controllers
