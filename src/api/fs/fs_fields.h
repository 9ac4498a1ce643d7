#pragma once
// Input members and scope checks shared by the filesystem controllers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "auth/permission.h"

namespace fs {

// The missing-argument output for the first absent member, in the given order.
std::optional<nlohmann::json> __missingArgOutput(const nlohmann::json &input, const std::vector<std::string> &names);
// Floating-point values are truncated; values outside the 64-bit range are clamped. Other types throw.
int64_t __integerField(const nlohmann::json &input, const std::string &name, int64_t fallback);
// Only JSON booleans are accepted; other types throw.
bool __boolField(const nlohmann::json &input, const std::string &name, bool fallback);
constexpr auto Read = permission::FileSystemAccessPermission::Read;
constexpr auto Write = permission::FileSystemAccessPermission::Write;
// The scope error output when the configured scopes refuse this access to the path.
std::optional<nlohmann::json> __scopeRefusal(const std::string &path, permission::FileSystemAccessPermission kind);

nlohmann::json __successOutput();
nlohmann::json __successOutput(const nlohmann::json &returnValue);

} // namespace fs
