#include "api/server/server.h"

#include <nlohmann/json.hpp>

#include "errors.h"

namespace server::controllers {

nlohmann::json mount(const nlohmann::json &) { return errors::notImplemented("server.mount"); }
nlohmann::json unmount(const nlohmann::json &) { return errors::notImplemented("server.unmount"); }
nlohmann::json getMounts(const nlohmann::json &) { return errors::notImplemented("server.getMounts"); }

} // namespace server::controllers
