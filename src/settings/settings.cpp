#include "settings/settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/files.h"
#include "base/helpers.h"
#include "base/log.h"
#include "lib/platform_folders/platform_folders.h"
#include "settings/schema.h"

using json = nlohmann::json;

namespace settings {

namespace {

using ReadLock = std::shared_lock<std::shared_mutex>;
using WriteLock = std::unique_lock<std::shared_mutex>;

// The document is read from the server thread while the mode fallback may rewrite it.
std::shared_mutex optionsMutex;
json options;

json globalArgs;
std::string appPath;
std::string configFile = "/vexbloom.config.json";
std::string systemDataPath;
std::string appDataPath;
// Why the application directory takes no data (an installed app's), empty when it does.
std::string appPathRefusal;
std::vector<ConfigOverride> configOverrides;
std::string localeName;
// Said about the document as loaded, before the server writes back the port it really uses.
std::vector<std::string> documentTypeWarnings;

constexpr const char *defaultAppId = "js.vexbloom.framework";
// With no configured url the app opens its own start page; the server maps "/" to its loopback address.
constexpr const char *defaultNavigationUrl = "/";

const OptionRow *findOption(const std::string &key) {
    for (const auto &row : optionTable()) {
        if (row.option == key) return &row;
    }
    return nullptr;
}

// The member named by key when value is an object holding it, else null.
const json &memberOf(const json &value, const std::string &key) {
    static const json null;
    if (!value.is_object()) return null;
    const auto it = value.find(key);
    return it == value.end() ? null : *it;
}

AppMode modeOf(const ReadLock &, const json &doc) {
    const json &name = memberOf(doc, "defaultMode");
    if (!name.is_string()) return AppMode::Window;
    const auto modes = helpers::getModes();
    for (size_t i = 0; i < modes.size(); ++i) {
        if (modes[i] == name.get_ref<const std::string &>()) return static_cast<AppMode>(i);
    }
    return AppMode::Window;
}

json optionFor(const ReadLock &lock, const std::string &key) {
    const std::string mode = helpers::appModeToStr(modeOf(lock, options));
    const json &perMode = memberOf(memberOf(memberOf(options, "modes"), mode), key);
    if (!perMode.is_null()) return perMode;
    return memberOf(options, key);
}

std::string dataHome() {
    try {
        return sago::getDataHome();
    } catch (const std::runtime_error &e) {
        debug::log(debug::LogType::Error, std::string(e.what()) + "; the per-user data goes below " + appPath);
        return appPath;
    }
}

// A directory that exists but may not be written (mode, read-only mount) sends the data elsewhere;
// a missing one is left to the readers that need it, which say so themselves.
std::string writeRefusal(const std::string &dir) {
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) == 0) return {};
    const int error = errno;
    if (error != EACCES && error != EROFS && error != EPERM) return {};
    return std::generic_category().message(error);
}

void resetArgumentState() {
    appPath.clear();
    configFile = "/vexbloom.config.json";
    configOverrides.clear();
}

void handleStartupSwitch(const CliArg &arg) {
    // The resource switches and the development-tools switch belong to the bundle reader and the
    // process entry; they read the argument list themselves.
    if (arg.key == "--path") {
        appPath = arg.value;
    } else if (arg.key == "--config-file") {
        configFile = arg.value;
    } else {
        applyConfigOverride(arg);
    }
}

std::optional<int> toInt32(const std::string &text) {
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<json> jsonOfType(const std::string &text, const std::string &type) {
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    if (type == "array" ? !value.is_array() : !value.is_object()) return std::nullopt;
    return value;
}

// The value an override writes, or nothing when its text is not of the option's type.
std::optional<json> overrideValue(const ConfigOverride &change) {
    if (change.type == "bool") return json(change.value == "true");
    if (change.type == "string") return json(change.value);
    if (change.type == "array" || change.type == "object") return jsonOfType(change.value, change.type);
    const auto number = toInt32(change.value);
    if (!number) return std::nullopt;
    return json(*number);
}

std::string expectedValueText(const OptionRow &row) {
    if (row.type == "int") return "a 32-bit integer";
    const std::string example = row.type == "array" ? R"('["..."]')" : R"('{"name": ...}')";
    return "a JSON " + row.type + ", such as " + row.option + "=" + example;
}

std::vector<std::string> tokensOf(json::json_pointer pointer) {
    std::vector<std::string> tokens;
    for (; !pointer.empty(); pointer.pop_back()) tokens.insert(tokens.begin(), pointer.back());
    return tokens;
}

// False when a member on the path (before the leaf) exists and is not an object.
bool pathCanHold(const json &doc, const std::vector<std::string> &tokens) {
    const json *node = &doc;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (!node->is_object()) return false;
        if (i + 1 == tokens.size()) return true;
        const auto it = node->find(tokens[i]);
        if (it == node->end() || it->is_null()) return true;
        node = &*it;
    }
    return node->is_object();
}

