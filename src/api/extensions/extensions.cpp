#include "api/extensions/extensions.h"

#include <nlohmann/json.hpp>

#include <string>

#include "api/events/events.h"
#include "api/extensions/loader.h"
#include "api/hub/hub.h"
#include "base/errors.h"
#include "base/helpers.h"

namespace extensions::controllers {

namespace {

nlohmann::json optionalData(const nlohmann::json &input) {
    return helpers::hasField(input, "data") ? input["data"] : nlohmann::json();
}

} // namespace

nlohmann::json dispatch(const nlohmann::json &input) {
    helpers::requireMembers(input, {"extensionId", "event"});
    const std::string extensionId = input["extensionId"].get<std::string>();
    const std::string event = input["event"].get<std::string>();
    if (!events::dispatchToExtension(extensionId, event, optionalData(input))) {
        return errors::makeErrorOutput(errors::VE_EX_EXTNOTC, extensionId);
    }
    return {{"success", true}};
}

nlohmann::json broadcast(const nlohmann::json &input) {
    helpers::requireMembers(input, {"event"});
    events::dispatchToAllExtensions(input["event"].get<std::string>(), optionalData(input));
    return {{"success", true}};
}

nlohmann::json getStats(const nlohmann::json &) {
    return {{"success", true},
            {"returnValue", {{"loaded", extensions::getLoaded()}, {"connected", hub::server().connectedExtensions()}}}};
}

} // namespace extensions::controllers
