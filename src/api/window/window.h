#pragma once
// The native window.

#include <nlohmann/json_fwd.hpp>

namespace window {

// Creates the window and runs the GTK main loop; false when no web view can be created.
bool init(const nlohmann::json &options);
bool isSavedStateLoaded();
// The close sequence: saves state, records the exit code, destroys the window.
void _close(int exitCode);

} // namespace window

namespace window::controllers {
nlohmann::json setTitle(const nlohmann::json &input);
nlohmann::json getTitle(const nlohmann::json &input);
nlohmann::json maximize(const nlohmann::json &input);
nlohmann::json isMaximized(const nlohmann::json &input);
nlohmann::json unmaximize(const nlohmann::json &input);
nlohmann::json minimize(const nlohmann::json &input);
nlohmann::json unminimize(const nlohmann::json &input);
nlohmann::json isMinimized(const nlohmann::json &input);
nlohmann::json isVisible(const nlohmann::json &input);
nlohmann::json show(const nlohmann::json &input);
nlohmann::json hide(const nlohmann::json &input);
nlohmann::json isFullScreen(const nlohmann::json &input);
nlohmann::json setFullScreen(const nlohmann::json &input);
nlohmann::json exitFullScreen(const nlohmann::json &input);
nlohmann::json focus(const nlohmann::json &input);
nlohmann::json setIcon(const nlohmann::json &input);
nlohmann::json setBadge(const nlohmann::json &input);
nlohmann::json move(const nlohmann::json &input);
nlohmann::json beginDrag(const nlohmann::json &input);
nlohmann::json center(const nlohmann::json &input);
nlohmann::json setSize(const nlohmann::json &input);
nlohmann::json getSize(const nlohmann::json &input);
nlohmann::json getPosition(const nlohmann::json &input);
nlohmann::json setAlwaysOnTop(const nlohmann::json &input);
nlohmann::json setBorderless(const nlohmann::json &input);
nlohmann::json snapshot(const nlohmann::json &input);
nlohmann::json setMainMenu(const nlohmann::json &input);
nlohmann::json print(const nlohmann::json &input);
} // namespace window::controllers
