/*
 * Runs a GTK window with a WebKitGTK view inside, taking the WebKit functions from a library
 * loaded at run time instead of linking to it. The constructor starts GTK, prepares the window,
 * fills the api table and creates the view; if a step fails it sets failed and returns early, so
 * failed must be checked before other methods are used. GTK signals reach the rest of the program
 * through the std::function hooks, which may be left empty. Work from other threads enters the GTK
 * thread through dispatch.
 */
#include "api/window/webview.h"

#include <clocale>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#ifdef VEXBLOOM_TSAN
#include <sanitizer/tsan_interface.h>
#endif

#include "api/window/gobject_ptr.h"
#include "base/log.h"
#include "base/process_end.h"
#include "lib/libload/libload.h"

namespace webview {

// Null until loadLibrary succeeds. It stays open afterwards because api points into it and print
// looks up more functions through it.
void *dlib = nullptr;
std::function<void(int)> windowStateChange;
std::function<bool(const std::string &)> handleNewWindow;
std::function<void(const std::vector<std::string> &)> filesDropped;
// Read when the window is destroyed, so it must be set before that.
int processExitCode = 0;

namespace {

// WebKitGTK objects stay opaque: only pointers to them cross this file.
using Obj = void *;

// The functions resolved from the web view library, in lookup order.
struct WebKitApi {
    GtkWidget *(*web_view_new)();
    Obj (*web_view_get_settings)(Obj);
    void (*settings_set_javascript_can_access_clipboard)(Obj, gboolean);
    void (*settings_set_enable_write_console_messages_to_stdout)(Obj, gboolean);
    void (*settings_set_enable_developer_extras)(Obj, gboolean);
    Obj (*web_view_get_inspector)(Obj);
    void (*web_inspector_show)(Obj);
    void (*web_view_set_background_color)(Obj, const GdkRGBA *);
    Obj (*web_view_get_user_content_manager)(Obj);
    void (*user_content_manager_add_script)(Obj, Obj);
    Obj (*user_script_new)(const gchar *, int, int, const gchar *const *, const gchar *const *);
    const gchar *(*settings_get_user_agent)(Obj);
    void (*settings_set_user_agent)(Obj, const gchar *);
    void (*web_view_load_uri)(Obj, const gchar *);
    Obj (*navigation_policy_decision_get_navigation_action)(Obj);
    Obj (*navigation_action_get_request)(Obj);
    const gchar *(*uri_request_get_uri)(Obj);
    void (*policy_decision_ignore)(Obj);
    void (*user_script_unref)(Obj);
};

// Filled through symbols by resolveAll, and all null again after loadLibrary fails.
WebKitApi api{};

// Pairs an exported name with the address of the api member that receives it.
struct Symbol {
    const char *name;
    void **slot;
};

// Lets one loop store into function pointers of differing types by viewing each as a void pointer.
template <typename F> void **slotOf(F &member) { return reinterpret_cast<void **>(&member); }

// Each member of WebKitApi needs a row here. One without a row would stay null, yet resolveAll
// would still report success and the first call through it would crash.
const Symbol symbols[] = {
    {"webkit_web_view_new", slotOf(api.web_view_new)},
    {"webkit_web_view_get_settings", slotOf(api.web_view_get_settings)},
    {"webkit_settings_set_javascript_can_access_clipboard", slotOf(api.settings_set_javascript_can_access_clipboard)},
    {"webkit_settings_set_enable_write_console_messages_to_stdout", slotOf(api.settings_set_enable_write_console_messages_to_stdout)},
    {"webkit_settings_set_enable_developer_extras", slotOf(api.settings_set_enable_developer_extras)},
    {"webkit_web_view_get_inspector", slotOf(api.web_view_get_inspector)},
    {"webkit_web_inspector_show", slotOf(api.web_inspector_show)},
    {"webkit_web_view_set_background_color", slotOf(api.web_view_set_background_color)},
    {"webkit_web_view_get_user_content_manager", slotOf(api.web_view_get_user_content_manager)},
    {"webkit_user_content_manager_add_script", slotOf(api.user_content_manager_add_script)},
    {"webkit_user_script_new", slotOf(api.user_script_new)},
    {"webkit_settings_get_user_agent", slotOf(api.settings_get_user_agent)},
    {"webkit_settings_set_user_agent", slotOf(api.settings_set_user_agent)},
    {"webkit_web_view_load_uri", slotOf(api.web_view_load_uri)},
    {"webkit_navigation_policy_decision_get_navigation_action", slotOf(api.navigation_policy_decision_get_navigation_action)},
    {"webkit_navigation_action_get_request", slotOf(api.navigation_action_get_request)},
    {"webkit_uri_request_get_uri", slotOf(api.uri_request_get_uri)},
    {"webkit_policy_decision_ignore", slotOf(api.policy_decision_ignore)},
    {"webkit_user_script_unref", slotOf(api.user_script_unref)},
};

// Tried in this order; the first that has every function wins.
const char *const libraryNames[] = {"libwebkit2gtk-4.0.so.37", "libwebkit2gtk-4.1.so.0"};

constexpr int newWindowAction = 1;      // WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
constexpr int injectTopFrame = 1;       // WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
constexpr int injectAtDocumentStart = 0; // WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
constexpr int printResponsePrint = 0;    // WEBKIT_PRINT_OPERATION_RESPONSE_PRINT
// X11 window sizes are 16-bit.
constexpr int maxWindowSide = 32767;

// Until the constructor sets it, this equals no running thread's id, so isGtkThread answers false.
std::thread::id gtkThread;

// unique_ptr skips its deleter for null, so a failed dlopen never reaches dlclose.
struct CloseLibrary {
    void operator()(void *handle) const { dlclose(handle); }
};

bool resolveAll(void *handle) {
    bool complete = true;
    for (const Symbol &symbol : symbols) {
        *symbol.slot = dlsym(handle, symbol.name);
        // The loop goes on after a miss, so every slot is overwritten and none keeps an address
        // from a library tried earlier.
        complete = complete && *symbol.slot;
    }
    return complete;
}

// A library that lacks one of the functions is as good as none: each is called unconditionally.
bool loadLibrary() {
    for (const char *name : libraryNames) {
        std::unique_ptr<void, CloseLibrary> handle(dlopen(name, RTLD_LAZY));
        // Leaving the iteration closes a library that opened but was incomplete.
        if (!handle || !resolveAll(handle.get())) continue;
        dlib = handle.release();
        return true;
    }
    // The slots may still hold addresses from a library that has just been closed.
    api = {};
    return false;
}

// Why the last library could not be loaded, as the dynamic loader says.
std::string loadError() {
    // dlerror clears its message once read and returns null if none is pending, hence the fallback
    // text.
    const char *error = dlerror();
    return error ? error : "none of the known library names resolved every function";
}

// The SOURCE operator replaces the pixels, alpha included; with the default OVER, painting a fully
// transparent colour would change nothing. Returning FALSE lets GTK go on to draw the children.
gboolean onDraw(GtkWidget *, cairo_t *cr, gpointer) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    return FALSE;
}

// Destroying the window ends the whole process.
void onDestroy(GtkWidget *, gpointer) { base::endProcess(processExitCode); }

// TRUE stops GTK from destroying the window by itself. The close request goes to the hook, and
// with no hook set it has no effect.
gboolean onDeleteEvent(GtkWidget *, GdkEvent *, gpointer) {
    if (windowStateChange) windowStateChange(WS_CLOSE);
    return TRUE;
}

// Reduces an event to one code, although several flags may change at once. The order of the tests
// is the priority: an event that changes both fullscreen and focus gives WS_FULLSCREEN or
// WS_UNFULLSCREEN. Leaving the maximized state has no code of its own and ends as WS_OTHER.
int stateCode(const GdkEventWindowState *event) {
    const auto changed = event->changed_mask;
    const auto now = event->new_window_state;
    if (changed & GDK_WINDOW_STATE_FULLSCREEN) return (now & GDK_WINDOW_STATE_FULLSCREEN) ? WS_FULLSCREEN : WS_UNFULLSCREEN;
    if (changed & GDK_WINDOW_STATE_ICONIFIED) return (now & GDK_WINDOW_STATE_ICONIFIED) ? WS_MINIMIZE : WS_RESTORE;
    if (changed & GDK_WINDOW_STATE_FOCUSED) return (now & GDK_WINDOW_STATE_FOCUSED) ? WS_FOCUS : WS_BLUR;
    if ((changed & GDK_WINDOW_STATE_MAXIMIZED) && (now & GDK_WINDOW_STATE_MAXIMIZED)) return WS_MAXIMIZE;
    return WS_OTHER;
}

gboolean onWindowState(GtkWidget *, GdkEventWindowState *event, gpointer) {
    if (windowStateChange) windowStateChange(stateCode(event));
    return FALSE;
}

// FALSE leaves the decision to WebKit's default handling. Only a new-window request that the hook
// claims by returning true is ignored and reported as handled.
gboolean onDecidePolicy(GtkWidget *, Obj decision, int type, gpointer) {
    if (type != newWindowAction) return FALSE;
    Obj action = api.navigation_policy_decision_get_navigation_action(decision);
    const gchar *uri = api.uri_request_get_uri(api.navigation_action_get_request(action));
    if (!uri || !handleNewWindow || !handleNewWindow(uri)) return FALSE;
    api.policy_decision_ignore(decision);
    return TRUE;
}

gboolean acceptDrag(GtkWidget *, GdkDragContext *, gint, gint, guint, gpointer) { return TRUE; }

// Collects the local paths from a dropped URI list. The hook is called even when no path was
// found, so it must cope with an empty list.
void onDragDataReceived(GtkWidget *, GdkDragContext *, gint, gint, GtkSelectionData *data, guint, guint, gpointer) {
    std::vector<std::string> paths;
    if (data && gtk_selection_data_get_length(data) > 0) {
        const std::unique_ptr<gchar *, decltype(&g_strfreev)> uris(gtk_selection_data_get_uris(data), &g_strfreev);
        for (gchar **uri = uris.get(); uri && *uri; ++uri) {
            const std::unique_ptr<gchar, decltype(&g_free)> file(g_filename_from_uri(*uri, nullptr, nullptr), &g_free);
            if (file) paths.emplace_back(file.get());
        }
    }
    if (filesDropped) filesDropped(paths);
}

void makeTransparent(GtkWidget *window) {
    GdkVisual *visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
    // A screen without an alpha visual leaves the window opaque.
    if (!visual) return;
    gtk_widget_set_app_paintable(window, TRUE);
    // GTK fixes the visual when the window is realized, so this has to happen before the
    // constructor shows it.
    gtk_widget_set_visual(window, visual);
    g_signal_connect(window, "draw", G_CALLBACK(onDraw), nullptr);
}

// Uses the theme's background so the view matches the desktop before a page paints, and white if
// the theme does not define that colour.
GdkRGBA backgroundColor(GtkWidget *window, bool transparent) {
    if (transparent) return {0, 0, 0, 0};
    GdkRGBA color{1, 1, 1, 1};
    GdkRGBA themed;
    if (gtk_style_context_lookup_color(gtk_widget_get_style_context(window), "theme_bg_color", &themed)) color = themed;
    return color;
}

void enableFileDrops(GtkWidget *view) {
    static GtkTargetEntry uriList = {const_cast<gchar *>("text/uri-list"), 0, 0};
    const auto defaults = static_cast<GtkDestDefaults>(GTK_DEST_DEFAULT_MOTION | GTK_DEST_DEFAULT_HIGHLIGHT | GTK_DEST_DEFAULT_DROP);
    gtk_drag_dest_set(view, defaults, &uriList, 1, GDK_ACTION_COPY);
    g_signal_connect(view, "drag-motion", G_CALLBACK(acceptDrag), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(acceptDrag), nullptr);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(onDragDataReceived), nullptr);
}

