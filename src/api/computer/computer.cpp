#include "api/computer/computer.h"

#include <nlohmann/json.hpp>

#include "errors.h"

namespace computer::controllers {

nlohmann::json getMemoryInfo(const nlohmann::json &) { return errors::notImplemented("computer.getMemoryInfo"); }
nlohmann::json getArch(const nlohmann::json &) { return errors::notImplemented("computer.getArch"); }
nlohmann::json getKernelInfo(const nlohmann::json &) { return errors::notImplemented("computer.getKernelInfo"); }
nlohmann::json getOSInfo(const nlohmann::json &) { return errors::notImplemented("computer.getOSInfo"); }
nlohmann::json getCPUInfo(const nlohmann::json &) { return errors::notImplemented("computer.getCPUInfo"); }
nlohmann::json getGPUs(const nlohmann::json &) { return errors::notImplemented("computer.getGPUs"); }
nlohmann::json getDisplays(const nlohmann::json &) { return errors::notImplemented("computer.getDisplays"); }
nlohmann::json getDisks(const nlohmann::json &) { return errors::notImplemented("computer.getDisks"); }
nlohmann::json getMousePosition(const nlohmann::json &) { return errors::notImplemented("computer.getMousePosition"); }
nlohmann::json getHostname(const nlohmann::json &) { return errors::notImplemented("computer.getHostname"); }
nlohmann::json getMachineId(const nlohmann::json &) { return errors::notImplemented("computer.getMachineId"); }
nlohmann::json setMousePosition(const nlohmann::json &) { return errors::notImplemented("computer.setMousePosition"); }
nlohmann::json setMouseGrabbing(const nlohmann::json &) { return errors::notImplemented("computer.setMouseGrabbing"); }
nlohmann::json sendKey(const nlohmann::json &) { return errors::notImplemented("computer.sendKey"); }
nlohmann::json getNetworkInterfaces(const nlohmann::json &) { return errors::notImplemented("computer.getNetworkInterfaces"); }

} // namespace computer::controllers

namespace computer {

std::string getArch() { return "x64"; }

} // namespace computer
