#include "lib/trash/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>

#include "base/descriptors.h"
#include "base/unique_fd.h"
#include "lib/platform_folders/platform_folders.h"

namespace trash {

namespace {

namespace stdfs = std::filesystem;

// Upper bound on "name.N" attempts, so a trash full of clashes cannot spin for ever.
constexpr int maxNameAttempts = 100000;

struct TrashDir {
    std::string root;
    // Path values are absolute in the home trash and relative to the top directory elsewhere.
    std::string pathBase;
};

// A directory that is already there counts as success, but lstat makes a symbolic link under that
// name fail, even one leading to a directory.
bool makePrivateDir(const std::string &path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    struct stat st {};
    return errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool prepare(const TrashDir &dir) {
    // mkdir creates a single level, so the root has to come before its two subdirectories.
    return makePrivateDir(dir.root) && makePrivateDir(dir.root + "/files") && makePrivateDir(dir.root + "/info");
}

std::optional<dev_t> deviceOf(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_dev;
}

// The mount point holding the directory: the last ancestor still on the same device.
std::string topDirectoryOf(const stdfs::path &directory, dev_t device) {
    stdfs::path top = directory;
    while (top.has_relative_path()) {
        const stdfs::path parent = top.parent_path();
        if (deviceOf(parent.string()) != device) break;
        top = parent;
    }
    return top.string();
}

std::optional<TrashDir> trashFor(const stdfs::path &directory, dev_t device) {
    std::string dataHome;
    try {
        dataHome = sago::getDataHome();
    } catch (const std::exception &) {
        return std::nullopt;
    }
    std::error_code ec;
    stdfs::create_directories(dataHome, ec);
    TrashDir home{dataHome + "/Trash", ""};
    if (prepare(home) && deviceOf(home.root + "/files") == device) return home;

    const std::string top = topDirectoryOf(directory, device);
    TrashDir topTrash{(top == "/" ? "" : top) + "/.Trash-" + std::to_string(::getuid()), top == "/" ? "/" : top + "/"};
    if (prepare(topTrash)) return topTrash;
    return std::nullopt;
}

std::string deletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

std::string candidateName(const stdfs::path &name, int attempt) {
    if (attempt == 1) return name.string();
    return name.stem().string() + "." + std::to_string(attempt) + name.extension().string();
}

// Claims a name by creating its .trashinfo exclusively, as the freedesktop.org trash layout requires, so
// two programs trashing equal names at once never share one.
std::optional<std::string> claimName(const TrashDir &trash, const stdfs::path &name, const std::string &info) {
    for (int attempt = 1; attempt <= maxNameAttempts; ++attempt) {
        const std::string candidate = candidateName(name, attempt);
        const std::string infoPath = trash.root + "/info/" + candidate + ".trashinfo";
        const base::UniqueFd fd(::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        struct stat st {};
        const bool orphanClash = ::lstat((trash.root + "/files/" + candidate).c_str(), &st) == 0;
        if (!orphanClash && base::writeAll(fd.get(), info)) return candidate;
        ::unlink(infoPath.c_str());
        if (!orphanClash) return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::string encodeTrashPath(const std::string &path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are taken as unsigned because isalnum and the shift below need non-negative values. A
    // space becomes %20, and the UTF-8 bytes C3 A9 become %C3%A9.
    for (const unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
            continue;
        }
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

bool moveToTrash(const std::string &path) {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    std::error_code ec;
    stdfs::path item = stdfs::absolute(path, ec).lexically_normal();
    if (ec) return false;
    if (!item.has_filename()) item = item.parent_path(); // "dir/" names the directory itself
    if (!item.has_relative_path() || item.filename() == "..") return false;

    // Resolve links in the directories on the way, never in the item itself.
    const stdfs::path directory = stdfs::canonical(item.parent_path(), ec);
    if (ec) return false;
    const stdfs::path original = directory / item.filename();
    struct stat st {};
    if (::lstat(original.c_str(), &st) != 0) return false;

    const auto trash = trashFor(directory, st.st_dev);
    if (!trash) return false;
    const std::string fullPath = original.string();
    const std::string recorded = trash->pathBase.empty() ? fullPath : fullPath.substr(trash->pathBase.size());
    const std::string info = "[Trash Info]\nPath=" + encodeTrashPath(recorded) + "\nDeletionDate=" + deletionDate() + "\n";

    const auto name = claimName(*trash, item.filename(), info);
    if (!name) return false;
    if (::rename(fullPath.c_str(), (trash->root + "/files/" + *name).c_str()) == 0) return true;
    ::unlink((trash->root + "/info/" + *name + ".trashinfo").c_str());
    return false;
}

} // namespace trash
