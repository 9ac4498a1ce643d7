#pragma once
// Plain file reads and writes and their records, shared by the bundle reader, the asset server and
// the filesystem area. Nothing here builds or checks a controller's JSON.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/unique_fd.h"

namespace fs {

struct FileReaderOptions {
    int64_t pos = -1;
    int64_t size = -1;
};

struct FileReaderResult {
    errors::StatusCode status = errors::VE_ST_OK;
    std::string data;
    int64_t size = -1;
};

// Where a window of a file's bytes lies, so a server can send it without holding it: an open
// file and an offset in it, or bytes already mapped in memory (then `fd` holds nothing).
struct FileSpan {
    base::UniqueFd fd;
    const char *bytes = nullptr;
    int64_t offset = 0;
    int64_t length = 0;
};

// `size` is the size of the whole file, as in FileReaderResult.
struct FileSpanResult {
    errors::StatusCode status = errors::VE_ST_OK;
    FileSpan span;
    int64_t size = -1;
};

struct FileWriterOptions {
    std::string path;
    std::string data;
    bool append = false;
};

// What a write did. On failure `reason` is the system's own text ("No space left on device").
struct FileWriterResult {
    bool written = false;
    std::string reason;
    explicit operator bool() const { return written; }
};

enum class EntryType { File = 0, Directory = 1, Other = 2 };

struct FileStats {
    errors::StatusCode status = errors::VE_ST_OK;
    int64_t size = 0;
    EntryType entryType = EntryType::Other;
    int64_t createdAt = 0;
    int64_t modifiedAt = 0;
};

struct DirReaderEntry {
    std::string name;
    std::string path;
    EntryType type = EntryType::Other;
};

struct DirReaderResult {
    errors::StatusCode status = errors::VE_ST_OK;
    std::vector<DirReaderEntry> entries;
};

// What a listing says of one entry: its type with a link resolved, and whether a walk enters it
// (a directory itself, never a link to one).
struct ListedType {
    EntryType type = EntryType::Other;
    bool walkable = false;
};

FileReaderResult readFile(const std::string &path, const FileReaderOptions &options = {});
// The window readFile would read, opened but not read.
FileSpanResult openFileSpan(const std::string &path, const FileReaderOptions &options = {});
// The span's bytes; fewer when its file shrank since it was opened, none and false on a read error.
bool readSpan(const FileSpan &span, std::string &data);
// Without `append` the data replaces the file whole: it goes to a new file beside the target, is
// flushed to disk and renamed over it, so a crash or a full disk leaves the old content or the
// new, never a piece. A file that may be written but not replaced (its folder takes no new file)
// is rewritten in place. A link at the final component is followed to where it leads.
FileWriterResult writeFile(const FileWriterOptions &options);
// Where a link at the path's final component leads, followed link by link (relative links against
// their own directory), also when the last one leads nowhere yet; the path itself when it is no
// link; nothing when the links loop.
std::optional<std::string> resolveFinalLink(const std::string &path);
FileStats getStats(const std::string &path);
// Types come from the listing itself; only links and entries the file system lists without a type
// cost a stat.
DirReaderResult readDirectory(const std::string &path, bool recursive = false);
// Calls `each` with the name and type (as readDirectory gives it) of every entry of the directory
// itself, in listing order, building no paths; false when the directory cannot be listed to its
// end (what was passed to `each` until then is incomplete).
bool listNames(const std::string &path, const std::function<void(const char *name, EntryType type)> &each);
std::string getDirectoryName(const std::string &path);
std::string getCurrentDirectory();
// The whole content, read front to back (for /proc and /sys files, whose size is not known ahead);
// none when the file cannot be opened.
std::optional<std::string> readSequentially(const std::string &path);

namespace detail {
// The type of the entry `name` of the open directory `dirFd`, given the type its listing reported
// (a d_type); DT_UNKNOWN, which some file systems always give, is settled by an lstat.
ListedType listedType(int dirFd, const char *name, unsigned char listed);
} // namespace detail

} // namespace fs
