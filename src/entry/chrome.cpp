#include "entry/chrome.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "api/os/os.h"
#include "base/files.h"
#include "base/helpers.h"
#include "settings/paths.h"
#include "settings/settings.h"

namespace chrome {

namespace {

// One literal argument for the shell: inside double quotes only these four stay special.
std::string doubleQuoted(const std::string &value) {
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Plain paths stay bare; anything the shell could read as syntax is quoted like a space.
std::string executableWord(const std::string &path) {
    const bool plain = path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._+-") == std::string::npos;
    return plain ? path : doubleQuoted(path);
}

// Options come from the configuration file: a member of another type counts as absent.
std::string stringOption(const nlohmann::json &options, const char *name) {
    const nlohmann::json *value = helpers::findMember(options, name);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

const nlohmann::json *numberOption(const nlohmann::json &options, const char *name) {
    const nlohmann::json *value = helpers::findMember(options, name);
    return value && value->is_number() ? value : nullptr;
}

std::string getDefaultChromeArgs() {
    return "--disable-background-networking --disable-background-timer-throttling --disable-backgrounding-occluded-windows "
           "--disable-breakpad --disable-client-side-phishing-detection --disable-default-apps --disable-dev-shm-usage "
           "--disable-infobars --disable-extensions --disable-features=site-per-process --disable-hang-monitor "
           "--disable-ipc-flooding-protection --disable-popup-blocking --disable-prompt-on-repost "
           "--disable-renderer-backgrounding --disable-sync --disable-translate --disable-windows10-custom-titlebar "
           "--metrics-recording-only --no-first-run --no-default-browser-check --safebrowsing-disable-auto-update "
           "--password-store=basic --use-mock-keychain";
}

std::string windowSizeSwitch(const nlohmann::json &options) {
    const nlohmann::json *width = numberOption(options, "width");
    const nlohmann::json *height = numberOption(options, "height");
    if (!width || !height) return "";
    return " --window-size=" + std::to_string(width->get<int64_t>()) + "," + std::to_string(height->get<int64_t>());
}

} // namespace

namespace detail {

std::string findChrome(const nlohmann::json &options) {
    std::vector<std::string> candidates = {"/usr/bin/google-chrome-stable", "/usr/bin/google-chrome", "/usr/bin/chromium",
                                           "/usr/bin/chromium-browser", "/snap/bin/chromium"};
    for (const char *key : {"browserBinaryLinux", "browserBinary"}) {
        if (!helpers::hasField(options, key)) continue;
        const std::string preferred = stringOption(options, key);
        if (!preferred.empty()) candidates.insert(candidates.begin(), fs::applyPathConstants(preferred));
        break;
    }
    for (const auto &candidate : candidates) {
        const fs::FileStats stats = fs::getStats(candidate);
        if (stats.status == errors::VE_ST_OK && stats.entryType == fs::EntryType::File) return candidate;
    }
    return "";
}

} // namespace detail

bool init(const nlohmann::json &options) {
    const std::string binary = detail::findChrome(options);
    if (binary.empty()) return false;
    std::string command = executableWord(binary) + " " + getDefaultChromeArgs();
    command += " --user-data-dir=" + doubleQuoted(settings::joinAppDataPath("/.tmp/chromedata"));
    command += " --app=" + doubleQuoted(stringOption(options, "url"));
    command += windowSizeSwitch(options);
    const nlohmann::json *extra = helpers::findMember(options, "args");
    if (extra && extra->is_string()) command += " " + extra->get<std::string>();
    os::ChildProcessOptions background;
    background.background = true;
    os::execCommand(command, background);
    return true;
}

} // namespace chrome
