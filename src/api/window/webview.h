#pragma once
// The GTK window with its WebKitGTK web view; WebKitGTK is loaded at run time, never linked.

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace webview {

// Window state codes handed to windowStateChange.
enum WindowState {
    WS_CLOSE = 0, WS_FOCUS = 1, WS_BLUR = 2, WS_FULLSCREEN = 3, WS_UNFULLSCREEN = 4,
    WS_MINIMIZE = 5, WS_RESTORE = 6, WS_SHOW = 7, WS_HIDE = 8, WS_MAXIMIZE = 9, WS_OTHER = 100,
};

// The loaded web view library; stays open for the life of the process.
extern void *dlib;
extern std::function<void(int)> windowStateChange;
extern std::function<bool(const std::string &)> handleNewWindow;
extern std::function<void(const std::vector<std::string> &)> filesDropped;
// The exit status of the process when the window is destroyed.
extern int processExitCode;

// True on the thread that built the engine and runs the GTK main loop.
bool isGtkThread();

class gtk_webkit_engine {
public:
    gtk_webkit_engine(bool debug, bool openInspector, GtkWidget *parentWindow, bool transparent,
                      const std::string &webviewArgs, bool enableDragDrop);

    // A user script run at the start of every top-frame document, in the order added.
    void init(const std::string &script);
    // Device pixels; -1 means not given.
    void set_size(int width, int height, int minWidth, int minHeight, int maxWidth, int maxHeight, bool resizable);
    void navigate(const std::string &url);
    std::string getUserAgent();
    void setUserAgent(const std::string &userAgent);
    // Opens the web view's modal print dialog with the window as parent.
    void print();

    // Queues work for the GTK main thread and returns at once.
    void dispatch(std::function<void()> work);

    // Runs work on the GTK main thread and hands back its result or its exception.
    template <typename Work>
    std::invoke_result_t<Work &> dispatch_and_wait(Work &&work) {
        using Result = std::invoke_result_t<Work &>;
        if (isGtkThread()) return work();
        std::packaged_task<Result()> task(std::forward<Work>(work));
        std::future<Result> done = task.get_future();
        dispatch([&task] { task(); });
        return done.get();
    }

    // Why no window could be made; None once it was.
    enum class Failure { None, NoDisplay, NoWebView };
    Failure failed = Failure::None;
    GtkWidget *window = nullptr;
    GtkWidget *webview = nullptr;
};

// Deletes the engine on the GTK main thread, the one thread that may touch its widgets: at once
// when already there, else queued, so that a holder going away never waits for the main loop.
struct DeleteOnGtkThread {
    void operator()(gtk_webkit_engine *engine) const;
};

using EnginePtr = std::unique_ptr<gtk_webkit_engine, DeleteOnGtkThread>;

} // namespace webview
