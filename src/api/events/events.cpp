#include "api/events/events.h"

#include <nlohmann/json.hpp>

#include "api/hub/hub.h"
#include "base/errors.h"
#include "base/helpers.h"

namespace events {

nlohmann::json __makeEventPayload(const std::string &event, const nlohmann::json &data) {
    return {{"event", event}, {"data", data}};
}

void dispatch(const std::string &event, const nlohmann::json &data) {
    hub::server().broadcast(__makeEventPayload(event, data));
}

void dispatchToAllApps(const std::string &event, const nlohmann::json &data) {
    hub::server().broadcastToApps(__makeEventPayload(event, data));
}

void dispatchToAllExtensions(const std::string &event, const nlohmann::json &data) {
    hub::server().broadcastToExtensions(__makeEventPayload(event, data));
}

bool dispatchToExtension(const std::string &extensionId, const std::string &event, const nlohmann::json &data) {
    return hub::server().sendToExtension(extensionId, __makeEventPayload(event, data));
}

} // namespace events

namespace events::controllers {

nlohmann::json broadcast(const nlohmann::json &input) {
    helpers::requireMembers(input, {"event"});
    const nlohmann::json data = helpers::hasField(input, "data") ? input["data"] : nlohmann::json();
    dispatch(input["event"].get<std::string>(), data);
    return {{"success", true}};
}

} // namespace events::controllers
