#include "lib/libload/libload.h"

#include <dlfcn.h>

namespace libload {

namespace {

struct Loaded {
    void *handle = nullptr;
    std::string error; // why it could not be loaded
};

Loaded load(Library library) {
    const std::string file = fileName(library);
    // Global, like GTK, so the toolkit loaded later binds to this same Xlib.
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle) return {handle, ""};
    const char *why = dlerror();
    return {nullptr, why ? why : "not found"};
}

// Each library is tried once, on its first use, and the outcome kept for the life of the process.
const Loaded &loaded(Library library) {
    switch (library) {
    case Library::X11: {
        static const Loaded x11 = load(Library::X11);
        return x11;
    }
    case Library::Xtst: {
        static const Loaded xtst = load(Library::Xtst);
        return xtst;
    }
    case Library::Xrandr: {
        static const Loaded xrandr = load(Library::Xrandr);
        return xrandr;
    }
    case Library::Png: {
        static const Loaded png = load(Library::Png);
        return png;
    }
    case Library::Curl: break;
    }
    static const Loaded curl = load(Library::Curl);
    return curl;
}

} // namespace

std::string fileName(Library library) {
    switch (library) {
    case Library::X11: return "libX11.so.6";
    case Library::Xtst: return "libXtst.so.6";
    case Library::Xrandr: return "libXrandr.so.2";
    case Library::Png: return "libpng16.so.16";
    case Library::Curl: break;
    }
    return "libcurl.so.4";
}

bool available(Library library) { return loaded(library).handle != nullptr; }

void *resolve(Library library, const char *name) {
    const Loaded &lib = loaded(library);
    if (!lib.handle)
        throw Missing(fileName(library) + " cannot be loaded (" + lib.error + "): install it to use this method");
    void *function = dlsym(lib.handle, name);
    if (!function)
        throw Missing(fileName(library) + " has no " + name + ": install a newer version to use this method");
    return function;
}

} // namespace libload
