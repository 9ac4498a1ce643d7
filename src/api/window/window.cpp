#include "api/window/window.h"

#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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
#include "resources/client_library.h"
#include "resources/resources.h"
#include "settings/settings.h"

using nlohmann::json;

namespace window {

namespace {

WindowOptions windowProps;
// What closing the window does when it ends the runtime; set by init.
std::function<void(int)> exitRuntime;
// Owns the engine; set and dropped on the GTK thread only.
webview::EnginePtr ownedEngine;
// The engine as the other threads see it: they borrow it, never own it.
std::atomic<webview::gtk_webkit_engine *> nativeWindow{nullptr};
GtkWidget *windowHandle = nullptr;
std::atomic<bool> savedState{false};
bool isGtkWindowMinimized = false;
bool isGtkWindowFullScreen = false;

const char *const savedStateFile = "/.tmp/window_state.config.json";

GtkWindow *gtkWindow() { return GTK_WINDOW(windowHandle); }

// A whole number that fits an int: unlike helpers::intMember, a fraction is refused.
int wholeMember(const json &input, const std::string &name) {
    if (!helpers::member(input, name).is_number_integer()) throw errors::BadMember::wrongType(name, "an integer");
    return helpers::intMember(input, name);
}

void logBadOption(const std::exception &e) {
    debug::log(debug::LogType::Error, std::string("Ignoring a window option: ") + e.what());
}

// A configured option of the wrong type keeps its default and is logged; start-up goes on.
template <typename Field, typename Reader>
void readOption(const json &options, const char *key, Field &field, Reader reader) {
    if (!helpers::findMember(options, key)) return;
    try {
        field = reader(options, key);
    } catch (const errors::BadMember &e) {
        logBadOption(e);
    }
}

bool readBool(const json &input, const std::string &name) { return helpers::boolMember(input, name); }
std::string readString(const json &input, const std::string &name) { return helpers::stringMember(input, name); }

void readOption(const json &o, const char *key, bool &field) { readOption(o, key, field, readBool); }
void readOption(const json &o, const char *key, int &field) { readOption(o, key, field, wholeMember); }
void readOption(const json &o, const char *key, std::string &field) { readOption(o, key, field, readString); }

NewWindowPolicy readPolicy(const json &options, const char *key) {
    const std::string policy = helpers::stringMember(options, key);
    if (policy == "browser") return NewWindowPolicy::Browser;
    if (policy == "custom") return NewWindowPolicy::Custom;
    return NewWindowPolicy::Default;
}

void readOptions(const json &options) {
    WindowOptions &p = windowProps;
    try {
        p.sizeOptions = jsonToSizeOptions(options, true);
    } catch (const errors::BadMember &e) {
        logBadOption(e);
        p.sizeOptions = SizeOptions{800, 600};
    }
    readOption(options, "x", p.x);
    readOption(options, "useLogicalPixels", p.useLogicalPixels);
    readOption(options, "y", p.y);
    readOption(options, "fullScreen", p.fullScreen);
    readOption(options, "alwaysOnTop", p.alwaysOnTop);
    readOption(options, "title", p.title);
    readOption(options, "url", p.url);
    readOption(options, "icon", p.icon);
    readOption(options, "extendUserAgentWith", p.extendUserAgentWith);
    readOption(options, "injectScript", p.injectScript);
    readOption(options, "enableInspector", p.enableInspector);
    readOption(options, "openInspectorOnStartup", p.openInspectorOnStartup);
    readOption(options, "borderless", p.borderless);
    readOption(options, "maximize", p.maximize);
    readOption(options, "hidden", p.hidden);
    readOption(options, "center", p.center);
    readOption(options, "transparent", p.transparent);
    readOption(options, "exitProcessOnClose", p.exitProcessOnClose);
    readOption(options, "useSavedState", p.useSavedState);
    readOption(options, "injectGlobals", p.injectGlobals);
    readOption(options, "injectClientLibrary", p.injectClientLibrary);
    readOption(options, "webviewArgs", p.webviewArgs);
    readOption(options, "skipTaskbar", p.skipTaskbar);
    readOption(options, "emitDropEvents", p.emitDropEvents);
    readOption(options, "newWindowPolicy", p.newWindowPolicy, readPolicy);
}

// Scales a configured length to device pixels; lengths that are not set stay as they are.
int toDevicePixels(int length, double scale) { return length > 0 ? static_cast<int>(length * scale) : length; }

double getScaleFactor() {
    GdkDisplay *display = gdk_display_get_default();
    GdkMonitor *monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    return monitor ? static_cast<double>(gdk_monitor_get_scale_factor(monitor)) : 1.0;
}

std::pair<int, int> getCenterPos(bool useConfiguredSize) {
    const SizeOptions size = useConfiguredSize ? windowProps.sizeOptions : getSize();
    GdkRectangle workArea{0, 0, 0, 0};
    if (GdkDisplay *display = gdk_display_get_default()) {
        GdkMonitor *monitor = gdk_display_get_primary_monitor(display);
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        if (monitor) gdk_monitor_get_workarea(monitor, &workArea);
    }
    return {(workArea.width - size.width) / 2, (workArea.height - size.height) / 2};
}

bool loadSavedWindowProps() {
    const fs::FileReaderResult file = fs::readFile(settings::joinAppDataPath(savedStateFile));
    if (file.status != errors::VE_ST_OK) return false;
    try {
        const json state = json::parse(file.data);
        // Read in order; the keys read before a missing or mistyped one stay applied.
        windowProps.x = wholeMember(state, "x");
        windowProps.y = wholeMember(state, "y");
        windowProps.maximize = helpers::boolMember(state, "maximize");
        windowProps.sizeOptions.width = wholeMember(state, "width");
        windowProps.sizeOptions.height = wholeMember(state, "height");
        return true;
    } catch (const std::exception &) {
        debug::log(debug::LogType::Error, errors::makeErrorMsg(errors::VE_CF_UNBLWCF, savedStateFile));
        return false;
    }
}

void saveWindowProps() {
    windowProps.sizeOptions = getSize();
    json state = sizeOptionsToJson(windowProps.sizeOptions);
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

bool readBundleScript(const json &path, std::string &content) {
    if (!path.is_string()) return false;
    const fs::FileReaderResult file = resources::getFile(path.get<std::string>());
    if (file.status != errors::VE_ST_OK) return false;
    content = file.data;
    return true;
}

// The app's own library when cli.clientLibrary names one, else the runtime's built-in copy.
void injectClientLibrary() {
    const json config = settings::getConfig();
    const json *cli = helpers::findMember(config, "cli");
    const json *library = cli ? helpers::findMember(*cli, "clientLibrary") : nullptr;
    std::string content;
    const bool own = library && readBundleScript(*library, content);
    if (library && !own) {
        debug::log(debug::LogType::Warning, "The client library " + library->dump() +
                                                " (cli.clientLibrary) cannot be read; injecting the built-in one");
    }
    if (!own) content = resources::builtInClientLibrary();
    nativeWindow.load()->init(hub::server().pageGlobals() + "var VX_CINJECTED = true;" + content);
}

void injectScript() {
    std::string content;
    if (!readBundleScript(settings::getOptionForCurrentMode("injectScript"), content)) return;
    nativeWindow.load()->init("var VX_SINJECTED = true;" + content);
}

void onFilesDropped(const std::vector<std::string> &paths) { events::dispatch("filesDropped", json(paths)); }

void applySize(webview::gtk_webkit_engine &engine, const SizeOptions &size) {
    const double scale = windowProps.useLogicalPixels ? getScaleFactor() : 1.0;
    engine.set_size(toDevicePixels(size.width, scale), toDevicePixels(size.height, scale), size.minWidth,
                    size.minHeight, size.maxWidth, size.maxHeight, size.resizable);
}

// A configured icon that cannot be shown leaves the default one; the window opens all the same.
void warnOfIcon(const std::string &path, const std::string &problem) {
    if (problem.empty()) return;
    debug::log(debug::LogType::Warning,
               errors::makeErrorMsg(errors::VE_WI_UNBLWIC, path + ": " + problem) + " (modes.window.icon)");
}

Outcome createWindow() {
    WindowOptions &p = windowProps;
    savedState = p.useSavedState && loadSavedWindowProps();
    webview::EnginePtr created(new webview::gtk_webkit_engine(p.enableInspector, p.openInspectorOnStartup, nullptr,
                                                              p.transparent, p.webviewArgs, p.emitDropEvents));
    using Failure = webview::gtk_webkit_engine::Failure;
    if (created->failed == Failure::NoDisplay) return Outcome::NoDisplay;
    if (created->failed == Failure::NoWebView) return Outcome::NoWebView;
    webview::gtk_webkit_engine *engine = created.get();
    ownedEngine = std::move(created);
    windowHandle = engine->window;
    nativeWindow = engine;
    gtk_window_set_title(gtkWindow(), p.title.c_str());
    if (!p.extendUserAgentWith.empty()) engine->setUserAgent(engine->getUserAgent() + " " + p.extendUserAgentWith);
    applySize(*engine, p.sizeOptions);

    webview::windowStateChange = handlers::windowStateChange;
    webview::handleNewWindow = handlers::decideNewWindowPolicy;
    webview::filesDropped = onFilesDropped;

    if (p.injectGlobals) engine->init(hub::server().pageGlobals() + "var VX_GINJECTED = true;");
    if (p.injectClientLibrary) injectClientLibrary();
    if (!p.injectScript.empty()) injectScript();

    if (savedState || !p.center) {
        move(p.x, p.y);
    } else {
        center(true);
    }
    if (p.hidden) hide();
    if (p.maximize) maximize();
    if (p.fullScreen) setFullScreen();
    if (!p.icon.empty()) warnOfIcon(p.icon, setIcon(p.icon));
    if (p.alwaysOnTop) setAlwaysOnTop(true);
    if (p.borderless) setBorderless(true);
    if (p.skipTaskbar) setSkipTaskbar(true);
    engine->navigate(p.url);
    return Outcome::Ended;
}

// A state code, the event it raises and the flag it keeps up to date.
struct StateEvent {
    int code;
    const char *event;
    // Null for events that keep no flag; value is then unused.
    bool *flag;
    bool value;
};

// A new state needs only a row here. WS_CLOSE has none because windowStateChange handles it before
// searching the table.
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

void raiseState(int code) {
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

// Returns true when the url was dealt with here, by opening it outside or by raising an event, and
// false when the policy leaves it to the engine.
bool decideNewWindowPolicy(const std::string &url) {
    switch (windowProps.newWindowPolicy) {
    case NewWindowPolicy::Browser: os::open(url); return true;
    case NewWindowPolicy::Custom: events::dispatch("newWindowRequest", url); return true;
    default: return false;
    }
}

} // namespace handlers

SizeOptions jsonToSizeOptions(const json &input, bool useDefaultSize) {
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
        if (helpers::findMember(input, key)) *field = wholeMember(input, key);
    }
    size.resizable = helpers::boolMember(input, "resizable", true);
    return size;
}

json sizeOptionsToJson(const SizeOptions &size) {
    return {{"width", size.width},       {"height", size.height},       {"minWidth", size.minWidth},
            {"minHeight", size.minHeight}, {"maxWidth", size.maxWidth}, {"maxHeight", size.maxHeight},
            {"resizable", size.resizable}};
}

Outcome init(const json &options, std::function<void(int)> onExit) {
    exitRuntime = std::move(onExit);
    readOptions(options);
    const Outcome created = createWindow();
    if (created != Outcome::Ended) return created;
    gtk_main();
    return Outcome::Ended;
}

bool isSavedStateLoaded() { return savedState; }

webview::gtk_webkit_engine *getEngine() { return nativeWindow; }

GtkWidget *getHandle() { return windowHandle; }

void _close(int exitCode) {
    if (!getEngine()) return;
    onGtkThread([exitCode] {
        if (windowProps.useSavedState) saveWindowProps();
        webview::processExitCode = exitCode;
        // The engine goes with its window: from here on no other thread finds it.
        nativeWindow = nullptr;
        const webview::EnginePtr closing = std::move(ownedEngine);
        // The destroy handler ends the process; nothing below runs unless it returns.
        gtk_widget_destroy(windowHandle);
        windowHandle = nullptr;
    });
}

void show() {
    onGtkThread([] {
        if (gtk_widget_get_visible(windowHandle)) return;
        gtk_widget_show(windowHandle);
        raiseState(webview::WS_SHOW);
    });
}

void hide() {
    onGtkThread([] {
        if (!gtk_widget_get_visible(windowHandle)) return;
        gtk_widget_hide(windowHandle);
        raiseState(webview::WS_HIDE);
    });
}

bool isVisible() {
    return onGtkThread([] { return gtk_widget_get_visible(windowHandle) == TRUE; });
}

void maximize() {
    onGtkThread([] {
        if (!gtk_window_is_maximized(gtkWindow())) gtk_window_maximize(gtkWindow());
    });
}

void unmaximize() {
    onGtkThread([] {
        if (gtk_window_is_maximized(gtkWindow())) gtk_window_unmaximize(gtkWindow());
    });
}

bool isMaximized() {
    return onGtkThread([] { return gtk_window_is_maximized(gtkWindow()) == TRUE; });
}

void minimize() {
    onGtkThread([] { gtk_window_iconify(gtkWindow()); });
}

void unminimize() {
    onGtkThread([] { gtk_window_present(gtkWindow()); });
}

void focus() { unminimize(); }

bool isMinimized() {
    return onGtkThread([] { return isGtkWindowMinimized; });
}

void setFullScreen() {
    onGtkThread([] {
        if (!isGtkWindowFullScreen) gtk_window_fullscreen(gtkWindow());
    });
}

void exitFullScreen() {
    onGtkThread([] {
        if (isGtkWindowFullScreen) gtk_window_unfullscreen(gtkWindow());
    });
}

bool isFullScreen() {
    return onGtkThread([] { return isGtkWindowFullScreen; });
}

void setTitle(const std::string &title) {
    onGtkThread([&title] { gtk_window_set_title(gtkWindow(), title.c_str()); });
}

std::string getTitle() {
    return onGtkThread([] {
        const gchar *title = gtk_window_get_title(gtkWindow());
        return std::string(title ? title : "");
    });
}

void move(int x, int y) {
    onGtkThread([x, y] { gtk_window_move(gtkWindow(), x, y); });
}

void center(bool useConfiguredSize) {
    onGtkThread([useConfiguredSize] {
        const auto [x, y] = getCenterPos(useConfiguredSize);
        move(x, y);
    });
}

void setSize(const SizeOptions &size) {
    onGtkThread([&size] {
        windowProps.sizeOptions = size;
        applySize(*nativeWindow.load(), size);
    });
}

SizeOptions getSize() {
    return onGtkThread([] {
        int width = 0;
        int height = 0;
        gtk_window_get_size(gtkWindow(), &width, &height);
        if (windowProps.useLogicalPixels) {
            const double scale = getScaleFactor();
            width = static_cast<int>(width / scale);
            height = static_cast<int>(height / scale);
        }
        windowProps.sizeOptions.width = width;
        windowProps.sizeOptions.height = height;
        return windowProps.sizeOptions;
    });
}

std::pair<int, int> getPosition() {
    return onGtkThread([] {
        GdkRectangle frame{0, 0, 0, 0};
        if (GdkWindow *native = gtk_widget_get_window(windowHandle)) gdk_window_get_frame_extents(native, &frame);
        return std::make_pair(frame.x, frame.y);
    });
}

std::string setIcon(const std::string &path) {
    const fs::FileReaderResult file = resources::getFile(path);
    if (file.status != errors::VE_ST_OK) return "the app has no such file";
    const std::string &image = file.data;
    return onGtkThread([&image]() -> std::string {
        GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
        const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar *>(image.data()),
                                                     image.size(), nullptr);
        const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
        GdkPixbuf *pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
        if (!pixbuf) return "it is not an image the toolkit can read";
        gtk_window_set_icon(gtkWindow(), pixbuf);
        return "";
    });
}

void setAlwaysOnTop(bool onTop) {
    onGtkThread([onTop] { gtk_window_set_keep_above(gtkWindow(), onTop); });
}

void setBorderless(bool borderless) {
    onGtkThread([borderless] { gtk_window_set_decorated(gtkWindow(), !borderless); });
}

void setSkipTaskbar(bool skip) {
    onGtkThread([skip] { gtk_window_set_skip_taskbar_hint(gtkWindow(), skip); });
}

void beginDrag() {
    onGtkThread([] {
        GdkDevice *pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(windowHandle)));
        int x = 0;
        int y = 0;
        if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(gtkWindow(), 1, x, y, GDK_CURRENT_TIME);
    });
}

bool snapshot(const std::string &path) {
    return onGtkThread([&path] {
        GdkWindow *native = gtk_widget_get_window(windowHandle);
        if (!native) return false;
        // The window's own origin: its offset inside the frame would cut off the content.
        GObjectPtr<GdkPixbuf> image(
            gdk_pixbuf_get_from_window(native, 0, 0, gdk_window_get_width(native), gdk_window_get_height(native)));
        return image && gdk_pixbuf_savev(image.get(), path.c_str(), "png", nullptr, nullptr, nullptr);
    });
}

void print() {
    onGtkThread([] { nativeWindow.load()->print(); });
}

} // namespace window
