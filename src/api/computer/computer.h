#pragma once
// Facts about the computer, and pointer and keyboard input.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace computer {

std::string getArch();

} // namespace computer

namespace computer::controllers {
nlohmann::json getMemoryInfo(const nlohmann::json &input);
nlohmann::json getArch(const nlohmann::json &input);
nlohmann::json getKernelInfo(const nlohmann::json &input);
nlohmann::json getOSInfo(const nlohmann::json &input);
nlohmann::json getCPUInfo(const nlohmann::json &input);
nlohmann::json getGPUs(const nlohmann::json &input);
nlohmann::json getDisplays(const nlohmann::json &input);
nlohmann::json getDisks(const nlohmann::json &input);
nlohmann::json getMousePosition(const nlohmann::json &input);
nlohmann::json getHostname(const nlohmann::json &input);
nlohmann::json getMachineId(const nlohmann::json &input);
nlohmann::json setMousePosition(const nlohmann::json &input);
nlohmann::json setMouseGrabbing(const nlohmann::json &input);
nlohmann::json sendKey(const nlohmann::json &input);
nlohmann::json getNetworkInterfaces(const nlohmann::json &input);
} // namespace computer::controllers
