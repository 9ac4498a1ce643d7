#include "api/os/os.h"

#include <nlohmann/json.hpp>

#include "errors.h"

namespace os::controllers {

nlohmann::json execCommand(const nlohmann::json &) { return errors::notImplemented("os.execCommand"); }
nlohmann::json spawnProcess(const nlohmann::json &) { return errors::notImplemented("os.spawnProcess"); }
nlohmann::json updateSpawnedProcess(const nlohmann::json &) { return errors::notImplemented("os.updateSpawnedProcess"); }
nlohmann::json getSpawnedProcesses(const nlohmann::json &) { return errors::notImplemented("os.getSpawnedProcesses"); }
nlohmann::json getEnv(const nlohmann::json &) { return errors::notImplemented("os.getEnv"); }
nlohmann::json setEnv(const nlohmann::json &) { return errors::notImplemented("os.setEnv"); }
nlohmann::json getEnvs(const nlohmann::json &) { return errors::notImplemented("os.getEnvs"); }
nlohmann::json getLocaleInfo(const nlohmann::json &) { return errors::notImplemented("os.getLocaleInfo"); }
nlohmann::json open(const nlohmann::json &) { return errors::notImplemented("os.open"); }
nlohmann::json getPath(const nlohmann::json &) { return errors::notImplemented("os.getPath"); }
nlohmann::json trashItem(const nlohmann::json &) { return errors::notImplemented("os.trashItem"); }

} // namespace os::controllers

namespace os {

CommandResult execCommand(const std::string &, const ChildProcessOptions &) { return {}; }
std::pair<int, int> spawnProcess(const std::string &, const ChildProcessOptions &) { return {-1, -1}; }
bool updateSpawnedProcess(const SpawnedProcessEvent &) { return false; }
std::string getEnv(const std::string &) { return ""; }
bool setEnv(const std::string &, const std::string &) { return false; }
LocaleInfo getLocaleInfo() { return {}; }
LocaleInfo __parseLocaleInfo(const std::string &) { return {}; }
std::string getPath(const std::string &) { return ""; }
void open(const std::string &) {}

} // namespace os
