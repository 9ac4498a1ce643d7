/*
 * Answers calls that list, stat, read and extract the resources bundled with the application.
 * Listing, stats and extraction each have one way for a plain directory on disk and one for an
 * archive, chosen by resources::isDirMode(), while reads go through resources::getFile in both
 * modes. In archive mode the bundle is a JSON tree in which a node counts as a directory when
 * resources::filesOf finds children in it, and listTree flattens that tree for both the listing
 * and directory extraction. Both extraction calls ask fs::scopeRefusal about the destination
 * before they write.
 */
#include "api/res/res.h"

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/fs/fs_fields.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/helpers.h"
#include "resources/resources.h"
#include "resources/resources_archive.h"
#include "settings/settings.h"

namespace res {

using nlohmann::json;

namespace {

namespace stdfs = std::filesystem;

struct TreeEntry {
    // Starts with a slash and counts from the bundle root, as in "/js/app.js".
    std::string path;
    bool isDirectory;
};

json successWith(json value) { return {{"success", true}, {"returnValue", std::move(value)}}; }

// The bundle is data: a name that could leave the destination when joined to it is not extracted.
bool isSafeEntryName(const std::string &name) {
    // The length 2 keeps the NUL character in the search set; without it the string would end at
    // the slash.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// Depth first, each directory directly before its contents, members in key order. With safeOnly,
// unsafe names and everything below them are left out.
std::vector<TreeEntry> listTree(const json &root, bool safeOnly) {
    std::vector<TreeEntry> entries;
    // The pointers lead into root, so the caller's tree has to stay alive and unchanged until the
    // walk ends.
    std::vector<std::pair<std::string, const json *>> pending; // a stack, so deep trees cost no recursion
    const auto pushChildren = [&](const std::string &parent, const json &node) {
        const json *files = resources::filesOf(node);
        if (!files || !files->is_object()) return;
        // Pushed in reverse so that the smallest key ends up on top: children a and b go in as b,
        // a and come out as a, b.
        for (auto it = files->rbegin(); it != files->rend(); ++it) {
            if (!safeOnly || isSafeEntryName(it.key())) pending.emplace_back(parent + "/" + it.key(), &it.value());
        }
    };
    pushChildren("", root);
    while (!pending.empty()) {
        // Taken out by value, because pop_back destroys the element and pushChildren may
        // reallocate the vector.
        const auto [path, node] = std::move(pending.back());
        pending.pop_back();
        // An empty directory still counts as one: the test is whether filesOf finds a member, not
        // whether it has entries.
        entries.push_back({path, resources::filesOf(*node) != nullptr});
        pushChildren(path, *node);
    }
    return entries;
}

// Turns a disk path into the form listings use, relative to the application directory: with the
// application in /app, /app/res/a.js gives the relative part res/a.js. The application directory
// itself comes out as "." and is cleared before normalizing.
std::string toResourcePath(const std::string &fullPath) {
    std::string relative = stdfs::path(fullPath).lexically_relative(settings::getAppPath()).generic_string();
    if (relative == ".") relative.clear();
    return "/" + helpers::normalizePath(relative);
}

// Lists the settings file first, then the resource directory itself, then what the recursive read
// finds below it. If /cli/resourcesPath is absent or not a string, an empty path is joined to the
// application path instead.
json getDirectoryModeFiles() {
    const json config = settings::getConfig();
    const json::json_pointer option("/cli/resourcesPath");
    const bool configured = config.contains(option) && config.at(option).is_string();
    const std::string resourcesDir = settings::joinAppPath(configured ? config.at(option).get<std::string>() : "");
    json paths = json::array({settings::getConfigFile(), toResourcePath(resourcesDir)});
    for (const fs::DirReaderEntry &entry : fs::readDirectory(resourcesDir, true).entries) paths.push_back(toResourcePath(entry.path));
    return paths;
}

// Walks the tree one path segment at a time. Empty segments are skipped, so "/js//a.js" finds the
// same node as "js/a.js", and "/" stays at the root. A segment below a file fails, since a file
// has no children to search.
json getArchiveStats(const std::string &path) {
    const json tree = resources::getFileTree();
    const json *node = &tree;
    for (const std::string &segment : helpers::split(path, '/')) {
        if (segment.empty()) continue;
        const json *files = resources::filesOf(*node);
        node = files ? resources::childOf(*files, segment) : nullptr;
        if (!node) return errors::makeErrorOutput(errors::VE_RS_NOPATHE, path);
    }
    // A null node carries no entry, so it is answered like a missing path.
    if (node->is_null()) return errors::makeErrorOutput(errors::VE_RS_NOPATHE, path);
    // The tree holds no size for directories to report here, so each gets the same fixed number.
    if (resources::filesOf(*node)) return successWith({{"size", 4096}, {"isFile", false}, {"isDirectory", true}});
    const auto size = node->is_object() ? node->find("size") : node->end();
    // A file whose size is missing or not a number is reported with size 0 rather than as an
    // error.
    const json sizeValue = size != node->end() && size->is_number() ? *size : json(0);
    return successWith({{"size", sizeValue}, {"isFile", true}, {"isDirectory", false}});
}

json getDirectoryStats(const std::string &path) {
    const auto fullPath = resources::joinResourcePath(path);
    // No joined path means there is nothing to stat, so the error names the path as the caller
    // gave it; a failed stat below names the full path instead.
    if (!fullPath) return errors::makeErrorOutput(errors::VE_RS_NOPATHE, path);
    const fs::FileStats stats = fs::getStats(*fullPath);
    if (stats.status != errors::VE_ST_OK) return errors::makeErrorOutput(stats.status, *fullPath);
    return successWith({{"size", stats.size},
                        {"isFile", stats.entryType == fs::EntryType::File},
                        {"isDirectory", stats.entryType == fs::EntryType::Directory}});
}

// Directory mode: the filesystem's recursive, overwriting copy, into a parent created as in archive mode.
bool copyFromDirectory(const std::string &path, const std::string &destination) {
    const auto source = resources::joinResourcePath(path);
    if (!source) return false;
    std::error_code ec;
    const stdfs::path parent = stdfs::path(destination).parent_path();
    // A bare file name has an empty parent and needs no directory. The copy below sets ec anew, so
    // the result rests on the copy alone.
    if (!parent.empty()) stdfs::create_directories(parent, ec);
    stdfs::copy(*source, destination, stdfs::copy_options::overwrite_existing | stdfs::copy_options::recursive, ec);
    return !ec;
}

// Selects files by path prefix. The slash is part of the prefix: base "/js" compares four
// characters with "/js/", so "/js/lib/a.js" matches and is written as lib/a.js, while "/json/a.js"
// does not. For the whole bundle just the leading slash is cut off.
void extractArchiveDirectory(const std::string &path, const std::string &destination) {
    const std::string base = helpers::normalizePath(path);
    const bool whole = base == "/";
    for (const TreeEntry &file : listTree(resources::getFileTree(), true)) {
        // Directories are not created for their own sake, so an empty one leaves nothing at the
        // destination.
        if (file.isDirectory) continue;
        if (!whole && file.path.compare(0, base.size() + 1, base + "/") != 0) continue;
        const std::string relative = file.path.substr(whole ? 1 : base.size() + 1);
        resources::extractFile(file.path, (stdfs::path(destination) / relative).string());
    }
}

// Reads the whole file; the error output names the path as given.
json readWhole(const json &input, json (*encode)(const std::string &)) {
    const std::string path = helpers::stringMember(input, "path");
    const fs::FileReaderResult file = resources::getFile(path);
    if (file.status != errors::VE_ST_OK) return errors::makeErrorOutput(file.status, path);
    // The encoder alone decides whether the caller gets a JSON string or a binary value.
    return successWith(encode(file.data));
}

json asText(const std::string &data) { return data; }

// Bytes stay bytes here: the router gives them to the caller in Base64 or in a frame.
json asBytes(const std::string &data) { return json::binary({data.begin(), data.end()}); }

} // namespace

namespace controllers {

json getFiles(const json &) {
    if (resources::isDirMode()) return successWith(getDirectoryModeFiles());
    json paths = json::array();
    // The entries hold copies of the paths, so they outlive the temporary tree they came from.
    for (const TreeEntry &entry : listTree(resources::getFileTree(), false)) paths.push_back(entry.path);
    return successWith(std::move(paths));
}

json getStats(const json &input) {
    const std::string path = helpers::stringMember(input, "path");
    return resources::isDirMode() ? getDirectoryStats(path) : getArchiveStats(path);
}

json readFile(const json &input) { return readWhole(input, asText); }

json readBinaryFile(const json &input) { return readWhole(input, asBytes); }

json extractFile(const json &input) {
    helpers::requireMembers(input, {"path", "destination"});
    const std::string path = helpers::stringMember(input, "path");
    const std::string destination = helpers::stringMember(input, "destination");
    // Checked before either mode runs, so a refused destination is left untouched.
    if (auto refusal = fs::scopeRefusal(destination, fs::Write)) return *refusal;
    const bool extracted = resources::isDirMode() ? copyFromDirectory(path, destination) : resources::extractFile(path, destination);
    if (!extracted) return errors::makeErrorOutput(errors::VE_RS_FILEXTF, destination);
    return {{"success", true}};
}

json extractDirectory(const json &input) {
    helpers::requireMembers(input, {"path", "destination"});
    const std::string path = helpers::stringMember(input, "path");
    const std::string destination = helpers::stringMember(input, "destination");
    if (auto refusal = fs::scopeRefusal(destination, fs::Write)) return *refusal;
    if (!resources::isDirMode()) extractArchiveDirectory(path, destination);
    else if (!copyFromDirectory(path, destination)) return errors::makeErrorOutput(errors::VE_RS_DIREXTF, destination);
    return {{"success", true}};
}

} // namespace controllers

} // namespace res
