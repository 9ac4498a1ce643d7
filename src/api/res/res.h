#pragma once
// Native methods over the application's resource bundle.

#include <nlohmann/json_fwd.hpp>

namespace res::controllers {
nlohmann::json getFiles(const nlohmann::json &input);
nlohmann::json getStats(const nlohmann::json &input);
nlohmann::json extractFile(const nlohmann::json &input);
nlohmann::json extractDirectory(const nlohmann::json &input);
nlohmann::json readFile(const nlohmann::json &input);
nlohmann::json readBinaryFile(const nlohmann::json &input);
} // namespace res::controllers
