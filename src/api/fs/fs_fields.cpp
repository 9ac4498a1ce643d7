#include "api/fs/fs_fields.h"

#include <nlohmann/json.hpp>

#include "base/errors.h"

namespace fs {

std::optional<nlohmann::json> scopeRefusal(const std::string &path, permission::FileSystemAccessPermission kind) {
    if (permission::hasFileSystemPathAccess(path, kind)) return std::nullopt;
    return errors::makeErrorOutput(errors::VE_FS_SCOPERR, path);
}

nlohmann::json successOutput() { return {{"success", true}}; }

nlohmann::json successOutput(const nlohmann::json &returnValue) {
    return {{"success", true}, {"returnValue", returnValue}};
}

} // namespace fs
