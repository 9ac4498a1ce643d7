#pragma once
// Process control, configuration and standard streams.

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

} // namespace app

namespace app::controllers {
nlohmann::json exit(const nlohmann::json &input);
nlohmann::json killProcess(const nlohmann::json &input);
nlohmann::json getProcessId(const nlohmann::json &input);
nlohmann::json getConfig(const nlohmann::json &input);
nlohmann::json broadcast(const nlohmann::json &input);
nlohmann::json readProcessInput(const nlohmann::json &input);
nlohmann::json writeProcessOutput(const nlohmann::json &input);
nlohmann::json writeProcessError(const nlohmann::json &input);
} // namespace app::controllers
