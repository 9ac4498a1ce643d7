#pragma once
// Processes, environment, locale, folders, opener, trash, dialogs and the tray.

#include <functional>
#include <map>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace os {

struct ChildProcessOptions {
    bool background = false;
    bool events = true;
    std::string cwd;
    std::string stdIn;
    std::map<std::string, std::string> envs;
    // The output comes as a pointer and a length, so a handler must go by n and not look for a
    // closing zero byte.
    std::function<void(const char *bytes, size_t n)> stdOutHandler;
    std::function<void(const char *bytes, size_t n)> stdErrHandler;
};

// Both numbers start at -1, so a result that was never filled in differs from a command that
// exited with 0.
struct CommandResult {
    int pid = -1;
    int exitCode = -1;
    std::string stdErr;
    std::string stdOut;
};

struct SpawnedProcessEvent {
    int id = 0;
    std::string event;
    std::string data;
};

struct LocaleInfo {
    std::string locale;
    std::string language;
    std::string region;
};

CommandResult execCommand(const std::string &command, const ChildProcessOptions &options = {});
// Returns (virtual id, operating-system process id).
std::pair<int, int> spawnProcess(const std::string &command, const ChildProcessOptions &options = {});
bool updateSpawnedProcess(const SpawnedProcessEvent &event);

std::string getEnv(const std::string &name);
bool setEnv(const std::string &name, const std::string &value);
LocaleInfo getLocaleInfo();
std::string getPath(const std::string &name);
void open(const std::string &url);

// Modal message box through the desktop dialog programs; returns the button name ("OK", "CANCEL", ...).
std::string showMessageBox(const std::string &title, const std::string &content,
                           const std::string &choice = "OK", const std::string &icon = "INFO");
// Does nothing unless the tray has been shown. Otherwise it forgets the icon but keeps the stored
// menu.
void cleanupTray();

namespace detail {
// The locale, language and region of a locale name such as en_US.UTF-8 or de_DE@euro.
LocaleInfo parseLocaleInfo(const std::string &locale);
} // namespace detail

} // namespace os

namespace os::controllers {
nlohmann::json execCommand(const nlohmann::json &input);
nlohmann::json spawnProcess(const nlohmann::json &input);
nlohmann::json updateSpawnedProcess(const nlohmann::json &input);
nlohmann::json getSpawnedProcesses(const nlohmann::json &input);
nlohmann::json getEnv(const nlohmann::json &input);
nlohmann::json setEnv(const nlohmann::json &input);
nlohmann::json getEnvs(const nlohmann::json &input);
nlohmann::json getLocaleInfo(const nlohmann::json &input);
nlohmann::json open(const nlohmann::json &input);
nlohmann::json getPath(const nlohmann::json &input);
nlohmann::json trashItem(const nlohmann::json &input);
nlohmann::json showOpenDialog(const nlohmann::json &input);
nlohmann::json showFolderDialog(const nlohmann::json &input);
nlohmann::json showSaveDialog(const nlohmann::json &input);
nlohmann::json showNotification(const nlohmann::json &input);
nlohmann::json showMessageBox(const nlohmann::json &input);
// A menu or icon left out of the input keeps its stored value.
nlohmann::json setTray(const nlohmann::json &input);
} // namespace os::controllers
