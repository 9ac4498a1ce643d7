#include "api/window/window.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "api/events/events.h"
#include "api/hub/hub.h"
#include "api/os/os.h"
#include "api/window/gobject_ptr.h"
#include "api/window/webview.h"
#include "api/window/window_thread.h"
#include "auth/permission.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/helpers.h"
#include "base/log.h"
#include "resources/resources.h"
#include "settings/settings.h"

using nlohmann::json;

namespace window {

WindowOptions windowProps;
// What closing the window does when it ends the runtime; set by init.
std::function<void(int)> exitRuntime;
std::atomic<webview::gtk_webkit_engine *> nativeWindow{nullptr};
GtkWidget *windowHandle = nullptr;
std::atomic<bool> savedState{false};
bool isGtkWindowMinimized = false;
bool isGtkWindowFullScreen = false;

namespace {

const char *const savedStateFile = "/.tmp/window_state.config.json";

GtkWindow *__gtkWindow() { return GTK_WINDOW(windowHandle); }

int __readInt(const json &input, const char *key) {
    const json &value = input[key];
    if (!value.is_number_integer()) throw std::invalid_argument(std::string(key) + " must be an integer");
    const auto number = value.get<int64_t>();
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
        throw std::invalid_argument(std::string(key) + " is out of range");
    }
    return static_cast<int>(number);
}

bool __readBool(const json &input, const char *key) {
    const json &value = input[key];
    if (!value.is_boolean()) throw std::invalid_argument(std::string(key) + " must be a boolean");
    return value.get<bool>();
}

std::string __readString(const json &input, const char *key) {
    const json &value = input[key];
    if (!value.is_string()) throw std::invalid_argument(std::string(key) + " must be a string");
    return value.get<std::string>();
}

void __logBadOption(const std::exception &e) {
    debug::log(debug::LogType::Error, std::string("Ignoring a window option: ") + e.what());
}

// A configured option of the wrong type keeps its default and is logged; start-up goes on.
template <typename Field, typename Reader>
void __readOption(const json &options, const char *key, Field &field, Reader reader) {
    if (!helpers::hasField(options, key)) return;
    try {
        field = reader(options, key);
    } catch (const std::invalid_argument &e) {
        __logBadOption(e);
    }
}

void __readOption(const json &o, const char *key, bool &field) { __readOption(o, key, field, __readBool); }
void __readOption(const json &o, const char *key, int &field) { __readOption(o, key, field, __readInt); }
void __readOption(const json &o, const char *key, std::string &field) { __readOption(o, key, field, __readString); }

NewWindowPolicy __readPolicy(const json &options, const char *key) {
    const std::string policy = __readString(options, key);
    if (policy == "browser") return NewWindowPolicy::Browser;
    if (policy == "custom") return NewWindowPolicy::Custom;
    return NewWindowPolicy::Default;
}

void __readOptions(const json &options) {
    WindowOptions &p = windowProps;
    try {
        p.sizeOptions = __jsonToSizeOptions(options, true);
    } catch (const std::invalid_argument &e) {
        __logBadOption(e);
        p.sizeOptions = SizeOptions{800, 600};
    }
    __readOption(options, "x", p.x);
    __readOption(options, "useLogicalPixels", p.useLogicalPixels);
    __readOption(options, "y", p.y);
    __readOption(options, "fullScreen", p.fullScreen);
    __readOption(options, "alwaysOnTop", p.alwaysOnTop);
    __readOption(options, "title", p.title);
    __readOption(options, "url", p.url);
    __readOption(options, "icon", p.icon);
    __readOption(options, "extendUserAgentWith", p.extendUserAgentWith);
    __readOption(options, "injectScript", p.injectScript);
    __readOption(options, "enableInspector", p.enableInspector);
    __readOption(options, "openInspectorOnStartup", p.openInspectorOnStartup);
    __readOption(options, "borderless", p.borderless);
    __readOption(options, "maximize", p.maximize);
    __readOption(options, "hidden", p.hidden);
    __readOption(options, "center", p.center);
    __readOption(options, "transparent", p.transparent);
    __readOption(options, "exitProcessOnClose", p.exitProcessOnClose);
    __readOption(options, "useSavedState", p.useSavedState);
    __readOption(options, "injectGlobals", p.injectGlobals);
    __readOption(options, "injectClientLibrary", p.injectClientLibrary);
    __readOption(options, "webviewArgs", p.webviewArgs);
    __readOption(options, "skipTaskbar", p.skipTaskbar);
    __readOption(options, "emitDropEvents", p.emitDropEvents);
    __readOption(options, "newWindowPolicy", p.newWindowPolicy, __readPolicy);
}

// Scales a configured length to device pixels; lengths that are not set stay as they are.
int __toDevicePixels(int length, double scale) { return length > 0 ? static_cast<int>(length * scale) : length; }

double __getScaleFactor() {
    GdkDisplay *display = gdk_display_get_default();
    GdkMonitor *monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    return monitor ? static_cast<double>(gdk_monitor_get_scale_factor(monitor)) : 1.0;
}

std::pair<int, int> __getCenterPos(bool useConfiguredSize) {
    const SizeOptions size = useConfiguredSize ? windowProps.sizeOptions : getSize();
    GdkRectangle workArea{0, 0, 0, 0};
    if (GdkDisplay *display = gdk_display_get_default()) {
        GdkMonitor *monitor = gdk_display_get_primary_monitor(display);
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        if (monitor) gdk_monitor_get_workarea(monitor, &workArea);
    }
    return {(workArea.width - size.width) / 2, (workArea.height - size.height) / 2};
}

bool __loadSavedWindowProps() {
    const fs::FileReaderResult file = fs::readFile(settings::joinAppDataPath(savedStateFile));
    if (file.status != errors::VE_ST_OK) return false;
    try {
        const json state = json::parse(file.data);
        if (!state.is_object()) throw std::invalid_argument("not an object");
        // Read in order; the keys read before a missing or mistyped one stay applied.
        const auto key = [&state](const char *name) {
            if (!state.contains(name)) throw std::invalid_argument(std::string(name) + " is missing");
            return name;
        };
        windowProps.x = __readInt(state, key("x"));
        windowProps.y = __readInt(state, key("y"));
        windowProps.maximize = __readBool(state, key("maximize"));
        windowProps.sizeOptions.width = __readInt(state, key("width"));
        windowProps.sizeOptions.height = __readInt(state, key("height"));
        return true;
    } catch (const std::exception &) {
        debug::log(debug::LogType::Error, errors::makeErrorMsg(errors::VE_CF_UNBLWCF, savedStateFile));
        return false;
    }
}

void __saveWindowProps() {
    windowProps.sizeOptions = getSize();
    json state = __sizeOptionsToJson(windowProps.sizeOptions);
    const auto [x, y] = getPosition();
    state["x"] = x;
    state["y"] = y;
    state["maximize"] = isMaximized();
    std::error_code ignored;
    std::filesystem::create_directories(settings::joinAppDataPath("/.tmp"), ignored);
    // The close goes on whether or not the state could be written.
    if (!fs::writeFile({settings::joinAppDataPath(savedStateFile), helpers::jsonToString(state)})) {
        debug::log(debug::LogType::Warning, "Unable to save the window state");
    }
}

std::string __readBundleFile(const std::string &path) {
    const fs::FileReaderResult file = resources::getFile(path);
    return file.status == errors::VE_ST_OK ? file.data : std::string();
}

bool __readBundleScript(const json &path, std::string &content) {
    if (!path.is_string()) return false;
    const fs::FileReaderResult file = resources::getFile(path.get<std::string>());
    if (file.status != errors::VE_ST_OK) return false;
    content = file.data;
    return true;
}

void __injectClientLibrary() {
    const json config = settings::getConfig();
    const json library = config.is_object() && config.contains("cli") && config["cli"].is_object()
                             ? config["cli"].value("clientLibrary", json())
                             : json();
    std::string content;
    if (!__readBundleScript(library, content)) return;
    nativeWindow.load()->init(hub::server().pageGlobals() + "var VX_CINJECTED = true;" + content);
}

void __injectScript() {
    std::string content;
    if (!__readBundleScript(settings::getOptionForCurrentMode("injectScript"), content)) return;
    nativeWindow.load()->init("var VX_SINJECTED = true;" + content);
}

void __onFilesDropped(const std::vector<std::string> &paths) { events::dispatch("filesDropped", json(paths)); }

void __applySize(webview::gtk_webkit_engine &engine, const SizeOptions &size) {
    const double scale = windowProps.useLogicalPixels ? __getScaleFactor() : 1.0;
    engine.set_size(__toDevicePixels(size.width, scale), __toDevicePixels(size.height, scale), size.minWidth,
                    size.minHeight, size.maxWidth, size.maxHeight, size.resizable);
}

bool __createWindow() {
    WindowOptions &p = windowProps;
    savedState = p.useSavedState && __loadSavedWindowProps();
    auto *engine = new webview::gtk_webkit_engine(p.enableInspector, p.openInspectorOnStartup, nullptr, p.transparent,
                                                  p.webviewArgs, p.emitDropEvents);
    if (engine->failed) return false;
    windowHandle = engine->window;
    nativeWindow = engine;
    gtk_window_set_title(__gtkWindow(), p.title.c_str());
    if (!p.extendUserAgentWith.empty()) engine->setUserAgent(engine->getUserAgent() + " " + p.extendUserAgentWith);
    __applySize(*engine, p.sizeOptions);

    webview::windowStateChange = handlers::windowStateChange;
    webview::handleNewWindow = handlers::decideNewWindowPolicy;
    webview::filesDropped = __onFilesDropped;

    if (p.injectGlobals) engine->init(hub::server().pageGlobals() + "var VX_GINJECTED = true;");
    if (p.injectClientLibrary) __injectClientLibrary();
    if (!p.injectScript.empty()) __injectScript();

    if (savedState || !p.center) {
        move(p.x, p.y);
    } else {
        center(true);
    }
    if (p.hidden) hide();
    if (p.maximize) maximize();
    if (p.fullScreen) setFullScreen();
    if (!p.icon.empty()) setIcon(p.icon);
    if (p.alwaysOnTop) setAlwaysOnTop(true);
    if (p.borderless) setBorderless(true);
    if (p.skipTaskbar) setSkipTaskbar(true);
    engine->navigate(p.url);
    return true;
}

// A state code, the event it raises and the flag it keeps up to date.
struct StateEvent {
    int code;
    const char *event;
    bool *flag;
    bool value;
};

const StateEvent stateEvents[] = {
    {webview::WS_FOCUS, "windowFocus", nullptr, false},
    {webview::WS_BLUR, "windowBlur", nullptr, false},
    {webview::WS_FULLSCREEN, "windowFullScreenEnter", &isGtkWindowFullScreen, true},
    {webview::WS_UNFULLSCREEN, "windowFullScreenExit", &isGtkWindowFullScreen, false},
    {webview::WS_MINIMIZE, "windowMinimize", &isGtkWindowMinimized, true},
    {webview::WS_RESTORE, "windowRestore", &isGtkWindowMinimized, false},
    {webview::WS_SHOW, "windowShow", nullptr, false},
    {webview::WS_HIDE, "windowHide", nullptr, false},
    {webview::WS_MAXIMIZE, "windowMaximize", nullptr, false},
};

void __raiseState(int code) {
    if (webview::windowStateChange) webview::windowStateChange(code);
}

} // namespace

