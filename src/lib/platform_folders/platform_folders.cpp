#include "lib/platform_folders/platform_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "base/files.h"

namespace sago {

namespace {

std::string getHome() {
    const char *home = std::getenv("HOME");
    if (home && *home) return home;
    // Backs the strings that entry points to, so it must live until pw_dir has been copied into
    // the returned string.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir || !*found->pw_dir)
        throw std::runtime_error("Unable to determine the home directory");
    return found->pw_dir;
}

// A base directory variable counts only when it holds an absolute path.
std::string baseDirectory(const char *variable, const char *fallbackBelowHome) {
    const char *value = std::getenv(variable);
    // An unset, empty or relative value falls through to the default; home is looked up only then.
    if (value && value[0] == '/') return value;
    return getHome() + fallbackBelowHome;
}

// The value of a user-dirs.dirs line: "$HOME/Name", "$HOME" or "/absolute", in optional double
// quotes with backslash escapes. Anything else is not a valid entry.
std::optional<std::string> parseUserDirValue(std::string value, const std::string &home) {
    // The length check keeps a lone quote from counting as both ends of a pair.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        unescaped += value[i];
    }
    const std::string prefix = "$HOME";
    // The character after the prefix must be a slash or nothing. With home "/home/u",
    // "$HOME/Music" gives "/home/u/Music", while "$HOMEwork" is rejected.
    if (unescaped.compare(0, prefix.size(), prefix) == 0 && (unescaped.size() == prefix.size() || unescaped[prefix.size()] == '/'))
        return home + unescaped.substr(prefix.size());
    if (!unescaped.empty() && unescaped.front() == '/') return unescaped;
    return std::nullopt;
}

std::string userDirectory(const std::string &key, const char *defaultName) {
    const std::string home = getHome();
    std::string result = home + "/" + defaultName;
    std::istringstream file(fs::readSequentially(getConfigHome() + "/user-dirs.dirs").value_or(""));
    const std::string assignment = "XDG_" + key + "_DIR=";
    std::string line;
    while (std::getline(file, line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, assignment.size(), assignment) != 0) continue;
        const size_t end = line.find_last_not_of(" \t\r");
        const auto value = parseUserDirValue(line.substr(start + assignment.size(), end + 1 - start - assignment.size()), home);
        if (value) result = *value; // later lines win, as when the shell sources the file
    }
    return result;
}

} // namespace

std::string getDataHome() { return baseDirectory("XDG_DATA_HOME", "/.local/share"); }
std::string getConfigHome() { return baseDirectory("XDG_CONFIG_HOME", "/.config"); }
std::string getCacheDir() { return baseDirectory("XDG_CACHE_HOME", "/.cache"); }
std::string getDocumentsFolder() { return userDirectory("DOCUMENTS", "Documents"); }
std::string getPicturesFolder() { return userDirectory("PICTURES", "Pictures"); }
std::string getMusicFolder() { return userDirectory("MUSIC", "Music"); }
std::string getVideoFolder() { return userDirectory("VIDEOS", "Videos"); }
std::string getDownloadFolder() { return userDirectory("DOWNLOAD", "Downloads"); }
std::string getDesktopFolder() { return userDirectory("DESKTOP", "Desktop"); }
// Games keep their saves with other per-user data on this platform.
std::string getSaveGamesFolder1() { return getDataHome(); }
std::string getSaveGamesFolder2() { return getDataHome(); }

namespace {

std::string homeOfRealUser() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) return "";
    return found->pw_dir;
}

std::string temporaryDirectory() {
    std::error_code ec;
    const auto path = std::filesystem::temp_directory_path(ec);
    return ec ? std::string() : path.string();
}

using FolderSource = std::string (*)();

const std::map<std::string, FolderSource> folderSources = {
    {"config", getConfigHome},
    {"data", getDataHome},
    {"cache", getCacheDir},
    {"documents", getDocumentsFolder},
    {"pictures", getPicturesFolder},
    {"music", getMusicFolder},
    {"video", getVideoFolder},
    {"downloads", getDownloadFolder},
    {"saveGames1", getSaveGamesFolder1},
    {"saveGames2", getSaveGamesFolder2},
    {"temp", temporaryDirectory},
    {"desktop", getDesktopFolder},
    {"home", homeOfRealUser},
};

} // namespace

std::string getFolderByName(const std::string &name) {
    const auto source = folderSources.find(name);
    return source == folderSources.end() ? "" : source->second();
}

} // namespace sago
