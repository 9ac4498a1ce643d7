#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "base/descriptors.h"
#include "base/unique_fd.h"

namespace fs {

namespace {

namespace stdfs = std::filesystem;

// The kernel's own bound on the links one lookup follows.
constexpr int maxLinkHops = 40;
// Room a long file name leaves for the temporary file's dot, random mark and suffix.
constexpr size_t maxTemporaryStem = 200;
constexpr int temporaryNameTries = 100;

FileWriterResult failure(int error) { return {false, std::generic_category().message(error)}; }

// Opens the file itself (never a link at its name) and writes the data into it.
FileWriterResult writeThrough(const std::string &path, int flags, const std::string &data) {
    base::UniqueFd file{::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | flags, 0666)};
    if (!file || !base::writeAll(file.get(), data) || !file.close()) return failure(errno);
    return {true, {}};
}

// Answers whether the owner was kept. Another owner is out of an unprivileged writer's reach, the
// group may not be; what cannot be kept stays the writer's.
bool keepOwner(int fd, const struct stat &existing) {
    if (::fchown(fd, existing.st_uid, existing.st_gid) == 0) return true;
    [[maybe_unused]] const bool groupKept = ::fchown(fd, static_cast<uid_t>(-1), existing.st_gid) == 0;
    return false;
}

std::string temporaryPathBeside(const std::string &target) {
    const stdfs::path path(target);
    std::random_device random;
    const uint64_t mark = (static_cast<uint64_t>(random()) << 32) | random();
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(mark));
    return (path.parent_path() / ("." + path.filename().string().substr(0, maxTemporaryStem) + suffix)).string();
}

// Where the file may be written but not replaced (a folder that takes no new file, a sticky
// folder, a file mounted on its own), it is rewritten in place: the one way left to write it.
bool onlyInPlace(int error) { return error == EACCES || error == EPERM || error == EBUSY; }

// A new file beside a target that replaces it whole, or is removed again.
class Replacement {
public:
    // A replacement of an existing file starts private and takes the file's owner and mode; a new
    // file gets the mode the process's umask gives.
    Replacement(const std::string &target, const struct stat *existing) {
        for (int attempt = 0; attempt < temporaryNameTries && !file_; ++attempt) {
            path_ = temporaryPathBeside(target);
            file_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existing ? 0600 : 0666));
            if (!file_ && errno != EEXIST) break;
        }
        if (!file_) path_.clear();
        else if (existing && !keepOwnerAndMode(*existing)) discard();
    }
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;
    ~Replacement() { discard(); }

    // False with errno set when no file could be made.
    bool created() const { return file_.valid(); }

    // Writes the data and flushes it to disk; false with errno set on any failure.
    bool fill(const std::string &data) {
        return base::writeAll(file_.get(), data) && ::fsync(file_.get()) == 0 && file_.close();
    }

    // Renames the filled file over the target; false with errno set when the system refuses.
    bool replace(const std::string &target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) return false;
        path_.clear();
        return true;
    }

private:
    // The owner comes first, as a change of owner clears set-id bits. Those are kept only with the
    // owner, as an in-place write by another would clear them too. A mode that cannot be kept gives
    // the replacement up: the new file must not be more open than the old.
    bool keepOwnerAndMode(const struct stat &existing) {
        const mode_t mode = existing.st_mode & (keepOwner(file_.get(), existing) ? 07777 : 01777);
        return ::fchmod(file_.get(), mode) == 0;
    }

    void discard() {
        const int error = errno;
        file_.reset();
        if (!path_.empty()) ::unlink(path_.c_str());
        path_.clear();
        errno = error;
    }

    std::string path_;
    base::UniqueFd file_;
};

FileWriterResult replaceFile(const std::string &target, const std::string &data) {
    struct stat st {};
    const bool exists = ::lstat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return failure(errno);
    // Devices and FIFOs are written, not replaced; a directory fails to open.
    if (exists && !S_ISREG(st.st_mode)) return writeThrough(target, O_TRUNC, data);
    // A file the caller may not write stays unwritable, although its directory would take a new one.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return failure(errno);
    Replacement replacement(target, exists ? &st : nullptr);
    if (!replacement.created()) {
        const int error = errno;
        if (exists && onlyInPlace(error)) return writeThrough(target, O_TRUNC, data);
        return failure(error);
    }
    if (!replacement.fill(data)) return failure(errno);
    if (replacement.replace(target)) return {true, {}};
    const int error = errno;
    if (exists && onlyInPlace(error)) return writeThrough(target, O_TRUNC, data);
    return failure(error);
}

