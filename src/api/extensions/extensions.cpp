/*
 * Lets a caller send events to one or all extensions and ask which ones are known. Sending goes
 * through the events functions, while the statistics join the loader's list with the hub's.
 */
#include "api/extensions/extensions.h"

#include <nlohmann/json.hpp>

#include <string>

#include "api/events/events.h"
#include "api/extensions/loader.h"
#include "api/hub/hub.h"
#include "base/errors.h"
#include "base/helpers.h"

namespace extensions::controllers {

nlohmann::json dispatch(const nlohmann::json &input) {
    helpers::requireMembers(input, {"extensionId", "event"});
    const std::string extensionId = helpers::stringMember(input, "extensionId");
    const std::string event = helpers::stringMember(input, "event");
    // Unlike broadcast below, a message to a single id can fail, and the error output then carries
    // that id.
    if (!events::dispatchToExtension(extensionId, event, helpers::optionalMember(input, "data"))) {
        return errors::makeErrorOutput(errors::VE_EX_EXTNOTC, extensionId);
    }
    return {{"success", true}};
}

nlohmann::json broadcast(const nlohmann::json &input) {
    events::dispatchToAllExtensions(helpers::stringMember(input, "event"), helpers::optionalMember(input, "data"));
    return {{"success", true}};
}

// The loader's list holds the configured ids and the hub supplies the connected ones, so the two
// can differ.
nlohmann::json getStats(const nlohmann::json &) {
    return {{"success", true},
            {"returnValue", {{"loaded", extensions::getLoaded()}, {"connected", hub::server().connectedExtensions()}}}};
}

} // namespace extensions::controllers
