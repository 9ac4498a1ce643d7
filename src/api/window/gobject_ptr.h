#pragma once
// Owns one GObject reference and drops it when it goes out of scope.

#include <memory>

#include <glib-object.h>

namespace window {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

} // namespace window
