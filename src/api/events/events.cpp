#include "api/events/events.h"

#include <nlohmann/json.hpp>

#include "errors.h"

namespace events::controllers {

nlohmann::json broadcast(const nlohmann::json &) { return errors::notImplemented("events.broadcast"); }

} // namespace events::controllers

namespace events {

void dispatch(const std::string &, const nlohmann::json &) {}
void dispatchToAllApps(const std::string &, const nlohmann::json &) {}
void dispatchToAllExtensions(const std::string &, const nlohmann::json &) {}
bool dispatchToExtension(const std::string &, const std::string &, const nlohmann::json &) { return false; }
nlohmann::json __makeEventPayload(const std::string &event, const nlohmann::json &data) {
    return {{"data", data}, {"event", event}};
}

} // namespace events