// Creates the missing parents as objects and the missing leaf as null, so that "add" finds them.
void createPath(json &doc, const std::vector<std::string> &tokens) {
    json *node = &doc;
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        node = &(*node)[tokens[i]];
        if (node->is_null()) *node = json::object();
    }
    if (!tokens.empty() && !node->contains(tokens.back())) (*node)[tokens.back()] = nullptr;
}

json buildPatch(json &doc) {
    json patch = json::array();
    for (const auto &change : configOverrides) {
        // Values were checked when the override was collected.
        const auto value = overrideValue(change);
        if (!value) continue;
        const json::json_pointer pointer(change.path);
        const auto tokens = tokensOf(pointer);
        if (!pathCanHold(doc, tokens)) {
            debug::log(debug::LogType::Error,
                       "Ignoring the override of " + change.path + ": the path passes through a non-object value");
            continue;
        }
        const bool present = doc.contains(pointer) && !doc.at(pointer).is_null();
        createPath(doc, tokens);
        patch.push_back({{"op", present ? "replace" : "add"}, {"path", change.path}, {"value", *value}});
    }
    return patch;
}

// The parser counts bytes read (the failing one included); an author looks for a line and column.
std::string positionText(const std::string &text, size_t bytesRead) {
    const size_t offset = std::min(bytesRead == 0 ? 0 : bytesRead - 1, text.size());
    size_t line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] != '\n') continue;
        ++line;
        lineStart = i + 1;
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1);
}

// The parser's own account of what it met, without its exception-number prefix.
std::string parseReason(const json::parse_error &e) {
    const std::string what = e.what();
    const size_t start = what.find("syntax error");
    return start == std::string::npos ? what : what.substr(start);
}

std::string configFilePath() {
    return joinAppPath(configFile.empty() || configFile.front() == '/' ? configFile : "/" + configFile);
}

std::string appIdFrom(const json &doc) {
    const json &configured = memberOf(doc, "applicationId");
    if (configured.is_null()) return defaultAppId;
    const std::string raw = configured.is_string() ? configured.get<std::string>() : configured.dump();
    std::string id;
    for (const char c : raw) {
        const bool word = std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        if (!word && c != '.') continue;
        if (c == '.' && !id.empty() && id.back() == '.') continue;
        id += c;
    }
    return id;
}

} // namespace

void setGlobalArgs(const json &args) {
    resetArgumentState();
    globalArgs = json::array();
    if (!args.is_array()) return;
    for (const auto &arg : args) {
        if (arg.is_string()) globalArgs.push_back(arg);
    }
    for (size_t i = 0; i < globalArgs.size(); ++i) {
        const std::string &text = globalArgs[i].get_ref<const std::string &>();
        const CliArg arg = _parseArg(text);
        if (i == 0) {
            // A bare program name (found through PATH) says nothing about where the app lives.
            appPath = fs::getDirectoryName(text);
            if (appPath.empty() || appPath == ".") appPath = fs::getCurrentDirectory();
        }
        handleStartupSwitch(arg);
    }
}


bool init(const fs::FileReaderResult &file) {
    documentTypeWarnings.clear();
    json doc = json::object();
    if (file.status != errors::VE_ST_OK) {
        debug::log(debug::LogType::Error, errors::makeErrorMsg(errors::VE_CF_UNBLDCF, configFile));
    } else {
        try {
            doc = json::parse(file.data);
        } catch (const json::parse_error &e) {
            const std::string where = configFilePath() + ", " + positionText(file.data, e.byte);
            debug::log(debug::LogType::Error,
                       errors::makeErrorMsg(errors::VE_CF_UNBPRCF, where) + ": " + parseReason(e));
            return false;
        }
    }
    const json patch = buildPatch(doc);
    if (!patch.empty()) {
        try {
            doc = doc.patch(patch);
        } catch (const json::exception &e) {
            debug::log(debug::LogType::Error, std::string("Unable to apply the command-line overrides: ") + e.what());
        }
    }
    documentTypeWarnings = typeWarnings(doc);
    {
        WriteLock lock(optionsMutex);
        options = std::move(doc);
    }
    systemDataPath = dataHome() + "/" + getAppId();
    if (systemDataPath.size() > 1 && systemDataPath.back() == '/') systemDataPath.pop_back();
    appPathRefusal = systemDataPath == appPath ? "" : writeRefusal(appPath);
    const json dataLocation = getOptionForCurrentMode("dataLocation");
    appDataPath = dataLocation == "system" || isAppPathReadOnly() ? systemDataPath : appPath;
    return true;
}

