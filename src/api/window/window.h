#pragma once
// The native window: options, creation, saved state, the close sequence and the window operations.
// Every operation hops to the GTK main thread itself, so it may be called from any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

typedef struct _GtkWidget GtkWidget;

namespace webview {
class gtk_webkit_engine;
}

namespace window {

struct SizeOptions {
    int width = -1;
    int height = -1;
    int minWidth = -1;
    int minHeight = -1;
    int maxWidth = -1;
    int maxHeight = -1;
    bool resizable = true;
};

enum class NewWindowPolicy { Default = 0, Browser = 1, Custom = 2 };

struct WindowOptions {
    SizeOptions sizeOptions;
    bool fullScreen = false;
    bool alwaysOnTop = false;
    bool enableInspector = false;
    bool openInspectorOnStartup = true;
    bool borderless = false;
    bool maximize = false;
    bool hidden = false;
    bool center = false;
    bool transparent = false;
    bool exitProcessOnClose = true;
    bool useSavedState = true;
    bool injectGlobals = false;
    bool injectClientLibrary = false;
    bool useLogicalPixels = false;
    bool skipTaskbar = false;
    bool emitDropEvents = false;
    std::string webviewArgs;
    std::string title = "Vexbloomjs";
    std::string url = "about:blank";
    std::string icon;
    std::string extendUserAgentWith;
    std::string injectScript;
    int x = 0;
    int y = 0;
    NewWindowPolicy newWindowPolicy = NewWindowPolicy::Default;
};

// Ended: the window was made and its main loop has ended; otherwise why no window could be made.
enum class Outcome { Ended, NoDisplay, NoWebView };

// Creates the window and runs the GTK main loop. Closing the window calls onExit(0) unless the
// page handles the close itself.
Outcome init(const nlohmann::json &options, std::function<void(int)> onExit);
bool isSavedStateLoaded();
// The close sequence: saves state, records the exit code, destroys the window.
void _close(int exitCode);

// The size keys of input; absent ones are -1 (800 × 600 for width and height when useDefaultSize)
// and an absent resizable is true. A key of the wrong type throws errors::BadMember.
SizeOptions jsonToSizeOptions(const nlohmann::json &input, bool useDefaultSize);
nlohmann::json sizeOptionsToJson(const SizeOptions &size);

void show();
void hide();
bool isVisible();
void maximize();
void unmaximize();
bool isMaximized();
void minimize();
void unminimize();
void focus();
bool isMinimized();
void setFullScreen();
void exitFullScreen();
bool isFullScreen();
void setTitle(const std::string &title);
std::string getTitle();
void move(int x, int y);
void center(bool useConfiguredSize);
void setSize(const SizeOptions &size);
SizeOptions getSize();
std::pair<int, int> getPosition();
// What keeps the app's file from being the icon, or "" once it is.
std::string setIcon(const std::string &path);
// The dock's badge (hidden at 0) and progress (0..1; none hides it). Empty on success, else why
// the session bus could not take the signal.
std::string setBadge(int64_t count);
std::string setProgress(std::optional<double> progress);
void setAlwaysOnTop(bool onTop);
void setBorderless(bool borderless);
void setSkipTaskbar(bool skip);
void beginDrag();
// False when the image cannot be captured or written.
bool snapshot(const std::string &path);
void print();
void setMainMenu(const nlohmann::json &menu);
// The GTK window, or none before it is created.
GtkWidget *getHandle();
// The engine, or none outside window mode; its dispatch hands work to the GTK main thread.
webview::gtk_webkit_engine *getEngine();

} // namespace window

// The engine's hooks for window state changes and links that ask for a new window.
namespace window::handlers {
void windowStateChange(int code);
bool decideNewWindowPolicy(const std::string &url);
} // namespace window::handlers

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
nlohmann::json setProgress(const nlohmann::json &input);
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
