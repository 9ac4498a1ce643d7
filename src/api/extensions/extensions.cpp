#include "api/extensions/extensions.h"

#include <nlohmann/json.hpp>

#include "errors.h"

namespace extensions::controllers {

nlohmann::json dispatch(const nlohmann::json &) { return errors::notImplemented("extensions.dispatch"); }
nlohmann::json broadcast(const nlohmann::json &) { return errors::notImplemented("extensions.broadcast"); }
nlohmann::json getStats(const nlohmann::json &) { return errors::notImplemented("extensions.getStats"); }

} // namespace extensions::controllers
