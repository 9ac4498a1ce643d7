#include "api/net/net.h"

#include <nlohmann/json.hpp>

#include "errors.h"

namespace net::controllers {

nlohmann::json request(const nlohmann::json &) { return errors::notImplemented("net.request"); }

} // namespace net::controllers
