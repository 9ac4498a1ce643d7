#pragma once
// Process control, configuration and standard streams.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace app {

// Ends the runtime in order; in window mode closes the window with the code.
void exit(int code);
// Ends the runtime in the same order and runs the program again in this process (see
// base::restartProcess); the window goes with the old image.
[[noreturn]] void restart(const std::vector<std::string> &args, const std::vector<std::string> &environment);
int getProcessId();
// The user's autostart entry of this application id (below $XDG_CONFIG_HOME/autostart); throws
// std::runtime_error when there is no home directory to put it in.
std::string autostartEntryPath();
// Whether that entry exists, is enabled and starts this very program with this app.
bool isAutostartEnabled();

} // namespace app

namespace app::detail {
// A desktop entry string value with its backslash escapes.
std::string escapeEntryValue(const std::string &value);
// One argument of an Exec line, quoted when it holds a reserved character, % doubled.
std::string quoteExecArgument(const std::string &arg);
// The escaped Exec value that runs these arguments; std::invalid_argument when one holds a
// control character or is not UTF-8, which no entry can carry.
std::string execLine(const std::vector<std::string> &args);
std::string entryText(const std::string &name, const std::string &exec, const std::optional<std::string> &icon);
// Whether the entry's text is enabled and its Exec value is exec.
bool startsThisProgram(const std::string &text, const std::string &exec);
} // namespace app::detail

namespace app::controllers {
nlohmann::json exit(const nlohmann::json &input);
nlohmann::json killProcess(const nlohmann::json &input);
nlohmann::json getProcessId(const nlohmann::json &input);
nlohmann::json getConfig(const nlohmann::json &input);
nlohmann::json broadcast(const nlohmann::json &input);
nlohmann::json readProcessInput(const nlohmann::json &input);
nlohmann::json writeProcessOutput(const nlohmann::json &input);
nlohmann::json writeProcessError(const nlohmann::json &input);
nlohmann::json setAutostart(const nlohmann::json &input);
nlohmann::json getAutostart(const nlohmann::json &input);
} // namespace app::controllers