// Limits a length to the range -1 to 32767, where -1 means not given: -5 becomes -1, 800 stays,
// 40000 becomes 32767.
int side(int value) { return value < -1 ? -1 : (value > maxWindowSide ? maxWindowSide : value); }

// GLib passes dispatched work to the GTK thread under a lock of its own, which ThreadSanitizer
// cannot see in an uninstrumented GLib: a TSan build marks the hand-over for it at both ends.
void handOverWork([[maybe_unused]] gpointer work) {
#ifdef VEXBLOOM_TSAN
    __tsan_release(work);
#endif
}

void takeOverWork([[maybe_unused]] gpointer work) {
#ifdef VEXBLOOM_TSAN
    __tsan_acquire(work);
#endif
}

// Returning G_SOURCE_REMOVE makes this a single run, after which GLib calls freeWork.
gboolean runOnce(gpointer data) {
    takeOverWork(data);
    (*static_cast<std::function<void()> *>(data))();
    return G_SOURCE_REMOVE;
}

void releaseOperation(gpointer operation, gpointer) { g_object_unref(operation); }

// Also marks the take-over, since GLib can drop a source that never ran and then this is the first
// access to the work.
void freeWork(gpointer data) {
    takeOverWork(data);
    delete static_cast<std::function<void()> *>(data);
}

} // namespace