EntryType typeOfMode(mode_t mode) {
    if (S_ISDIR(mode)) return EntryType::Directory;
    if (S_ISREG(mode)) return EntryType::File;
    return EntryType::Other;
}

// What a link leads to; Other when it leads nowhere or cannot be followed.
EntryType linkTargetType(int dirFd, const char *name) {
    struct stat st {};
    return ::fstatat(dirFd, name, &st, 0) == 0 ? typeOfMode(st.st_mode) : EntryType::Other;
}

bool isDotOrDotDot(const char *name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// One open directory, read entry by entry without "." and "..".
class Listing {
public:
    // Opens the directory `name` below `dirFd` (AT_FDCWD for a plain path) with the extra open
    // flags; when that fails, opened() is false and errno says why.
    Listing(int dirFd, const char *name, int flags) {
        base::UniqueFd fd{::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | flags)};
        if (!fd) return;
        dir_.reset(::fdopendir(fd.get()));
        if (dir_) fd.release();
    }

    bool opened() const { return dir_ != nullptr; }
    int fd() const { return ::dirfd(dir_.get()); }

    // The next entry; null at the end (errno 0) or on a failure (errno set). It stays valid until
    // the next call.
    const dirent *next() {
        for (;;) {
            errno = 0;
            const dirent *entry = ::readdir(dir_.get());
            if (!entry || !isDotOrDotDot(entry->d_name)) return entry;
        }
    }

private:
    std::unique_ptr<DIR, int (*)(DIR *)> dir_{nullptr, ::closedir};
};

// The walk's failures carry the same words as the standard recursive iterator's, which callers
// have seen so far.
stdfs::filesystem_error openFailure(const std::string &path) {
    return {"recursive directory iterator cannot open directory", path,
            std::error_code(errno, std::generic_category())};
}

stdfs::filesystem_error walkFailure() {
    return {"cannot increment recursive directory iterator", std::error_code(errno, std::generic_category())};
}

} // namespace

FileSpanResult openFileSpan(const std::string &path, const FileReaderOptions &options) {
    FileSpanResult result;
    result.status = errors::VE_FS_FILRDER;
    // Non-blocking, so a FIFO without a writer cannot stall the caller; it then fails as unseekable.
    base::UniqueFd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || S_ISDIR(st.st_mode)) return result;
    const int64_t fileSize = ::lseek(file.get(), 0, SEEK_END);
    if (fileSize < 0) return result;
    const int64_t start = options.pos < 0 ? 0 : std::min(options.pos, fileSize);
    const int64_t remaining = fileSize - start;
    result.span.fd = std::move(file);
    result.span.offset = start;
    result.span.length = options.size >= 0 && options.size < remaining ? options.size : remaining;
    result.status = errors::VE_ST_OK;
    result.size = fileSize;
    return result;
}

bool readSpan(const FileSpan &span, std::string &data) {
    data.resize(static_cast<size_t>(span.length));
    if (!span.fd) {
        if (!data.empty()) std::memcpy(data.data(), span.bytes, data.size());
        return true;
    }
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t got =
            ::pread(span.fd.get(), data.data() + done, data.size() - done, span.offset + static_cast<int64_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            data.clear();
            return false;
        }
        if (got == 0) break; // the file shrank meanwhile
        done += static_cast<size_t>(got);
    }
    data.resize(done);
    return true;
}

namespace {

// Kernel files (/proc, /sys) report no size and often cannot seek to their end: read to the end.
FileReaderResult readKernelFile(const std::string &path, const FileReaderOptions &options) {
    FileReaderResult result;
    result.status = errors::VE_FS_FILRDER;
    base::UniqueFd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return result;
    std::string data;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return result;
        if (got == 0) break;
        data.append(buffer, static_cast<size_t>(got));
    }
    const auto total = static_cast<int64_t>(data.size());
    const int64_t start = options.pos < 0 ? 0 : std::min(options.pos, total);
    const int64_t length = options.size >= 0 && options.size < total - start ? options.size : total - start;
    result.data = data.substr(static_cast<size_t>(start), static_cast<size_t>(length));
    result.status = errors::VE_ST_OK;
    result.size = total;
    return result;
}

} // namespace

FileReaderResult readFile(const std::string &path, const FileReaderOptions &options) {
    FileReaderResult result;
    result.status = errors::VE_FS_FILRDER;
    const FileSpanResult opened = openFileSpan(path, options);
    if (opened.status != errors::VE_ST_OK || opened.size == 0) {
        FileReaderResult whole = readKernelFile(path, options);
        if (whole.status == errors::VE_ST_OK || opened.status != errors::VE_ST_OK) return whole;
    }
    if (opened.status != errors::VE_ST_OK || !readSpan(opened.span, result.data)) return result;
    result.status = errors::VE_ST_OK;
    result.size = opened.size;
    return result;
}

