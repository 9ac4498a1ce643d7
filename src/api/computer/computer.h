#pragma once
// Facts about the computer, and pointer and keyboard input.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace computer {

enum SendKeyState { press = 0, down = 1, up = 2 };

struct MousePosition {
    int x = 0;
    int y = 0;
};

std::string getArch();
std::string getMachineId();
// Root-window pixels of the default pointer: through the toolkit in window mode, else over a
// private X connection; (0, 0) when no X display can be reached.
MousePosition getMousePosition();
bool setMousePosition(int x, int y);
bool setMouseGrabbing(bool grabbing);
bool sendKey(unsigned int keyCode, SendKeyState state);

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
