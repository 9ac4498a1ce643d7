/*
 * Wraps an event name and its data in one JSON object and hands it to the hub server, which sends
 * it to everyone, to the apps, to the extensions or to one extension. Only the last route reports
 * whether the message was handed on.
 */
#include "api/events/events.h"

#include <nlohmann/json.hpp>

#include "api/hub/hub.h"
#include "base/helpers.h"

namespace events {

namespace {

nlohmann::json makeEventPayload(const std::string &event, const nlohmann::json &data) {
    return {{"event", event}, {"data", data}};
}

} // namespace

void dispatch(const std::string &event, const nlohmann::json &data) {
    hub::server().broadcast(makeEventPayload(event, data));
}

void dispatchToAllApps(const std::string &event, const nlohmann::json &data) {
    hub::server().broadcastToApps(makeEventPayload(event, data));
}

void dispatchToAllExtensions(const std::string &event, const nlohmann::json &data) {
    hub::server().broadcastToExtensions(makeEventPayload(event, data));
}

bool dispatchToExtension(const std::string &extensionId, const std::string &event, const nlohmann::json &data) {
    return hub::server().sendToExtension(extensionId, makeEventPayload(event, data));
}

} // namespace events

namespace events::controllers {

// Replies with success whatever becomes of the message, because dispatch returns nothing to test.
nlohmann::json broadcast(const nlohmann::json &input) {
    dispatch(helpers::stringMember(input, "event"), helpers::optionalMember(input, "data"));
    return {{"success", true}};
}

} // namespace events::controllers
