#include "api/app/app.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "errors.h"

namespace app::controllers {

nlohmann::json exit(const nlohmann::json &) { return errors::notImplemented("app.exit"); }
nlohmann::json killProcess(const nlohmann::json &) { return errors::notImplemented("app.killProcess"); }
nlohmann::json getProcessId(const nlohmann::json &) { return errors::notImplemented("app.getProcessId"); }
nlohmann::json getConfig(const nlohmann::json &) { return errors::notImplemented("app.getConfig"); }
nlohmann::json broadcast(const nlohmann::json &) { return errors::notImplemented("app.broadcast"); }
nlohmann::json readProcessInput(const nlohmann::json &) { return errors::notImplemented("app.readProcessInput"); }
nlohmann::json writeProcessOutput(const nlohmann::json &) { return errors::notImplemented("app.writeProcessOutput"); }
nlohmann::json writeProcessError(const nlohmann::json &) { return errors::notImplemented("app.writeProcessError"); }

} // namespace app::controllers

namespace app {

void exit(int code) { std::exit(code); }
int getProcessId() { return 0; }

} // namespace app
