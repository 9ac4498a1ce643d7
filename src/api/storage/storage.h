#pragma once
// One file per key below the storage directory.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace storage {

void init();

} // namespace storage

namespace storage::controllers {
nlohmann::json setData(const nlohmann::json &input);
nlohmann::json getData(const nlohmann::json &input);
nlohmann::json removeData(const nlohmann::json &input);
nlohmann::json getKeys(const nlohmann::json &input);
nlohmann::json clear(const nlohmann::json &input);

// Null for a usable key, else the output {"error": VE_ST_INVSTKY}.
nlohmann::json __validateStorageBucket(const std::string &key);
// Deletes one entry; answers like storage.removeData.
nlohmann::json __removeStorageBucket(const std::string &key);
} // namespace storage::controllers
