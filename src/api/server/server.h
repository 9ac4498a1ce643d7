#pragma once
// Native methods for the mount table of the asset router.

#include <nlohmann/json_fwd.hpp>

namespace server::controllers {
nlohmann::json mount(const nlohmann::json &input);
nlohmann::json unmount(const nlohmann::json &input);
nlohmann::json getMounts(const nlohmann::json &input);
} // namespace server::controllers
