#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/helpers.h"
#include "base/unique_fd.h"

namespace fs {

namespace {

EntryType entryTypeOf(const std::filesystem::file_status &status) {
    if (std::filesystem::is_directory(status)) return EntryType::Directory;
    if (std::filesystem::is_regular_file(status)) return EntryType::File;
    return EntryType::Other;
}

} // namespace

FileReaderResult readFile(const std::string &path, const FileReaderOptions &options) {
    FileReaderResult result;
    result.status = errors::VE_FS_FILRDER;
    // Non-blocking, so a FIFO without a writer cannot stall the caller; it then fails as unseekable.
    const base::UniqueFd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || S_ISDIR(st.st_mode)) return result;
    const int64_t fileSize = ::lseek(file.get(), 0, SEEK_END);
    if (fileSize < 0) return result;
    const int64_t start = options.pos < 0 ? 0 : std::min(options.pos, fileSize);
    const int64_t remaining = fileSize - start;
    const int64_t count = options.size >= 0 && options.size < remaining ? options.size : remaining;
    result.data.resize(static_cast<size_t>(count));
    size_t done = 0;
    while (done < result.data.size()) {
        const ssize_t got = ::pread(file.get(), result.data.data() + done, result.data.size() - done, start + static_cast<int64_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result.data.clear();
            return result;
        }
        if (got == 0) break; // the file shrank meanwhile
        done += static_cast<size_t>(got);
    }
    result.data.resize(done);
    result.status = errors::VE_ST_OK;
    result.size = fileSize;
    return result;
}

bool writeFile(const FileWriterOptions &options) {
    // Non-blocking open: a FIFO without a reader fails at once instead of stalling the caller.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (options.append ? O_APPEND : O_TRUNC);
    base::UniqueFd file{::open(options.path.c_str(), flags, 0666)};
    if (!file) return false;
    for (size_t done = 0; done < options.data.size();) {
        const ssize_t put = ::write(file.get(), options.data.data() + done, options.data.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return file.close();
}

FileStats getStats(const std::string &path) {
    FileStats stats;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        stats.status = errors::VE_FS_NOPATHE;
        return stats;
    }
    stats.size = st.st_size;
    stats.entryType = S_ISREG(st.st_mode) ? EntryType::File : S_ISDIR(st.st_mode) ? EntryType::Directory : EntryType::Other;
    stats.createdAt = static_cast<int64_t>(st.st_ctime) * 1000;
    stats.modifiedAt = static_cast<int64_t>(st.st_mtime) * 1000;
    return stats;
}

DirReaderResult readDirectory(const std::string &path, bool recursive) {
    DirReaderResult result;
    result.status = getStats(path).status;
    if (result.status != errors::VE_ST_OK) return result;
    namespace stdfs = std::filesystem;
    for (auto it = stdfs::recursive_directory_iterator(path), end = stdfs::recursive_directory_iterator(); it != end; ++it) {
        std::error_code ec;
        const EntryType type = entryTypeOf(it->status(ec));
        result.entries.push_back({it->path().filename().string(), helpers::normalizePath(it->path().string()), type});
        if (!recursive) it.disable_recursion_pending();
    }
    return result;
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
    auto cwd = std::filesystem::current_path(ec);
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

} // namespace fs
