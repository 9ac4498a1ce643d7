#include "lib/process/program_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/helpers.h"

namespace process {

namespace {

namespace stdfs = std::filesystem;

bool isExecutableFile(const stdfs::path &file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::access(file.c_str(), X_OK) == 0;
}

} // namespace

std::optional<std::string> findProgram(const std::string &name, const std::string &searchPath,
                                       const std::string &base) {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    // split drops a trailing empty entry, which still names the current directory.
    std::vector<std::string> directories = helpers::split(searchPath, ':');
    if (searchPath.empty() || searchPath.back() == ':') directories.emplace_back();
    for (const std::string &directory : directories) {
        // Not normalised: folding ".." after a symbolic link would name another file.
        const stdfs::path candidate = stdfs::path(base) / directory / name;
        if (isExecutableFile(candidate)) return candidate.string();
    }
    return std::nullopt;
}

std::string currentSearchPath() {
    if (const char *path = std::getenv("PATH")) return path;
    const size_t size = ::confstr(_CS_PATH, nullptr, 0);
    if (size == 0) return "";
    std::string standard(size, '\0');
    ::confstr(_CS_PATH, standard.data(), size);
    standard.pop_back();
    return standard;
}

} // namespace process
