#include "api/fs/fs_fields.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/helpers.h"

namespace fs {

std::optional<nlohmann::json> __missingArgOutput(const nlohmann::json &input, const std::vector<std::string> &names) {
    const auto missing = helpers::missingRequiredField(input, names);
    if (!missing) return std::nullopt;
    return errors::makeMissingArgOutput(*missing);
}

int64_t __integerField(const nlohmann::json &input, const std::string &name, int64_t fallback) {
    if (!helpers::hasField(input, name)) return fallback;
    const nlohmann::json &value = input.at(name);
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    constexpr int64_t highest = std::numeric_limits<int64_t>::max();
    if (value.is_number_unsigned()) return value.get<uint64_t>() > static_cast<uint64_t>(highest) ? highest : value.get<int64_t>();
    if (value.is_number_integer()) return value.get<int64_t>();
    if (!value.is_number_float()) throw std::invalid_argument(name + " must be an integer");
    const double truncated = std::trunc(value.get<double>());
    if (truncated <= static_cast<double>(lowest)) return lowest;
    if (truncated >= static_cast<double>(highest)) return highest;
    return static_cast<int64_t>(truncated);
}

bool __boolField(const nlohmann::json &input, const std::string &name, bool fallback) {
    return helpers::hasField(input, name) ? input.at(name).get<bool>() : fallback;
}

std::optional<nlohmann::json> __scopeRefusal(const std::string &path, permission::FileSystemAccessPermission kind) {
    if (permission::hasFileSystemPathAccess(path, kind)) return std::nullopt;
    return errors::makeErrorOutput(errors::VE_FS_SCOPERR, path);
}

nlohmann::json __successOutput() { return {{"success", true}}; }

nlohmann::json __successOutput(const nlohmann::json &returnValue) {
    return {{"success", true}, {"returnValue", returnValue}};
}

} // namespace fs
