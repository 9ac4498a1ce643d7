/*
 * Performs the file, directory and path operations behind the controllers, and converts data to
 * and from base64. File content goes through POSIX descriptors, with loops that resume after
 * partial transfers, and failures found there come back as a status or false. Directory listing
 * uses the standard iterator and asks getStats first whether the path exists. The base64 functions
 * share one alphabet, from which the encode and decode tables are built at compile time.
 */
#include "api/fs/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/os/os.h"
#include "helpers.h"
#include "settings.h"

namespace fs {

namespace {

// Closes the descriptor when the operation ends, whichever way it ends.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Searching resumes behind the inserted text, so a replacement that contains the searched text is
// not expanded again. The searched text must not be empty, or the loop would not end.
void replaceAll(std::string &text, const std::string &from, const std::string &to) {
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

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
    const Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    struct stat st {};
    // Opening a directory read-only succeeds, so it has to be refused by its type. Every early
    // return keeps the error status set above.
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || S_ISDIR(st.st_mode)) return result;
    const int64_t fileSize = ::lseek(file.fd, 0, SEEK_END);
    if (fileSize < 0) return result;
    // A start beyond the end is pulled back to it, which gives empty data with status OK. For 10
    // bytes, pos 4 and size 20, start is 4, remaining 6 and count 6.
    const int64_t start = options.pos < 0 ? 0 : std::min(options.pos, fileSize);
    const int64_t remaining = fileSize - start;
    const int64_t count = options.size >= 0 && options.size < remaining ? options.size : remaining;
    result.data.resize(static_cast<size_t>(count));
    size_t done = 0;
    while (done < result.data.size()) {
        const ssize_t got = ::pread(file.fd, result.data.data() + done, result.data.size() - done, start + static_cast<int64_t>(done));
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
    // The size of the whole file, not of the part returned, which data.size() tells.
    result.size = fileSize;
    return result;
}

bool writeFile(const FileWriterOptions &options) {
    // Non-blocking open: a FIFO without a reader fails at once instead of stalling the caller.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (options.append ? O_APPEND : O_TRUNC);
    Descriptor file{::open(options.path.c_str(), flags, 0666)};
    if (file.fd < 0) return false;
    // write may accept only part of the data. With empty data the loop is skipped, and the file
    // has still been created or, without append, truncated by the open.
    for (size_t done = 0; done < options.data.size();) {
        const ssize_t put = ::write(file.fd, options.data.data() + done, options.data.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    // A delayed write error can surface at close, so its result counts. The exchange leaves -1
    // behind, which keeps the destructor from closing the same descriptor twice.
    return ::close(std::exchange(file.fd, -1)) == 0;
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
    namespace sfs = std::filesystem;
    for (auto it = sfs::recursive_directory_iterator(path), end = sfs::recursive_directory_iterator(); it != end; ++it) {
        std::error_code ec;
        // The error_code form keeps one entry whose status cannot be read from ending the listing;
        // a dangling link, for example, is listed as Other.
        const EntryType type = entryTypeOf(it->status(ec));
        result.entries.push_back({it->path().filename().string(), helpers::normalizePath(it->path().string()), type});
        // Must be called for each entry before the increment, which would otherwise descend into a
        // directory and which resets this setting.
        if (!recursive) it.disable_recursion_pending();
    }
    return result;
}

std::string applyPathConstants(const std::string &text) {
    static const std::array<const char *, 12> folders = {"data", "cache", "documents", "pictures", "music", "video",
                                                         "downloads", "saveGames1", "saveGames2", "temp", "home", "desktop"};
    std::string out = text;
    replaceAll(out, "${VX_PATH}", settings::getAppPath());
    for (const char *name : folders) {
        std::string upper = name;
        for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // "downloads" becomes ${VX_OSDOWNLOADSPATH}. The find spares the os::getPath call for a
        // folder the text does not name.
        const std::string constant = "${VX_OS" + upper + "PATH}";
        if (out.find(constant) != std::string::npos) replaceAll(out, constant, os::getPath(name));
    }
    return out;
}

// Ignores trailing and repeated slashes: "/a/b/" gives "/a", "a//b" gives "a", "/a" gives "/" and
// a bare "a" gives ".".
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

} // namespace fs

namespace base64 {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Both markers are negative while alphabet values are 0 to 63, so one sign test tells them apart
// from data.
constexpr int8_t padding = -2;
constexpr int8_t foreign = -1;

constexpr std::array<int8_t, 256> makeDecodeTable() {
    std::array<int8_t, 256> table{};
    for (auto &value : table) value = foreign;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    table['='] = padding;
    return table;
}

constexpr std::array<int8_t, 256> decodeTable = makeDecodeTable();

// Two output characters per 12 input bits: half the lookups of one character at a time.
constexpr std::array<std::array<char, 2>, 4096> makeEncodePairs() {
    std::array<std::array<char, 2>, 4096> pairs{};
    for (int i = 0; i < 4096; ++i) pairs[i] = {alphabet[i >> 6], alphabet[i & 63]};
    return pairs;
}

constexpr std::array<std::array<char, 2>, 4096> encodePairs = makeEncodePairs();

} // namespace

std::string to_base64(const std::string &data) {
    // Rounded up to whole groups of three bytes and filled with '=', so the padding of the last
    // group is already in place. 4 bytes give 8 characters.
    std::string out((data.size() + 2) / 3 * 4, '=');
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    const size_t length = data.size(); // held locally: the char stores below could alias the string's own fields
    char *o = out.data();
    size_t i = 0;
    for (; i + 3 <= length; i += 3, o += 4) {
        // "Man" packs into 0x4D616E; its upper 12 bits, 0x4D6, look up "TW" and its lower 12,
        // 0x16E, look up "Fu".
        const uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        std::memcpy(o, encodePairs[n >> 12].data(), 2);
        std::memcpy(o + 2, encodePairs[n & 0xFFF].data(), 2);
    }
    const size_t rest = length - i;
    if (rest == 0) return out;
    // One or two bytes remain. "M" gives 0x4D0000, so the first two characters are "TQ" and the
    // "==" stays.
    const uint32_t n = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    o[0] = alphabet[(n >> 18) & 63];
    o[1] = alphabet[(n >> 12) & 63];
    if (rest == 2) o[2] = alphabet[(n >> 6) & 63];
    return out;
}

// Groups of four; "=" takes its place but adds nothing; any other foreign character empties the result.
std::string from_base64(const std::string &text) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    const auto *in = reinterpret_cast<const unsigned char *>(text.data());
    const size_t length = text.size(); // held locally: the char stores below could alias the string's own fields
    char *o = out.data();
    size_t i = 0;
    // Whole groups of four alphabet characters, the bulk of any input.
    for (; i + 4 <= length; i += 4, o += 3) {
        const int a = decodeTable[in[i]], b = decodeTable[in[i + 1]], c = decodeTable[in[i + 2]], d = decodeTable[in[i + 3]];
        // The OR is negative as soon as one of the four is, so a single test finds padding and
        // foreign characters. The group is left unconsumed for the loop below.
        if ((a | b | c | d) < 0) break;
        const uint32_t n = (static_cast<uint32_t>(a) << 18) | (b << 12) | (c << 6) | d;
        o[0] = static_cast<char>(n >> 16);
        o[1] = static_cast<char>(n >> 8);
        o[2] = static_cast<char>(n);
    }
    size_t written = static_cast<size_t>(o - out.data());
    // From the first group holding padding or a foreign character on.
    uint32_t group = 0;
    int filled = 0, bits = 0;
    for (; i < length; ++i) {
        const int8_t value = decodeTable[in[i]];
        if (value == foreign) return {};
        ++filled;
        if (value != padding) {
            // "TQ==" gives 19, then 19 * 64 + 16 = 1232 with 12 bits held; shifting by the
            // remaining 4 yields 77, "M". The leftover bits are dropped when the group ends.
            group = (group << 6) | static_cast<uint32_t>(value);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out[written++] = static_cast<char>((group >> bits) & 0xFF);
            }
        }
        if (filled == 4) {
            filled = 0;
            bits = 0;
            group = 0;
        }
    }
    out.resize(written);
    return out;
}

} // namespace base64
