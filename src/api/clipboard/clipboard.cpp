#include "api/clipboard/clipboard.h"

#include <nlohmann/json.hpp>

#include "errors.h"

namespace clipboard::controllers {

nlohmann::json getFormat(const nlohmann::json &) { return errors::notImplemented("clipboard.getFormat"); }
nlohmann::json readText(const nlohmann::json &) { return errors::notImplemented("clipboard.readText"); }
nlohmann::json readImage(const nlohmann::json &) { return errors::notImplemented("clipboard.readImage"); }
nlohmann::json writeText(const nlohmann::json &) { return errors::notImplemented("clipboard.writeText"); }
nlohmann::json writeHTML(const nlohmann::json &) { return errors::notImplemented("clipboard.writeHTML"); }
nlohmann::json readHTML(const nlohmann::json &) { return errors::notImplemented("clipboard.readHTML"); }
nlohmann::json writeImage(const nlohmann::json &) { return errors::notImplemented("clipboard.writeImage"); }
nlohmann::json clear(const nlohmann::json &) { return errors::notImplemented("clipboard.clear"); }

} // namespace clipboard::controllers