bool isGtkThread() { return std::this_thread::get_id() == gtkThread; }

gtk_webkit_engine::gtk_webkit_engine(bool debug, bool openInspector, GtkWidget *parentWindow, bool transparent,
                                     const std::string &, bool enableDragDrop)
    : window(parentWindow) {
    std::setlocale(LC_ALL, "");
    // Without Xlib the toolkit cannot load either, which gtk_init_check reports below.
    if (libload::available(libload::Library::X11)) XInitThreads();
    // Set ahead of the early returns, so that DeleteOnGtkThread still recognizes this thread after
    // a failed start.
    gtkThread = std::this_thread::get_id();
    // Without a display no toolkit call can work; report it like a missing web view.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char *display = std::getenv("DISPLAY");
        const std::string name = display && *display ? display : "(DISPLAY is not set)";
        debug::log(debug::LogType::Error, "GTK could not open the display " + name);
        failed = Failure::NoDisplay;
        return;
    }
    // A window passed in by the caller is used as it is; otherwise a new one is made.
    if (!window) window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (transparent) makeTransparent(window);
    g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), nullptr);
    g_signal_connect(window, "delete-event", G_CALLBACK(onDeleteEvent), nullptr);
    g_signal_connect(window, "window-state-event", G_CALLBACK(onWindowState), nullptr);

    if (!loadLibrary()) {
        debug::log(debug::LogType::Error, "No WebKitGTK library could be loaded: " + loadError());
        failed = Failure::NoWebView;
        return;
    }
    webview = api.web_view_new();
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), webview, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_grab_focus(webview);

    Obj settings = api.web_view_get_settings(webview);
    api.settings_set_javascript_can_access_clipboard(settings, TRUE);
    if (debug) {
        api.settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
        api.settings_set_enable_developer_extras(settings, TRUE);
        // Reached only in debug mode, because the inspector needs the developer extras enabled
        // above.
        if (openInspector) api.web_inspector_show(api.web_view_get_inspector(webview));
    }
    const GdkRGBA background = backgroundColor(window, transparent);
    api.web_view_set_background_color(webview, &background);
    gtk_widget_show_all(window);

    g_signal_connect(webview, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
    if (enableDragDrop) enableFileDrops(webview);
}