namespace handlers {

void windowStateChange(int code) {
    if (code == webview::WS_CLOSE) {
        if (!windowProps.exitProcessOnClose && hub::server().isRunning() && permission::hasAPIAccess()) {
            events::dispatch("windowClose", nullptr);
            return;
        }
        exitRuntime(0);
        return;
    }
    for (const StateEvent &state : stateEvents) {
        if (state.code != code) continue;
        if (state.flag) *state.flag = state.value;
        events::dispatch(state.event, nullptr);
        return;
    }
}

bool decideNewWindowPolicy(const std::string &url) {
    switch (windowProps.newWindowPolicy) {
    case NewWindowPolicy::Browser: os::open(url); return true;
    case NewWindowPolicy::Custom: events::dispatch("newWindowRequest", url); return true;
    default: return false;
    }
}

} // namespace handlers

SizeOptions __jsonToSizeOptions(const json &input, bool useDefaultSize) {
    SizeOptions size;
    if (useDefaultSize) {
        size.width = 800;
        size.height = 600;
    }
    const std::pair<const char *, int *> lengths[] = {
        {"width", &size.width},       {"height", &size.height},       {"minWidth", &size.minWidth},
        {"minHeight", &size.minHeight}, {"maxWidth", &size.maxWidth}, {"maxHeight", &size.maxHeight},
    };
    for (const auto &[key, field] : lengths) {
        if (helpers::hasField(input, key)) *field = __readInt(input, key);
    }
    if (helpers::hasField(input, "resizable")) size.resizable = __readBool(input, "resizable");
    return size;
}

