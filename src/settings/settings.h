#pragma once
// The application's configuration: arguments, paths, the document and its per-mode lookup.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/files.h"
#include "base/modes.h"

namespace settings {

struct CliArg {
    std::string key;
    std::string value;
};

struct ConfigOverride {
    std::string path;
    std::string value;
    // How value is read: "string", "int", "bool", or JSON for "array" and "object".
    std::string type;
};

void setGlobalArgs(const nlohmann::json &args);
// Reads the configuration document from the file read for it (see getConfigFile) and applies the
// command-line overrides; false when the file is not JSON.
bool init(const fs::FileReaderResult &configFile);

nlohmann::json getConfig();
nlohmann::json getOptionForCurrentMode(const std::string &key);
nlohmann::json getGlobalArgs();
// The members of the loaded document (overrides applied) whose type or value the schema refuses.
std::vector<std::string> getTypeWarnings();
AppMode getMode();
void setMode(const std::string &mode);
void setPort(int port);

std::string getNavigationUrl();
std::string getAppId();
std::string getAppPath();
std::string getAppDataPath();
// True when the application directory exists but may not be written (an installed app): its data,
// log and storage then go to the per-user data directory, whatever dataLocation and storageLocation say.
bool isAppPathReadOnly();
// The one line that says where the data went instead and why; none when nothing moved.
std::optional<std::string> dataRelocationNote();
std::string getConfigFile();
std::string getLocaleName();
void setLocaleName(const std::string &name);
std::string joinAppPath(const std::string &path);
std::string joinAppDataPath(const std::string &path);
std::string joinSystemDataPath(const std::string &path);

CliArg _parseArg(const std::string &arg);
void applyConfigOverride(const CliArg &arg);

} // namespace settings
