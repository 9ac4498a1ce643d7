#include "api/os/os.h"

#include <nlohmann/json.hpp>

#include "errors.h"

namespace os {

std::string showMessageBox(const std::string &, const std::string &, const std::string &, const std::string &) { return "OK"; }

} // namespace os

namespace os::controllers {

nlohmann::json showOpenDialog(const nlohmann::json &) { return errors::notImplemented("os.showOpenDialog"); }
nlohmann::json showFolderDialog(const nlohmann::json &) { return errors::notImplemented("os.showFolderDialog"); }
nlohmann::json showSaveDialog(const nlohmann::json &) { return errors::notImplemented("os.showSaveDialog"); }
nlohmann::json showNotification(const nlohmann::json &) { return errors::notImplemented("os.showNotification"); }
nlohmann::json showMessageBox(const nlohmann::json &) { return errors::notImplemented("os.showMessageBox"); }

} // namespace os::controllers
