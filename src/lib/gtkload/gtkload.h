#pragma once
// The GTK library family (GTK, GLib, GIO) is loaded on first use; see gtkload.cpp.

namespace gtkload {

// Whether the library could be loaded, so that its functions can be called.
bool available();

} // namespace gtkload
