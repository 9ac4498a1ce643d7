// The user's autostart entry of this app: a desktop entry named after the application id in the
// autostart directory of the user's configuration home, which session managers start at login.

#include <cerrno>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "api/app/app.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/helpers.h"
#include "lib/platform_folders/platform_folders.h"
#include "resources/resources.h"
#include "settings/settings.h"

namespace stdfs = std::filesystem;

namespace app {

namespace {

// A character from this set makes quoteExecArgument put the whole argument in quotes. % is not in
// it because it is doubled whether or not the argument is quoted.
constexpr std::string_view execReserved = " \t\n\"'\\><~|&;$*?#()`";

bool hasControlCharacter(const std::string &text) {
    for (const char c : text) {
        // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
        // negative there and count as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// The program and the switches that make a new start open this same app: the app directory and
// the directory-resources switch when they were given on the command line.
std::vector<std::string> launchArguments() {
    // Throws when the link cannot be read; setAutostart and getAutostart both catch that. The
    // order and spelling of the arguments must stay stable, since isAutostartEnabled compares the
    // resulting line as text.
    std::vector<std::string> args{stdfs::read_symlink("/proc/self/exe").string()};
    bool pathGiven = false;
    bool dirResources = false;
    for (const auto &arg : settings::getGlobalArgs()) {
        const std::string key = settings::_parseArg(arg.get<std::string>()).key;
        pathGiven = pathGiven || key == "--path";
        dirResources = dirResources || key == "--load-dir-res";
    }
    // Made absolute because a login session need not start the program in today's working
    // directory.
    if (pathGiven) args.push_back("--path=" + stdfs::absolute(settings::getAppPath()).lexically_normal().string());
    if (dirResources) args.emplace_back("--load-dir-res");
    return args;
}

std::string entryName() {
    const nlohmann::json title = settings::getOptionForCurrentMode("title");
    std::string name = title.is_string() ? title.get<std::string>() : "";
    // A title that is missing, not a string, blank or not UTF-8 gives way to the application id,
    // so the entry has a readable name.
    if (!helpers::isValidUtf8(name) || name.find_first_not_of(" \t\r\n") == std::string::npos)
        return settings::getAppId();
    return name;
}

// An icon the desktop can load itself: the window icon as a file of a directory-resources app.
std::optional<std::string> entryIcon() {
    const nlohmann::json icon = settings::getOptionForCurrentMode("icon");
    if (!icon.is_string() || !resources::isDirMode()) return std::nullopt;
    std::error_code ec;
    const stdfs::path file = stdfs::absolute(settings::joinAppPath(icon.get<std::string>()), ec).lexically_normal();
    // No icon is not an error: entryText then leaves out the Icon line.
    if (ec || !stdfs::is_regular_file(file, ec)) return std::nullopt;
    const std::string text = file.string();
    if (!helpers::isValidUtf8(text) || hasControlCharacter(text)) return std::nullopt;
    return text;
}

// The key-value pairs of the [Desktop Entry] group; later keys of the same name win.
std::vector<std::pair<std::string, std::string>> entryKeys(const std::string &text) {
    std::vector<std::pair<std::string, std::string>> keys;
    std::istringstream lines(text);
    std::string line;
    bool inGroup = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // Other groups may hold an Exec of their own, which must not be taken for this
            // entry's.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inGroup || equals == std::string::npos) continue;
        // With '=' in first place, equals - 1 would wrap around and search the whole line, hence
        // the 0.
        const auto keyEnd = line.find_last_not_of(' ', equals == 0 ? 0 : equals - 1);
        const auto valueStart = line.find_first_not_of(' ', equals + 1);
        // Values keep their backslash escapes and trailing spaces, so they compare only with text
        // that is already escaped.
        keys.emplace_back(line.substr(0, keyEnd == std::string::npos ? 0 : keyEnd + 1),
                          valueStart == std::string::npos ? "" : line.substr(valueStart));
    }
    return keys;
}

nlohmann::json changeRefused(const std::string &path, const std::string &reason) {
    return errors::makeErrorOutput(errors::VE_AP_UNBAUST, path + " (" + reason + ")");
}

} // namespace

namespace detail {

std::string escapeEntryValue(const std::string &value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c == ' ' && i == 0) out += "\\s";
        else out += c;
    }
    return out;
}

std::string quoteExecArgument(const std::string &arg) {
    std::string out;
    // An empty argument must be quoted or it would vanish from the line.
    const bool quoted = arg.empty() || arg.find_first_of(execReserved) != std::string::npos;
    for (const char c : arg) {
        // Within the quotes these four still have a special meaning and need a backslash.
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
        // A lone % would start a field code.
        if (c == '%') out += '%';
    }
    return quoted ? "\"" + out + "\"" : out;
}

std::string execLine(const std::vector<std::string> &args) {
    std::string line;
    for (const auto &arg : args) {
        if (!helpers::isValidUtf8(arg) || hasControlCharacter(arg)) {
            throw std::invalid_argument("the program's path or switches cannot be written in a desktop entry: " + arg);
        }
        if (!line.empty()) line += ' ';
        line += quoteExecArgument(arg);
    }
    // Escaping comes after quoting, so the backslashes added by the quoting are doubled: /opt/a$b
    // becomes "/opt/a\$b" and is written as "/opt/a\\$b".
    return escapeEntryValue(line);
}

// exec must come from execLine and goes in unchanged; escaping it again would double its
// backslashes and startsThisProgram would no longer match. Name and icon are passed raw and
// escaped here.
std::string entryText(const std::string &name, const std::string &exec, const std::optional<std::string> &icon) {
    std::string text = "[Desktop Entry]\nType=Application\nName=" + escapeEntryValue(name) + "\nExec=" + exec + "\n";
    if (icon) text += "Icon=" + escapeEntryValue(*icon) + "\n";
    return text + "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
}

bool startsThisProgram(const std::string &text, const std::string &exec) {
    std::optional<std::string> foundExec;
    // An entry without Hidden or X-GNOME-Autostart-enabled counts as enabled.
    bool enabled = true;
    for (const auto &[key, value] : entryKeys(text)) {
        if (key == "Exec") foundExec = value;
        else if (key == "Hidden") enabled = enabled && value != "true";
        else if (key == "X-GNOME-Autostart-enabled") enabled = enabled && value != "false";
    }
    // Without an Exec key foundExec stays empty and equals no string, so the result is false.
    return enabled && foundExec == exec;
}

} // namespace detail

