#include "api/res/res.h"

#include <nlohmann/json.hpp>

#include "errors.h"

namespace res::controllers {

nlohmann::json getFiles(const nlohmann::json &) { return errors::notImplemented("resources.getFiles"); }
nlohmann::json getStats(const nlohmann::json &) { return errors::notImplemented("resources.getStats"); }
nlohmann::json extractFile(const nlohmann::json &) { return errors::notImplemented("resources.extractFile"); }
nlohmann::json extractDirectory(const nlohmann::json &) { return errors::notImplemented("resources.extractDirectory"); }
nlohmann::json readFile(const nlohmann::json &) { return errors::notImplemented("resources.readFile"); }
nlohmann::json readBinaryFile(const nlohmann::json &) { return errors::notImplemented("resources.readBinaryFile"); }

} // namespace res::controllers