// The script runs in the top frame before the page's own scripts, on pages loaded after this call,
// so it belongs before navigate. The null lists mean no URL is filtered out.
void gtk_webkit_engine::init(const std::string &script) {
    Obj userScript = api.user_script_new(script.c_str(), injectTopFrame, injectAtDocumentStart, nullptr, nullptr);
    api.user_content_manager_add_script(api.web_view_get_user_content_manager(webview), userScript);
    // The content manager holds its own reference, so the one from user_script_new is dropped
    // here.
    api.user_script_unref(userScript);
}

// Applies the limits, then whether the user may resize, then the size. -1 means not given; if no
// limit is given, hints set earlier stay in force.
void gtk_webkit_engine::set_size(int width, int height, int minWidth, int minHeight, int maxWidth, int maxHeight, bool resizable) {
    GtkWindow *gtkWindow = GTK_WINDOW(window);
    const bool hasMin = minWidth != -1 || minHeight != -1;
    const bool hasMax = maxWidth != -1 || maxHeight != -1;
    GdkGeometry hints{};
    hints.min_width = side(minWidth);
    hints.min_height = side(minHeight);
    hints.max_width = side(maxWidth);
    hints.max_height = side(maxHeight);
    if (hasMin) {
        // The mask tells GTK which hints count, so the maximum fields are ignored when just a
        // minimum is given.
        const int mask = GDK_HINT_MIN_SIZE | (hasMax ? GDK_HINT_MAX_SIZE : 0);
        gtk_window_set_geometry_hints(gtkWindow, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    } else if (hasMax) {
        gtk_window_set_geometry_hints(gtkWindow, nullptr, &hints, GDK_HINT_MAX_SIZE);
    }
    gtk_window_set_resizable(gtkWindow, resizable);
    if (width == -1 && height == -1) return;
    // GTK sizes a window that cannot be resized by its size request, so gtk_window_resize would
    // not have the wanted effect.
    if (!resizable) {
        gtk_widget_set_size_request(window, side(width), side(height));
        return;
    }
    // A side that is not given keeps its current length.
    int currentWidth = 0;
    int currentHeight = 0;
    gtk_window_get_size(gtkWindow, &currentWidth, &currentHeight);
    // With a current size of 640 by 480, a width of 800 and a height of -1 give 800 by 480.
    gtk_window_resize(gtkWindow, width > 0 ? side(width) : currentWidth, height > 0 ? side(height) : currentHeight);
}

void gtk_webkit_engine::navigate(const std::string &url) { api.web_view_load_uri(webview, url.c_str()); }

std::string gtk_webkit_engine::getUserAgent() {
    const gchar *agent = api.settings_get_user_agent(api.web_view_get_settings(webview));
    return agent ? agent : "";
}

void gtk_webkit_engine::setUserAgent(const std::string &userAgent) {
    api.settings_set_user_agent(api.web_view_get_settings(webview), userAgent.c_str());
}

// The two print functions are looked up at each call and kept out of symbols, so a library without
// them still loads and printing merely does nothing.
void gtk_webkit_engine::print() {
    using NewOperation = Obj (*)(Obj);
    using RunDialog = int (*)(Obj, GtkWindow *);
    auto newOperation = reinterpret_cast<NewOperation>(dlsym(dlib, "webkit_print_operation_new"));
    auto runDialog = reinterpret_cast<RunDialog>(dlsym(dlib, "webkit_print_operation_run_dialog"));
    if (!newOperation || !runDialog) return;
    window::GObjectPtr<void> operation(newOperation(webview));
    // Any other response, such as cancel, returns here and the smart pointer drops the operation.
    if (runDialog(operation.get(), GTK_WINDOW(window)) != printResponsePrint) return;
    // Printing goes on after the dialog closes: the reference passes to the "finished" handler.
    Obj printing = operation.release();
    g_signal_connect(printing, "finished", G_CALLBACK(releaseOperation), nullptr);
}

// Queues the work and returns without waiting for it. An empty function is rejected here, where
// the caller can catch it, rather than inside the main loop.
void gtk_webkit_engine::dispatch(std::function<void()> work) {
    if (!work) throw std::bad_function_call();
    auto heapWork = std::make_unique<std::function<void()>>(std::move(work));
    // Must precede g_idle_add_full, since the GTK thread may run the work before that call
    // returns.
    handOverWork(heapWork.get());
    // The main loop owns the work from here and frees it with freeWork once it has run.
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, runOnce, heapWork.release(), freeWork);
}

// GTK objects may be touched only on the GTK thread, so a release elsewhere is queued. The engine
// then lives until the main loop reaches the work. GLib owns the queued function, so deleting the
// engine from inside it does not destroy the running code's own storage.
void DeleteOnGtkThread::operator()(gtk_webkit_engine *engine) const {
    if (isGtkThread()) {
        delete engine;
        return;
    }
    engine->dispatch([engine] { delete engine; });
}

} // namespace webview
