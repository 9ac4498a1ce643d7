#pragma once
// Libraries only some methods need, loaded on their first use so that a start without them pays
// nothing. Xlib, XTest, XRandR, libpng and libcurl are each called through their usual headers:
// the functions the runtime uses are defined in this directory and forward to the library's own.

#include <stdexcept>
#include <string>

namespace libload {

enum class Library { X11, Xtst, Xrandr, Png, Curl };

// A library, or a function in it, this machine cannot load. what() names the library's file and
// says what to do, for example "libXtst.so.6 cannot be loaded (...): install it to use this method".
class Missing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The library's file name, such as "libX11.so.6".
std::string fileName(Library library);
// Loads the library on the first call; false when it cannot be loaded. Never throws.
bool available(Library library);
// The function `name` of the library; throws Missing when the library or the function is absent.
void *resolve(Library library, const char *name);

} // namespace libload
