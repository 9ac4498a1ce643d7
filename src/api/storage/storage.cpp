#include "api/storage/storage.h"

#include <nlohmann/json.hpp>

#include "errors.h"

namespace storage::controllers {

nlohmann::json setData(const nlohmann::json &) { return errors::notImplemented("storage.setData"); }
nlohmann::json getData(const nlohmann::json &) { return errors::notImplemented("storage.getData"); }
nlohmann::json removeData(const nlohmann::json &) { return errors::notImplemented("storage.removeData"); }
nlohmann::json getKeys(const nlohmann::json &) { return errors::notImplemented("storage.getKeys"); }
nlohmann::json clear(const nlohmann::json &) { return errors::notImplemented("storage.clear"); }

} // namespace storage::controllers

namespace storage {

void init() {}

} // namespace storage
