#include "api/window/window.h"

#include <nlohmann/json.hpp>

#include "errors.h"

namespace window::controllers {

nlohmann::json setTitle(const nlohmann::json &) { return errors::notImplemented("window.setTitle"); }
nlohmann::json getTitle(const nlohmann::json &) { return errors::notImplemented("window.getTitle"); }
nlohmann::json maximize(const nlohmann::json &) { return errors::notImplemented("window.maximize"); }
nlohmann::json isMaximized(const nlohmann::json &) { return errors::notImplemented("window.isMaximized"); }
nlohmann::json unmaximize(const nlohmann::json &) { return errors::notImplemented("window.unmaximize"); }
nlohmann::json minimize(const nlohmann::json &) { return errors::notImplemented("window.minimize"); }
nlohmann::json unminimize(const nlohmann::json &) { return errors::notImplemented("window.unminimize"); }
nlohmann::json isMinimized(const nlohmann::json &) { return errors::notImplemented("window.isMinimized"); }
nlohmann::json isVisible(const nlohmann::json &) { return errors::notImplemented("window.isVisible"); }
nlohmann::json show(const nlohmann::json &) { return errors::notImplemented("window.show"); }
nlohmann::json hide(const nlohmann::json &) { return errors::notImplemented("window.hide"); }
nlohmann::json isFullScreen(const nlohmann::json &) { return errors::notImplemented("window.isFullScreen"); }
nlohmann::json setFullScreen(const nlohmann::json &) { return errors::notImplemented("window.setFullScreen"); }
nlohmann::json exitFullScreen(const nlohmann::json &) { return errors::notImplemented("window.exitFullScreen"); }
nlohmann::json focus(const nlohmann::json &) { return errors::notImplemented("window.focus"); }
nlohmann::json setIcon(const nlohmann::json &) { return errors::notImplemented("window.setIcon"); }
nlohmann::json setBadge(const nlohmann::json &) { return errors::notImplemented("window.setBadge"); }
nlohmann::json move(const nlohmann::json &) { return errors::notImplemented("window.move"); }
nlohmann::json beginDrag(const nlohmann::json &) { return errors::notImplemented("window.beginDrag"); }
nlohmann::json center(const nlohmann::json &) { return errors::notImplemented("window.center"); }
nlohmann::json setSize(const nlohmann::json &) { return errors::notImplemented("window.setSize"); }
nlohmann::json getSize(const nlohmann::json &) { return errors::notImplemented("window.getSize"); }
nlohmann::json getPosition(const nlohmann::json &) { return errors::notImplemented("window.getPosition"); }
nlohmann::json setAlwaysOnTop(const nlohmann::json &) { return errors::notImplemented("window.setAlwaysOnTop"); }
nlohmann::json setBorderless(const nlohmann::json &) { return errors::notImplemented("window.setBorderless"); }
nlohmann::json snapshot(const nlohmann::json &) { return errors::notImplemented("window.snapshot"); }
nlohmann::json setMainMenu(const nlohmann::json &) { return errors::notImplemented("window.setMainMenu"); }
nlohmann::json print(const nlohmann::json &) { return errors::notImplemented("window.print"); }

} // namespace window::controllers

namespace window {

bool init(const nlohmann::json &) { return false; }
bool isSavedStateLoaded() { return false; }
void _close(int) {}

} // namespace window
