/*
 * Lets callers add, remove and list the mounts of the shared server returned by hub::server(),
 * which holds the mount table itself. Each call turns the server's answer into a success object or
 * an error output.
 */
#include "api/server/server.h"

#include <string>

#include <nlohmann/json.hpp>

#include "api/fs/fs_fields.h"
#include "api/hub/hub.h"
#include "base/errors.h"
#include "base/helpers.h"

namespace server::controllers {

nlohmann::json mount(const nlohmann::json &input) {
    helpers::requireMembers(input, {"path", "target"});
    std::string path = helpers::stringMember(input, "path");
    std::string target = helpers::stringMember(input, "target");
    // Mounted files are served to anyone who can reach the server, so the target must be readable.
    if (auto refusal = fs::scopeRefusal(target, fs::Read)) return *refusal;
    const int status = hub::server().mount(path, target);
    // A path already in use is the one failure blamed on the mount path; other failures name the
    // target.
    if (status == errors::VE_SR_MPINUSE) return errors::makeErrorOutput(errors::VE_SR_MPINUSE, path);
    if (status != errors::VE_ST_OK) return errors::makeErrorOutput(static_cast<errors::StatusCode>(status), target);
    return {{"success", true}, {"message", path + " mounts to " + target}};
}

nlohmann::json unmount(const nlohmann::json &input) {
    std::string path = helpers::stringMember(input, "path");
    // Unmounting a path the server does not know is an error, so a second unmount of it fails.
    if (!hub::server().unmount(path)) return errors::makeErrorOutput(errors::VE_SR_NOMTPTH, path);
    return {{"success", true}, {"message", path + " unmounted"}};
}

nlohmann::json getMounts(const nlohmann::json &) {
    return {{"success", true}, {"returnValue", hub::server().mounts()}};
}

} // namespace server::controllers
