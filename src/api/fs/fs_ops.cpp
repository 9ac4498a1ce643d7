#include "api/fs/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "api/os/os.h"
#include "helpers.h"
#include "settings.h"

namespace fs {

namespace {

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
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in.is_open()) {
        result.status = errors::VE_FS_FILRDER;
        return result;
    }
    const int64_t fileSize = static_cast<int64_t>(in.tellg());
    if (fileSize < 0) { // a directory or another unseekable entry
        result.status = errors::VE_FS_FILRDER;
        return result;
    }
    const int64_t start = options.pos < 0 ? 0 : std::min(options.pos, fileSize);
    const int64_t remaining = fileSize - start;
    const int64_t count = options.size >= 0 && options.size < remaining ? options.size : remaining;
    result.data.resize(static_cast<size_t>(count));
    in.seekg(start);
    in.read(result.data.data(), count);
    result.data.resize(static_cast<size_t>(in.gcount()));
    result.size = fileSize;
    return result;
}

bool writeFile(const FileWriterOptions &options) {
    std::ofstream out(options.path, std::ios::binary | (options.append ? std::ios::app : std::ios::trunc));
    if (!out.is_open()) return false;
    out.write(options.data.data(), static_cast<std::streamsize>(options.data.size()));
    return true;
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
        const EntryType type = entryTypeOf(it->status(ec));
        result.entries.push_back({it->path().filename().string(), helpers::normalizePath(it->path().string()), type});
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
        const std::string constant = "${VX_OS" + upper + "PATH}";
        if (out.find(constant) != std::string::npos) replaceAll(out, constant, os::getPath(name));
    }
    return out;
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

} // namespace fs

namespace base64 {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int decodeChar(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

std::string to_base64(const std::string &data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    const size_t rest = data.size() - i;
    if (rest == 0) return out;
    const uint32_t n = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
    out += '=';
    return out;
}

// Groups of four; "=" takes its place but adds nothing; any other foreign character empties the result.
std::string from_base64(const std::string &text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t group = 0;
    int filled = 0, bits = 0;
    for (unsigned char c : text) {
        if (c == '=') {
            ++filled;
        } else {
            const int v = decodeChar(c);
            if (v < 0) return {};
            group = (group << 6) | static_cast<uint32_t>(v);
            bits += 6;
            ++filled;
            if (bits >= 8) {
                bits -= 8;
                out += static_cast<char>((group >> bits) & 0xFF);
            }
        }
        if (filled == 4) {
            filled = 0;
            bits = 0;
            group = 0;
        }
    }
    return out;
}

} // namespace base64