json __sizeOptionsToJson(const SizeOptions &size) {
    return {{"width", size.width},       {"height", size.height},       {"minWidth", size.minWidth},
            {"minHeight", size.minHeight}, {"maxWidth", size.maxWidth}, {"maxHeight", size.maxHeight},
            {"resizable", size.resizable}};
}

bool init(const json &options, std::function<void(int)> onExit) {
    exitRuntime = std::move(onExit);
    __readOptions(options);
    if (!__createWindow()) return false;
    gtk_main();
    return true;
}

bool isSavedStateLoaded() { return savedState; }

webview::gtk_webkit_engine *getEngine() { return nativeWindow; }

GtkWidget *getHandle() { return windowHandle; }

void _close(int exitCode) {
    if (!getEngine()) return;
    __onGtkThread([exitCode] {
        if (windowProps.useSavedState) __saveWindowProps();
        webview::processExitCode = exitCode;
        // The destroy handler ends the process; nothing below runs unless it returns.
        gtk_widget_destroy(windowHandle);
        delete nativeWindow.exchange(nullptr);
        windowHandle = nullptr;
    });
}

void show() {
    __onGtkThread([] {
        if (gtk_widget_get_visible(windowHandle)) return;
        gtk_widget_show(windowHandle);
        __raiseState(webview::WS_SHOW);
    });
}

