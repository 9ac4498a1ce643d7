// Controllers for paths, statistics and permissions.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "api/fs/fs.h"
#include "api/fs/fs_fields.h"
#include "base/errors.h"
#include "base/helpers.h"

namespace fs::controllers {

namespace {

namespace stdfs = std::filesystem;

// Ties a JSON member name to the mode bits it stands for; a key may cover several bits.
struct PermissionKey {
    const char *name;
    unsigned bits;
};

// Used in both directions: getPermissions writes every name as a flag, setPermissions reads the
// same names. A group's "All" entry is the sum of its three single bits, such as 0400 + 0200 +
// 0100 = 0700.
constexpr std::array<PermissionKey, 13> permissionKeys = {{
    {"all", 0777},
    {"ownerAll", 0700}, {"ownerRead", 0400}, {"ownerWrite", 0200}, {"ownerExec", 0100},
    {"groupAll", 070}, {"groupRead", 040}, {"groupWrite", 020}, {"groupExec", 010},
    {"othersAll", 07}, {"othersRead", 04}, {"othersWrite", 02}, {"othersExec", 01},
}};

// Input that a narrower system type cannot hold fails the call instead of wrapping around.
template <typename T> bool fitsIn(int64_t value) {
    // Both limits of T must convert to int64_t unchanged. The maximum of an unsigned 64-bit type
    // would turn into -1 and make the range test meaningless.
    static_assert(sizeof(T) <= sizeof(int32_t), "narrow system types only");
    return value >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
           value <= static_cast<int64_t>(std::numeric_limits<T>::max());
}

// An owner id; -1 (or its unsigned spelling) leaves the id unchanged.
bool toOwnerId(int64_t value, uint32_t &id) {
    // The range runs from -1 to 4294967295. Both ends give the same 32-bit value after the cast,
    // the one chown takes as "leave unchanged".
    if (value < -1 || value > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) return false;
    id = static_cast<uint32_t>(value);
    return true;
}

std::string pathField(const nlohmann::json &input) { return helpers::stringMember(input, "path"); }

// Joins by the rules of filesystem paths: ["/a", "b"] gives "/a/b", but an absolute element
// replaces what came before, so ["a", "/b"] gives "/b". An empty array gives an empty path.
stdfs::path joinedPaths(const nlohmann::json &input) {
    const nlohmann::json &paths = helpers::member(input, "paths");
    const auto isString = [](const nlohmann::json &element) { return element.is_string(); };
    // All elements are checked first, so the conversion in the loop below cannot meet a value that
    // is not a string.
    if (!paths.is_array() || !std::all_of(paths.begin(), paths.end(), isString))
        throw errors::BadMember::wrongType("paths", "an array of strings");
    stdfs::path joined;
    for (const nlohmann::json &element : paths) joined /= element.get<std::string>();
    return joined;
}

} // namespace

nlohmann::json getStats(const nlohmann::json &input) {
    const std::string path = pathField(input);
    if (auto refused = scopeRefusal(path, Read)) return *refused;
    const FileStats stats = fs::getStats(path);
    if (stats.status != errors::VE_ST_OK) return errors::makeErrorOutput(stats.status, path);
    // An entry that is neither a file nor a directory has both flags false.
    return successOutput({{"size", stats.size},
                          {"isFile", stats.entryType == EntryType::File},
                          {"isDirectory", stats.entryType == EntryType::Directory},
                          {"createdAt", stats.createdAt},
                          {"modifiedAt", stats.modifiedAt}});
}

nlohmann::json getAbsolutePath(const nlohmann::json &input) {
    // Puts the current directory in front of a relative path. The path need not exist, and ".."
    // parts are kept as they are.
    return successOutput(stdfs::absolute(pathField(input)).string());
}

nlohmann::json getRelativePath(const nlohmann::json &input) {
    const std::string path = pathField(input);
    // Without "base" the result is relative to the current directory of the process.
    const std::string base = helpers::stringMember(input, "base", fs::getCurrentDirectory());
    // Absolute first: a relative path that does not exist would otherwise share no root with the base.
    return successOutput(stdfs::relative(stdfs::absolute(path), stdfs::absolute(base)).string());
}

nlohmann::json getPathParts(const nlohmann::json &input) {
    // Splits the text only, without looking at the disk. "/home/a.txt" gives the parent "/home",
    // the filename "a.txt", the stem "a" and the extension ".txt"; the root name is empty.
    const stdfs::path path = pathField(input);
    return successOutput({{"rootName", path.root_name().string()},
                          {"rootDirectory", path.root_directory().string()},
                          {"rootPath", path.root_path().string()},
                          {"relativePath", path.relative_path().string()},
                          {"parentPath", path.parent_path().string()},
                          {"filename", path.filename().string()},
                          {"stem", path.stem().string()},
                          {"extension", path.extension().string()}});
}

nlohmann::json getJoinedPath(const nlohmann::json &input) {
    // An empty join is answered with an empty string below. Otherwise links are resolved in the
    // part of the path that exists, and the rest is only tidied as text.
    const stdfs::path joined = joinedPaths(input);
    // A trailing ".." over a missing entry leaves a trailing slash, which names the same directory.
    return successOutput(joined.empty() ? std::string() : helpers::normalizePath(stdfs::weakly_canonical(joined).string()));
}

nlohmann::json getNormalizedPath(const nlohmann::json &input) {
    return successOutput(helpers::normalizePath(pathField(input)));
}

nlohmann::json getUnnormalizedPath(const nlohmann::json &input) {
    return successOutput(helpers::unNormalizePath(pathField(input)));
}

nlohmann::json getPermissions(const nlohmann::json &input) {
    const std::string path = pathField(input);
    if (auto refused = scopeRefusal(path, Read)) return *refused;
    struct stat st {};
    // Follows symbolic links, so the flags describe the target; a dangling link gives the error.
    if (::stat(path.c_str(), &st) != 0)
        return errors::makeErrorOutput(errors::VE_FS_NOPATHE, path);
    nlohmann::json flags = nlohmann::json::object();
    // A key is true only when all its bits are set. With mode 0640, "groupRead" is true (040 &
    // 040) but "groupAll" is false, because 0640 & 070 is 040 and not 070.
    for (const PermissionKey &key : permissionKeys) flags[key.name] = (st.st_mode & key.bits) == key.bits;
    return successOutput(flags);
}

nlohmann::json setPermissions(const nlohmann::json &input) {
    const std::string path = pathField(input);
    // The flags add up: "ownerAll" with "groupRead" gives 0740. A flag set to false adds nothing
    // but does not take away bits set by another key.
    unsigned bits = 0;
    for (const PermissionKey &key : permissionKeys)
        if (helpers::boolMember(input, key.name, false)) bits |= key.bits;
    const std::string mode = helpers::stringMember(input, "mode", "REPLACE");
    if (auto refused = scopeRefusal(path, Write)) return *refused;
    // Any text other than "ADD" or "REMOVE" means replace. Replacing with no flag set therefore
    // clears all the permission bits.
    const stdfs::perm_options operation = mode == "ADD"      ? stdfs::perm_options::add
                                        : mode == "REMOVE" ? stdfs::perm_options::remove
                                                           : stdfs::perm_options::replace;
    std::error_code ec;
    stdfs::permissions(path, static_cast<stdfs::perms>(bits), operation, ec);
    if (ec) return errors::makeErrorOutput(errors::VE_FS_UNLSTPR, path);
    // Returns the bits asked for, not the resulting mode of the file; 0740 appears in the JSON as
    // 480.
    return successOutput(bits);
}

nlohmann::json access(const nlohmann::json &input) {
    const std::string path = pathField(input);
    // F_OK, the default, asks only whether the path exists.
    const int64_t mode = helpers::integerMember(input, "mode", F_OK);
    if (auto refused = scopeRefusal(path, Read)) return *refused;
    // The range test comes first because a cast could change the question: 4294967296 would become
    // 0, which is F_OK.
    if (!fitsIn<int>(mode) || ::access(path.c_str(), static_cast<int>(mode)) != 0)
        return errors::makeErrorOutput(errors::VE_FS_ACSFAIL, path);
    return successOutput();
}

nlohmann::json chmod(const nlohmann::json &input) {
    helpers::requireMembers(input, {"path", "mode"});
    const std::string path = pathField(input);
    // A plain number, and JSON has no octal notation: for mode 0644 the caller sends 420.
    const int64_t mode = helpers::integerMember(input, "mode");
    if (auto refused = scopeRefusal(path, Write)) return *refused;
    // mode_t is unsigned here, so a negative mode fails without reaching the system call.
    if (!fitsIn<mode_t>(mode) || ::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
        return errors::makeErrorOutput(errors::VE_FS_CHMDERR, path);
    return successOutput();
}

nlohmann::json chown(const nlohmann::json &input) {
    helpers::requireMembers(input, {"path", "uid", "gid"});
    const std::string path = pathField(input);
    uint32_t uid = 0, gid = 0;
    // The outcome is only kept here and tested after the scope check, so a refused path gives the
    // scope error even when an id is out of range.
    const bool idsFit = toOwnerId(helpers::integerMember(input, "uid"), uid) && toOwnerId(helpers::integerMember(input, "gid"), gid);
    if (auto refused = scopeRefusal(path, Write)) return *refused;
    // Like the chmod call above, this follows a symbolic link and changes its target.
    if (!idsFit || ::chown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0)
        return errors::makeErrorOutput(errors::VE_FS_CHWNERR, path);
    return successOutput();
}

} // namespace fs::controllers
