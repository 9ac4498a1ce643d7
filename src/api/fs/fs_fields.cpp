#include "api/fs/fs_fields.h"

#include <nlohmann/json.hpp>

#include "base/errors.h"

namespace fs {

std::optional<nlohmann::json> scopeRefusal(const std::string &path, permission::FileSystemAccessPermission kind) {
    if (permission::hasFileSystemPathAccess(path, kind)) return std::nullopt;
    return errors::makeErrorOutput(errors::VE_FS_SCOPERR, path);
}

nlohmann::json successOutput() { return {{"success", true}}; }

// Taken by value and moved in: a listing or a file's contents is not copied on its way out.
nlohmann::json successOutput(nlohmann::json returnValue) {
    nlohmann::json output = successOutput();
    output["returnValue"] = std::move(returnValue);
    return output;
}

} // namespace fs
