#include "auth/permission.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/helpers.h"
#include "base/log.h"
#include "settings/paths.h"
#include "settings/settings.h"

namespace permission {

namespace {

// Written once by init() before the server starts; read-only afterwards.
std::set<std::string> allowedMethods;
std::set<std::string> allowedModules;
std::set<std::string> blockedMethods;
std::set<std::string> blockedModules;
std::vector<std::string> allowedCommandPatterns;
std::vector<std::string> fileSystemReadScopes;
std::vector<std::string> fileSystemWriteScopes;
bool shouldCheckAllowList = false;
bool shouldCheckBlockList = false;
bool shouldCheckCommandAllowList = false;
bool shouldCheckScopesLists = false;

std::string getModuleFromMethod(const std::string &method) { return method.substr(0, method.find('.')); }

bool isModuleEntry(const std::string &entry) {
    return entry.size() >= 2 && entry.compare(entry.size() - 2, 2, ".*") == 0 &&
           entry.find_first_of("\r\n") == std::string::npos;
}

// The option as a list of strings; absent gives nothing, any other shape is a configuration error.
std::optional<std::vector<std::string>> readStringList(const std::string &option) {
    const nlohmann::json value = settings::getOptionForCurrentMode(option);
    if (value.is_null()) return std::nullopt;
    const bool valid = value.is_array() && std::all_of(value.begin(), value.end(), [](const auto &e) { return e.is_string(); });
    if (!valid) throw std::runtime_error("the option " + option + " must be an array of strings");
    return value.get<std::vector<std::string>>();
}

bool registerMethodList(const std::string &option, std::set<std::string> &methods, std::set<std::string> &modules) {
    const auto entries = readStringList(option);
    if (!entries) return false;
    for (const auto &entry : *entries) {
        if (isModuleEntry(entry)) modules.insert(getModuleFromMethod(entry));
        else methods.insert(entry);
    }
    return true;
}

void registerAllowList() {
    shouldCheckAllowList = registerMethodList("nativeAllowList", allowedMethods, allowedModules);
}

void registerBlockList() {
    shouldCheckBlockList = registerMethodList("nativeBlockList", blockedMethods, blockedModules);
}

// Programs that run whatever program their arguments, input or environment name.
constexpr const char *programRunners[] = {
    "sh",     "bash",   "dash",    "zsh",     "ksh",    "fish",   "csh",    "tcsh", "busybox", "env",
    "xargs",  "nohup",  "nice",    "timeout", "setsid", "stdbuf", "chroot", "sudo", "su",      "doas",
    "pkexec", "strace", "gdb",     "find",    "make",   "ssh",    "git",    "awk",  "gawk",    "mawk",
    "perl",   "python", "python3", "ruby",    "node",   "nodejs", "php",    "lua",  "tclsh",   "vim",
};

// A pattern holding "/" admits a program by the pattern's last segment.
bool admitsProgramRunner(const std::string &pattern) {
    const std::string name = pattern.substr(pattern.rfind('/') + 1);
    return std::any_of(std::begin(programRunners), std::end(programRunners),
                       [&name](const char *runner) { return helpers::pathMatch(runner, name); });
}

// glibc's dynamic loader reads every LD_ variable; GCONV_PATH makes iconv load modules from a
// directory of the caller's choice.
bool loadsCode(const std::string &name) { return name.compare(0, 3, "LD_") == 0 || name == "GCONV_PATH"; }

void registerCommandAllowList() {
    const auto patterns = readStringList("commandAllowList");
    if (!patterns) return;
    allowedCommandPatterns = *patterns;
    shouldCheckCommandAllowList = !allowedCommandPatterns.empty();
}

// Absolute first, then canonical: a relative path whose head does not exist would otherwise
// keep its ".." segments and slip under a scope by prefix.
std::string canonicalScopePath(const std::string &path) {
    namespace stdfs = std::filesystem;
    std::error_code ec;
    const stdfs::path absolute = stdfs::absolute(path, ec);
    if (ec) return "";
    stdfs::path canonical = stdfs::weakly_canonical(absolute, ec);
    if (ec) canonical = absolute.lexically_normal();
    return helpers::normalizePath(canonical.string());
}

std::string normalizeScopePath(const std::string &path) { return canonicalScopePath(fs::applyPathConstants(path)); }

// A write lands where a link at the final component leads, also when nothing is there yet (the
// canonical form keeps such a link's own name), so the check follows it first.
std::string normalizeWritePath(const std::string &path) {
    const std::optional<std::string> target = fs::resolveFinalLink(fs::applyPathConstants(path));
    return target ? canonicalScopePath(*target) : "";
}

void registerScopesLists() {
    const nlohmann::json scopes = settings::getOptionForCurrentMode("filesystemScopes");
    if (scopes.is_null()) return;
    if (!scopes.is_object()) throw std::runtime_error("the option filesystemScopes must be an object of path to access");
    for (const auto &[path, access] : scopes.items()) {
        const std::string scope = normalizeScopePath(path);
        if (scope.empty()) continue;
        if (access == "read" || access == "read-write") fileSystemReadScopes.push_back(scope);
        if (access == "write" || access == "read-write") fileSystemWriteScopes.push_back(scope);
    }
    shouldCheckScopesLists = true;
}

bool isInScope(const std::string &path, const std::string &scope) {
    if (scope == "/") return true;
    if (path.compare(0, scope.size(), scope) != 0) return false;
    return path.size() == scope.size() || path[scope.size()] == '/';
}

} // namespace

void init() {
    allowedMethods.clear();
    allowedModules.clear();
    blockedMethods.clear();
    blockedModules.clear();
    allowedCommandPatterns.clear();
    fileSystemReadScopes.clear();
    fileSystemWriteScopes.clear();
    shouldCheckAllowList = shouldCheckBlockList = shouldCheckCommandAllowList = shouldCheckScopesLists = false;
    registerAllowList();
    registerBlockList();
    registerCommandAllowList();
    registerScopesLists();
}

// Only the JSON value true switches the API on; an absent option or the string "true" does not.
bool hasAPIAccess() { return settings::getOptionForCurrentMode("enableNativeAPI") == true; }

bool hasMethodAccess(const std::string &method) {
    const std::string module = getModuleFromMethod(method);
    if (shouldCheckBlockList) return !blockedModules.count(module) && !blockedMethods.count(method);
    if (shouldCheckAllowList) return allowedModules.count(module) || allowedMethods.count(method);
    return true;
}

bool hasCommandExecutionAccess(const std::string &command) {
    if (!shouldCheckCommandAllowList) return true;
    const std::vector<std::string> words = helpers::tokenizeCommand(command);
    if (words.empty()) return false;
    return std::any_of(allowedCommandPatterns.begin(), allowedCommandPatterns.end(),
                       [&words](const std::string &pattern) { return helpers::pathMatch(words.front(), pattern); });
}

bool hasCommandAllowList() { return shouldCheckCommandAllowList; }

bool hasCommandVariableAccess(const std::string &name) { return !shouldCheckCommandAllowList || !loadsCode(name); }

void warnOfProgramRunners() {
    std::string runners;
    for (const std::string &pattern : allowedCommandPatterns) {
        if (admitsProgramRunner(pattern)) runners += (runners.empty() ? "" : ", ") + pattern;
    }
    if (runners.empty()) return;
    debug::log(debug::LogType::Warning,
               "commandAllowList admits programs that run other programs, and so every command: " + runners);
}

bool hasFileSystemPathAccess(const std::string &path, FileSystemAccessPermission kind) {
    if (!shouldCheckScopesLists) return true;
    const bool write = kind == FileSystemAccessPermission::Write;
    const std::string normalized = write ? normalizeWritePath(path) : normalizeScopePath(path);
    if (normalized.empty()) return false;
    const auto &scopes = write ? fileSystemWriteScopes : fileSystemReadScopes;
    return std::any_of(scopes.begin(), scopes.end(),
                       [&normalized](const std::string &scope) { return isInScope(normalized, scope); });
}

} // namespace permission
