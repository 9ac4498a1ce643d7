#pragma once
// One file per key below the storage directory.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace storage {

void init();
// The directory holding the entries, set by init.
std::string getStoragePath();

namespace detail {
// Null for a usable key, else the output {"error": VE_ST_INVSTKY}.
nlohmann::json validateStorageBucket(const std::string &key);
} // namespace detail

} // namespace storage

namespace storage::controllers {
nlohmann::json setData(const nlohmann::json &input);
nlohmann::json getData(const nlohmann::json &input);
nlohmann::json removeData(const nlohmann::json &input);
nlohmann::json getKeys(const nlohmann::json &input);
nlohmann::json clear(const nlohmann::json &input);
} // namespace storage::controllers