void hide() {
    __onGtkThread([] {
        if (!gtk_widget_get_visible(windowHandle)) return;
        gtk_widget_hide(windowHandle);
        __raiseState(webview::WS_HIDE);
    });
}

bool isVisible() {
    return __onGtkThread([] { return gtk_widget_get_visible(windowHandle) == TRUE; });
}

void maximize() {
    __onGtkThread([] {
        if (!gtk_window_is_maximized(__gtkWindow())) gtk_window_maximize(__gtkWindow());
    });
}

void unmaximize() {
    __onGtkThread([] {
        if (gtk_window_is_maximized(__gtkWindow())) gtk_window_unmaximize(__gtkWindow());
    });
}

bool isMaximized() {
    return __onGtkThread([] { return gtk_window_is_maximized(__gtkWindow()) == TRUE; });
}

void minimize() {
    __onGtkThread([] { gtk_window_iconify(__gtkWindow()); });
}

void unminimize() {
    __onGtkThread([] { gtk_window_present(__gtkWindow()); });
}

void focus() { unminimize(); }

bool isMinimized() {
    return __onGtkThread([] { return isGtkWindowMinimized; });
}

void setFullScreen() {
    __onGtkThread([] {
        if (!isGtkWindowFullScreen) gtk_window_fullscreen(__gtkWindow());
    });
}

