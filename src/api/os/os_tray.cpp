#include "api/os/os.h"

#include <nlohmann/json.hpp>

#include "errors.h"

namespace os {

void cleanupTray() {}

} // namespace os

namespace os::controllers {

nlohmann::json setTray(const nlohmann::json &) { return errors::notImplemented("os.setTray"); }

} // namespace os::controllers
