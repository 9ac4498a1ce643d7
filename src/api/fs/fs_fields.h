#pragma once
// Scope checks and success outputs shared by the filesystem controllers. Input members are read
// with the member readers of base/helpers.h.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "auth/permission.h"

namespace fs {

constexpr auto Read = permission::FileSystemAccessPermission::Read;
constexpr auto Write = permission::FileSystemAccessPermission::Write;
// The scope error output when the configured scopes refuse this access to the path.
std::optional<nlohmann::json> scopeRefusal(const std::string &path, permission::FileSystemAccessPermission kind);

nlohmann::json successOutput();
nlohmann::json successOutput(nlohmann::json returnValue);

} // namespace fs