void exitFullScreen() {
    __onGtkThread([] {
        if (isGtkWindowFullScreen) gtk_window_unfullscreen(__gtkWindow());
    });
}

bool isFullScreen() {
    return __onGtkThread([] { return isGtkWindowFullScreen; });
}

void setTitle(const std::string &title) {
    __onGtkThread([&title] { gtk_window_set_title(__gtkWindow(), title.c_str()); });
}

std::string getTitle() {
    return __onGtkThread([] {
        const gchar *title = gtk_window_get_title(__gtkWindow());
        return std::string(title ? title : "");
    });
}

void move(int x, int y) {
    __onGtkThread([x, y] { gtk_window_move(__gtkWindow(), x, y); });
}

void center(bool useConfiguredSize) {
    __onGtkThread([useConfiguredSize] {
        const auto [x, y] = __getCenterPos(useConfiguredSize);
        move(x, y);
    });
}

void setSize(const SizeOptions &size) {
    __onGtkThread([&size] {
        windowProps.sizeOptions = size;
        __applySize(*nativeWindow.load(), size);
    });
}

SizeOptions getSize() {
    return __onGtkThread([] {
        int width = 0;
        int height = 0;
        gtk_window_get_size(__gtkWindow(), &width, &height);
        if (windowProps.useLogicalPixels) {
            const double scale = __getScaleFactor();
            width = static_cast<int>(width / scale);
            height = static_cast<int>(height / scale);
        }
        windowProps.sizeOptions.width = width;
        windowProps.sizeOptions.height = height;
        return windowProps.sizeOptions;
    });
}

std::pair<int, int> getPosition() {
    return __onGtkThread([] {
        GdkRectangle frame{0, 0, 0, 0};
        if (GdkWindow *native = gtk_widget_get_window(windowHandle)) gdk_window_get_frame_extents(native, &frame);
        return std::make_pair(frame.x, frame.y);
    });
}

void setIcon(const std::string &path) {
    const std::string image = __readBundleFile(path);
    if (image.empty()) return;
    __onGtkThread([&image] {
        GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
        const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar *>(image.data()),
                                                     image.size(), nullptr);
        const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
        GdkPixbuf *pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
        if (pixbuf) gtk_window_set_icon(__gtkWindow(), pixbuf);
    });
}

void setAlwaysOnTop(bool onTop) {
    __onGtkThread([onTop] { gtk_window_set_keep_above(__gtkWindow(), onTop); });
}

void setBorderless(bool borderless) {
    __onGtkThread([borderless] { gtk_window_set_decorated(__gtkWindow(), !borderless); });
}

void setSkipTaskbar(bool skip) {
    __onGtkThread([skip] { gtk_window_set_skip_taskbar_hint(__gtkWindow(), skip); });
}

void beginDrag() {
    __onGtkThread([] {
        GdkDevice *pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(windowHandle)));
        int x = 0;
        int y = 0;
        if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(__gtkWindow(), 1, x, y, GDK_CURRENT_TIME);
    });
}

bool snapshot(const std::string &path) {
    return __onGtkThread([&path] {
        GdkWindow *native = gtk_widget_get_window(windowHandle);
        if (!native) return false;
        // The window's own origin: its offset inside the frame would cut off the content.
        GObjectPtr<GdkPixbuf> image(
            gdk_pixbuf_get_from_window(native, 0, 0, gdk_window_get_width(native), gdk_window_get_height(native)));
        return image && gdk_pixbuf_savev(image.get(), path.c_str(), "png", nullptr, nullptr, nullptr);
    });
}

void print() {
    __onGtkThread([] { nativeWindow.load()->print(); });
}

} // namespace window
