#include "settings/known_options.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/helpers.h"
#include "settings/settings.h"

using json = nlohmann::json;

namespace settings {

namespace {

using Keys = std::vector<std::string_view>;

// Every key the runtime reads from the configuration document, by the object it stands in.
// Options read per mode may also stand at the top level, as the fallback for every mode.
// "$schema" is for editors: it names the JSON Schema that completes and checks the file.
const Keys topLevelKeys = {"$schema", "applicationId", "version", "defaultMode", "tryFallbackModes", "modes", "cli"};
const Keys perModeKeys = {
    "url",
    "port",
    "enableServer",
    "documentRoot",
    "singlePageServe",
    "serverHeaders",
    "enableNativeAPI",
    "nativeAllowList",
    "nativeBlockList",
    "commandAllowList",
    "filesystemScopes",
    "tokenSecurity",
    "exportAuthInfo",
    "enableExtensions",
    "extensions",
    "globalVariables",
    "systemEnvs",
    "logging",
    "dataLocation",
    "storageLocation",
    "injectScript",
    "allowedHosts",
    "sendQueueLimit",
};
const Keys windowKeys = {
    "title",
    "icon",
    "width",
    "height",
    "minWidth",
    "minHeight",
    "maxWidth",
    "maxHeight",
    "resizable",
    "maximizable",
    "x",
    "y",
    "center",
    "fullScreen",
    "maximize",
    "hidden",
    "alwaysOnTop",
    "borderless",
    "transparent",
    "skipTaskbar",
    "enableInspector",
    "openInspectorOnStartup",
    "exitProcessOnClose",
    "useSavedState",
    "extendUserAgentWith",
    "injectGlobals",
    "injectClientLibrary",
    "newWindowPolicy",
    "emitDropEvents",
    "useLogicalPixels",
    "webviewArgs",
};
const Keys chromeKeys = {"width", "height", "args", "browserBinaryLinux", "browserBinary"};
const Keys loggingKeys = {"enabled", "writeToLogFile", "format"};

// Edits (insert, delete, replace, swap of neighbours) between two texts, ignoring case.
size_t editDistance(std::string_view first, std::string_view second) {
    const std::string a = helpers::toLowerAscii(first);
    const std::string b = helpers::toLowerAscii(second);
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// A suggestion only for a slip: about one edit in four letters, and never a whole new word.
bool isCloseEnough(const std::string &key, size_t distance) {
    return distance < key.size() && distance <= std::max<size_t>(1, key.size() / 4);
}

const std::string_view *closestKey(const std::string &key, const Keys &known) {
    const std::string_view *best = nullptr;
    size_t bestDistance = 0;
    for (const auto &candidate : known) {
        const size_t distance = editDistance(key, candidate);
        if (best && distance >= bestDistance) continue;
        best = &candidate;
        bestDistance = distance;
    }
    return best && isCloseEnough(key, bestDistance) ? best : nullptr;
}

Keys joined(Keys first, const Keys &second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// One warning per member of the object that is not a known key; where names the object.
void checkKeys(const json &object, const std::string &where, const Keys &known, const std::string &kind,
               std::vector<std::string> &warnings) {
    if (!object.is_object()) return;
    for (const auto &[key, value] : object.items()) {
        if (std::find(known.begin(), known.end(), key) != known.end()) continue;
        std::string warning = where;
        warning.append(key).append(" is not ").append(kind);
        const std::string_view *suggestion = closestKey(key, known);
        if (suggestion) warning.append("; did you mean ").append(*suggestion).append("?");
        warnings.push_back(warning);
    }
}

const json *memberOf(const json &object, const std::string &key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

void checkLogging(const json &object, const std::string &where, std::vector<std::string> &warnings) {
    if (const json *logging = memberOf(object, "logging")) {
        checkKeys(*logging, where + "logging.", loggingKeys, "an option", warnings);
    }
}

Keys modeKeys(const std::string &mode) {
    if (mode == "window") return joined(perModeKeys, windowKeys);
    if (mode == "chrome") return joined(perModeKeys, chromeKeys);
    return perModeKeys;
}

void checkModes(const json &modes, std::vector<std::string> &warnings) {
    if (!modes.is_object()) return;
    const std::vector<std::string> names = helpers::getModes();
    checkKeys(modes, "modes.", Keys(names.begin(), names.end()), "a mode", warnings);
    for (const auto &mode : names) {
        const json *options = memberOf(modes, mode);
        if (!options) continue;
        const std::string where = "modes." + mode + ".";
        checkKeys(*options, where, modeKeys(mode), "an option", warnings);
        checkLogging(*options, where, warnings);
    }
}

} // namespace

std::vector<std::string> unknownOptionWarnings(const json &config) {
    std::vector<std::string> warnings;
    checkKeys(config, "", joined(topLevelKeys, perModeKeys), "an option", warnings);
    checkLogging(config, "", warnings);
    if (const json *modes = memberOf(config, "modes")) checkModes(*modes, warnings);
    return warnings;
}

std::vector<std::string> optionWarnings() {
    std::vector<std::string> warnings = unknownOptionWarnings(getConfig());
    const bool openApi = getOptionForCurrentMode("enableNativeAPI") == true &&
                         getOptionForCurrentMode("nativeAllowList").is_null() &&
                         getOptionForCurrentMode("nativeBlockList").is_null();
    if (openApi) {
        warnings.emplace_back("The native API is enabled with neither nativeAllowList nor nativeBlockList, so pages "
                              "may call every native method; list the methods the app uses in nativeAllowList");
    }
    return warnings;
}

} // namespace settings
