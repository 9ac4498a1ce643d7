#pragma once
// The one hand-over of window work to the GTK main thread.

#include <stdexcept>
#include <utility>

#include "api/window/webview.h"
#include "api/window/window.h"

namespace window {

// Runs work on the GTK main thread (at once when already there) and returns its result.
template <typename Work>
auto onGtkThread(Work &&work) {
    webview::gtk_webkit_engine *engine = getEngine();
    if (!engine) throw std::runtime_error("The application window is not open");
    return engine->dispatch_and_wait(std::forward<Work>(work));
}

} // namespace window
