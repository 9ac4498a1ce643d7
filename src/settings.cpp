#include "settings.h"

#include <nlohmann/json.hpp>

namespace settings {

void setGlobalArgs(const nlohmann::json &) {}
bool init() { return true; }
nlohmann::json getConfig() { return nlohmann::json::object(); }
nlohmann::json getOptionForCurrentMode(const std::string &) { return nullptr; }
nlohmann::json getGlobalArgs() { return nlohmann::json::array(); }
AppMode getMode() { return AppMode::Window; }
void setMode(const std::string &) {}
void setPort(int) {}
std::string getNavigationUrl() { return ""; }
std::string getAppId() { return "js.vexbloom.framework"; }
std::string getAppPath() { return ""; }
std::string getAppDataPath() { return ""; }
std::string getConfigFile() { return "/vexbloom.config.json"; }
std::string getLocaleName() { return ""; }
std::string joinAppPath(const std::string &path) { return path; }
std::string joinAppDataPath(const std::string &path) { return path; }
std::string joinSystemDataPath(const std::string &path) { return path; }
std::string getGlobalVars() { return ""; }
CliArg _parseArg(const std::string &arg) { return {arg, ""}; }
void applyConfigOverride(const CliArg &) {}

} // namespace settings