std::string autostartEntryPath() { return sago::getConfigHome() + "/autostart/" + settings::getAppId() + ".desktop"; }

bool isAutostartEnabled() {
    const auto file = fs::readSequentially(autostartEntryPath());
    // The line is built afresh from the running program, so an entry left from before the program
    // moved, or written with other switches, reads as not enabled.
    return file && detail::startsThisProgram(*file, detail::execLine(launchArguments()));
}

} // namespace app

namespace app::controllers {

nlohmann::json setAutostart(const nlohmann::json &input) {
    const bool enabled = helpers::boolMember(input, "enabled");
    std::string path;
    try {
        path = autostartEntryPath();
    } catch (const std::runtime_error &e) {
        return changeRefused("autostart entry", e.what());
    }
    if (!enabled) {
        // Never a directory of that name, which a plain remove would take if it were empty.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return changeRefused(path, std::generic_category().message(errno));
        return {{"success", true}};
    }
    std::string exec;
    try {
        // Built before the directory is created, so a path that no entry can carry leaves nothing
        // behind on disk.
        exec = detail::execLine(launchArguments());
    } catch (const std::exception &e) {
        return changeRefused(path, e.what());
    }
    std::error_code ec;
    stdfs::create_directories(stdfs::path(path).parent_path(), ec);
    // The return value of create_directories is false for a directory that already exists, so only
    // ec tells a failure.
    if (ec) return changeRefused(path, ec.message());
    const fs::FileWriterResult written = fs::writeFile({path, detail::entryText(entryName(), exec, entryIcon())});
    if (!written) return changeRefused(path, written.reason);
    return {{"success", true}};
}

nlohmann::json getAutostart(const nlohmann::json &) {
    try {
        return {{"success", true}, {"returnValue", isAutostartEnabled()}};
    } catch (const std::exception &) {
        // No home to look in, or a program path no entry can hold: nothing starts this app.
        return {{"success", true}, {"returnValue", false}};
    }
}

} // namespace app::controllers