json getConfig() {
    ReadLock lock(optionsMutex);
    return options;
}

json getOptionForCurrentMode(const std::string &key) {
    ReadLock lock(optionsMutex);
    return optionFor(lock, key);
}

json getGlobalArgs() { return globalArgs; }
std::vector<std::string> getTypeWarnings() { return documentTypeWarnings; }

AppMode getMode() {
    ReadLock lock(optionsMutex);
    return modeOf(lock, options);
}

void setMode(const std::string &mode) {
    WriteLock lock(optionsMutex);
    if (!options.is_object()) options = json::object();
    options["defaultMode"] = mode;
}

void setPort(int port) {
    WriteLock lock(optionsMutex);
    if (!options.is_object()) options = json::object();
    options["port"] = port;
    json &modes = options["modes"];
    if (modes.is_null()) modes = json::object();
    if (!modes.is_object()) return;
    for (const auto &mode : helpers::getModes()) {
        json &perMode = modes[mode];
        if (perMode.is_null()) perMode = json::object();
        if (perMode.is_object()) perMode["port"] = port;
    }
}

std::string getNavigationUrl() {
    const json url = getOptionForCurrentMode("url");
    return url.is_string() ? url.get<std::string>() : defaultNavigationUrl;
}

std::string getAppId() {
    ReadLock lock(optionsMutex);
    return appIdFrom(options);
}

std::string getAppPath() { return appPath; }
std::string getAppDataPath() { return appDataPath; }
bool isAppPathReadOnly() { return !appPathRefusal.empty(); }

std::optional<std::string> dataRelocationNote() {
    if (!isAppPathReadOnly()) return std::nullopt;
    const bool data = getOptionForCurrentMode("dataLocation") != "system";
    const bool storage = getOptionForCurrentMode("storageLocation") != "system";
    if (!data && !storage) return std::nullopt;
    const std::string what = data && storage ? "data, log and storage go" : data ? "data and log go" : "storage goes";
    return "The application directory " + appPath + " is not writable (" + appPathRefusal + "), so its " + what +
           " to " + systemDataPath;
}
std::string getConfigFile() { return configFile; }
std::string getLocaleName() { return localeName; }
void setLocaleName(const std::string &name) { localeName = name; }
std::string joinAppPath(const std::string &path) { return appPath + path; }
std::string joinAppDataPath(const std::string &path) { return appDataPath + path; }
std::string joinSystemDataPath(const std::string &path) { return systemDataPath + path; }

CliArg _parseArg(const std::string &arg) {
    const auto parts = helpers::splitTwo(arg, '=');
    if (parts.size() == 2 && !parts[1].empty()) return {parts[0], parts[1]};
    return {arg, ""};
}

void applyConfigOverride(const CliArg &arg) {
    const OptionRow *row = findOption(arg.key);
    if (!row) return;
    if (arg.key == "--mode") {
        const auto modes = helpers::getModes();
        if (std::find(modes.begin(), modes.end(), arg.value) == modes.end()) {
            debug::log(debug::LogType::Error, errors::makeErrorMsg(errors::VE_CF_UNSUPMD, arg.value));
            return;
        }
    }
    ConfigOverride change{row->path, arg.value, row->type};
    if (change.type == "bool" && change.value.empty()) change.value = "true";
    if (!overrideValue(change)) {
        debug::log(debug::LogType::Warning,
                   "Ignoring " + arg.key + "=" + arg.value + ": the option takes " + expectedValueText(*row));
        return;
    }
    configOverrides.push_back(change);
    if (!row->modeCapable) return;
    for (const auto &mode : helpers::getModes()) {
        configOverrides.push_back({"/modes/" + mode + change.path, change.value, change.type});
    }
}

} // namespace settings