FileWriterResult writeFile(const FileWriterOptions &options) {
    const std::optional<std::string> target = resolveFinalLink(options.path);
    if (!target) return failure(ELOOP);
    if (target->empty()) return failure(ENOENT);
    // Non-blocking opens: a FIFO without a reader fails at once instead of stalling the caller.
    if (options.append) return writeThrough(*target, O_CREAT | O_APPEND, options.data);
    return replaceFile(*target, options.data);
}

std::optional<std::string> resolveFinalLink(const std::string &path) {
    std::string current = path;
    for (int hop = 0; hop <= maxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::error_code ec;
        const stdfs::path target = stdfs::read_symlink(current, ec);
        if (ec) return std::nullopt;
        current = target.is_absolute() ? target.string() : (stdfs::path(current).parent_path() / target).string();
    }
    return std::nullopt;
}

FileStats getStats(const std::string &path) {
    FileStats stats;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        stats.status = errors::VE_FS_NOPATHE;
        return stats;
    }
    stats.size = st.st_size;
    stats.entryType = typeOfMode(st.st_mode);
    stats.createdAt = static_cast<int64_t>(st.st_ctime) * 1000;
    stats.modifiedAt = static_cast<int64_t>(st.st_mtime) * 1000;
    return stats;
}

DirReaderResult readDirectory(const std::string &path, bool recursive) {
    DirReaderResult result;
    result.status = getStats(path).status;
    if (result.status != errors::VE_ST_OK) return result;
    // Pre-order: a directory's listing waits below its subdirectory's until that one is done.
    struct Level {
        Listing listing;
        std::string prefix;
    };
    std::vector<Level> walk;
    walk.push_back({Listing(AT_FDCWD, path.c_str(), 0), path.back() == '/' ? path : path + '/'});
    if (!walk.back().listing.opened()) throw openFailure(path);
    while (!walk.empty()) {
        Level &level = walk.back();
        const dirent *entry = level.listing.next();
        if (!entry) {
            if (errno != 0) throw walkFailure();
            walk.pop_back();
            continue;
        }
        const ListedType listed = detail::listedType(level.listing.fd(), entry->d_name, entry->d_type);
        result.entries.push_back({entry->d_name, level.prefix + entry->d_name, listed.type});
        if (!recursive || !listed.walkable) continue;
        // Entered only as the directory it was listed as, never through a link put in its place.
        Listing below(level.listing.fd(), entry->d_name, O_NOFOLLOW);
        if (!below.opened()) throw walkFailure();
        walk.push_back({std::move(below), result.entries.back().path + '/'});
    }
    return result;
}

bool listNames(const std::string &path, const std::function<void(const char *name, EntryType type)> &each) {
    Listing listing(AT_FDCWD, path.c_str(), 0);
    if (!listing.opened()) return false;
    while (const dirent *entry = listing.next())
        each(entry->d_name, detail::listedType(listing.fd(), entry->d_name, entry->d_type).type);
    return errno == 0;
}

std::string getDirectoryName(const std::string &path) {
    if (path.empty()) return ".";
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return "/";
    size_t slash = path.rfind('/', end);
    if (slash == std::string::npos) return ".";
    size_t dirEnd = path.find_last_not_of('/', slash);
    return dirEnd == std::string::npos ? "/" : path.substr(0, dirEnd + 1);
}

std::string getCurrentDirectory() {
    std::error_code ec;
    auto cwd = stdfs::current_path(ec);
    return ec ? std::string() : cwd.string();
}

std::optional<std::string> readSequentially(const std::string &path) {
    const base::UniqueFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!file) return std::nullopt;
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return content;
        content.append(buffer, static_cast<size_t>(got));
    }
}

namespace detail {

ListedType listedType(int dirFd, const char *name, unsigned char listed) {
    switch (listed) {
    case DT_DIR: return {EntryType::Directory, true};
    case DT_REG: return {EntryType::File, false};
    case DT_LNK: return {linkTargetType(dirFd, name), false};
    case DT_UNKNOWN: break;
    default: return {};
    }
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (S_ISLNK(st.st_mode)) return {linkTargetType(dirFd, name), false};
    return {typeOfMode(st.st_mode), S_ISDIR(st.st_mode)};
}

} // namespace detail

} // namespace fs
