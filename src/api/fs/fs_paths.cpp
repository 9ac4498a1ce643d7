// Controllers for paths, statistics and permissions.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "api/fs/fs.h"
#include "api/fs/fs_fields.h"
#include "base/errors.h"
#include "base/helpers.h"

namespace fs::controllers {

namespace {

namespace sfs = std::filesystem;

struct PermissionKey {
    const char *name;
    unsigned bits;
};

constexpr std::array<PermissionKey, 13> permissionKeys = {{
    {"all", 0777},
    {"ownerAll", 0700}, {"ownerRead", 0400}, {"ownerWrite", 0200}, {"ownerExec", 0100},
    {"groupAll", 070}, {"groupRead", 040}, {"groupWrite", 020}, {"groupExec", 010},
    {"othersAll", 07}, {"othersRead", 04}, {"othersWrite", 02}, {"othersExec", 01},
}};

// Input that a narrower system type cannot hold fails the call instead of wrapping around.
template <typename T> bool fitsIn(int64_t value) {
    static_assert(sizeof(T) <= sizeof(int32_t), "narrow system types only");
    return value >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
           value <= static_cast<int64_t>(std::numeric_limits<T>::max());
}

// An owner id; -1 (or its unsigned spelling) leaves the id unchanged.
bool toOwnerId(int64_t value, uint32_t &id) {
    if (value < -1 || value > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) return false;
    id = static_cast<uint32_t>(value);
    return true;
}

std::string pathField(const nlohmann::json &input) { return input.at("path").get<std::string>(); }

} // namespace

nlohmann::json getStats(const nlohmann::json &input) {
    helpers::requireMembers(input, {"path"});
    const std::string path = pathField(input);
    if (auto refused = __scopeRefusal(path, Read)) return *refused;
    const FileStats stats = fs::getStats(path);
    if (stats.status != errors::VE_ST_OK) return errors::makeErrorOutput(stats.status, path);
    return __successOutput({{"size", stats.size},
                            {"isFile", stats.entryType == EntryType::File},
                            {"isDirectory", stats.entryType == EntryType::Directory},
                            {"createdAt", stats.createdAt},
                            {"modifiedAt", stats.modifiedAt}});
}

nlohmann::json getAbsolutePath(const nlohmann::json &input) {
    helpers::requireMembers(input, {"path"});
    return __successOutput(sfs::absolute(pathField(input)).string());
}

nlohmann::json getRelativePath(const nlohmann::json &input) {
    helpers::requireMembers(input, {"path"});
    const std::string base = helpers::hasField(input, "base") ? input.at("base").get<std::string>() : fs::getCurrentDirectory();
    // Absolute first: a relative path that does not exist would otherwise share no root with the base.
    return __successOutput(sfs::relative(sfs::absolute(pathField(input)), sfs::absolute(base)).string());
}

nlohmann::json getPathParts(const nlohmann::json &input) {
    helpers::requireMembers(input, {"path"});
    const sfs::path path = pathField(input);
    return __successOutput({{"rootName", path.root_name().string()},
                            {"rootDirectory", path.root_directory().string()},
                            {"rootPath", path.root_path().string()},
                            {"relativePath", path.relative_path().string()},
                            {"parentPath", path.parent_path().string()},
                            {"filename", path.filename().string()},
                            {"stem", path.stem().string()},
                            {"extension", path.extension().string()}});
}

nlohmann::json getJoinedPath(const nlohmann::json &input) {
    helpers::requireMembers(input, {"paths"});
    const nlohmann::json &paths = input.at("paths");
    if (!paths.is_array()) throw std::invalid_argument("paths must be an array of strings");
    sfs::path joined;
    for (const nlohmann::json &element : paths) joined /= element.get<std::string>();
    // A trailing ".." over a missing entry leaves a trailing slash, which names the same directory.
    return __successOutput(joined.empty() ? std::string() : helpers::normalizePath(sfs::weakly_canonical(joined).string()));
}

nlohmann::json getNormalizedPath(const nlohmann::json &input) {
    helpers::requireMembers(input, {"path"});
    return __successOutput(helpers::normalizePath(pathField(input)));
}

nlohmann::json getUnnormalizedPath(const nlohmann::json &input) {
    helpers::requireMembers(input, {"path"});
    return __successOutput(helpers::unNormalizePath(pathField(input)));
}

nlohmann::json getPermissions(const nlohmann::json &input) {
    helpers::requireMembers(input, {"path"});
    const std::string path = pathField(input);
    if (auto refused = __scopeRefusal(path, Read)) return *refused;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errors::makeErrorOutput(errors::VE_FS_NOPATHE, path);
    nlohmann::json flags = nlohmann::json::object();
    for (const PermissionKey &key : permissionKeys) flags[key.name] = (st.st_mode & key.bits) == key.bits;
    return __successOutput(flags);
}

nlohmann::json setPermissions(const nlohmann::json &input) {
    helpers::requireMembers(input, {"path"});
    const std::string path = pathField(input);
    unsigned bits = 0;
    for (const PermissionKey &key : permissionKeys)
        if (__boolField(input, key.name, false)) bits |= key.bits;
    const std::string mode = helpers::hasField(input, "mode") ? input.at("mode").get<std::string>() : "REPLACE";
    if (auto refused = __scopeRefusal(path, Write)) return *refused;
    const sfs::perm_options operation = mode == "ADD"      ? sfs::perm_options::add
                                        : mode == "REMOVE" ? sfs::perm_options::remove
                                                           : sfs::perm_options::replace;
    std::error_code ec;
    sfs::permissions(path, static_cast<sfs::perms>(bits), operation, ec);
    if (ec) return errors::makeErrorOutput(errors::VE_FS_UNLSTPR, path);
    return __successOutput(bits);
}

nlohmann::json access(const nlohmann::json &input) {
    helpers::requireMembers(input, {"path"});
    const std::string path = pathField(input);
    const int64_t mode = __integerField(input, "mode", F_OK);
    if (auto refused = __scopeRefusal(path, Read)) return *refused;
    if (!fitsIn<int>(mode) || ::access(path.c_str(), static_cast<int>(mode)) != 0)
        return errors::makeErrorOutput(errors::VE_FS_ACSFAIL, path);
    return __successOutput();
}

nlohmann::json chmod(const nlohmann::json &input) {
    helpers::requireMembers(input, {"path", "mode"});
    const std::string path = pathField(input);
    const int64_t mode = __integerField(input, "mode", 0);
    if (auto refused = __scopeRefusal(path, Write)) return *refused;
    if (!fitsIn<mode_t>(mode) || ::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
        return errors::makeErrorOutput(errors::VE_FS_CHMDERR, path);
    return __successOutput();
}

nlohmann::json chown(const nlohmann::json &input) {
    helpers::requireMembers(input, {"path", "uid", "gid"});
    const std::string path = pathField(input);
    uint32_t uid = 0, gid = 0;
    const bool idsFit = toOwnerId(__integerField(input, "uid", -1), uid) && toOwnerId(__integerField(input, "gid", -1), gid);
    if (auto refused = __scopeRefusal(path, Write)) return *refused;
    if (!idsFit || ::chown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0)
        return errors::makeErrorOutput(errors::VE_FS_CHWNERR, path);
    return __successOutput();
}

} // namespace fs::controllers
