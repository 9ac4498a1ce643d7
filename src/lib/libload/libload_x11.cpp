// Xlib, XTest and XRandR, with the real prototype of each function the runtime calls. The first
// call resolves the function; without its library it throws libload::Missing.
#include "lib/libload/libload.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

// Hidden, so that the toolkit's own calls into Xlib never come back through here.
#define VEXBLOOM_X(library, ret, name, params, args)                                                                   \
    extern "C" __attribute__((visibility("hidden"))) ret name params {                                                 \
        static const auto real =                                                                                       \
            reinterpret_cast<decltype(&(name))>(libload::resolve(libload::Library::library, #name));                   \
        return real args;                                                                                              \
    }

VEXBLOOM_X(X11, int, XChangeProperty,
           (Display *display, Window w, Atom property, Atom type, int format, int mode, const unsigned char *data,
            int nelements),
           (display, w, property, type, format, mode, data, nelements))
VEXBLOOM_X(X11, int, XCloseDisplay, (Display *display), (display))
VEXBLOOM_X(X11, int, XConvertSelection,
           (Display *display, Atom selection, Atom target, Atom property, Window requestor, Time time),
           (display, selection, target, property, requestor, time))
VEXBLOOM_X(X11, Window, XCreateSimpleWindow,
           (Display *display, Window parent, int x, int y, unsigned int width, unsigned int height,
            unsigned int border_width, unsigned long border, unsigned long background),
           (display, parent, x, y, width, height, border_width, border, background))
VEXBLOOM_X(X11, int, XDeleteProperty, (Display *display, Window w, Atom property), (display, w, property))
VEXBLOOM_X(X11, int, XDisplayKeycodes, (Display *display, int *min_keycodes_return, int *max_keycodes_return),
           (display, min_keycodes_return, max_keycodes_return))
VEXBLOOM_X(X11, long, XExtendedMaxRequestSize, (Display *display), (display))
VEXBLOOM_X(X11, int, XFlush, (Display *display), (display))
VEXBLOOM_X(X11, int, XFree, (void *data), (data))
VEXBLOOM_X(X11, Window, XGetSelectionOwner, (Display *display, Atom selection), (display, selection))
VEXBLOOM_X(X11, int, XGetWindowProperty,
           (Display *display, Window w, Atom property, long long_offset, long long_length, Bool remove, Atom req_type,
            Atom *actual_type_return, int *actual_format_return, unsigned long *nitems_return,
            unsigned long *bytes_after_return, unsigned char **prop_return),
           (display, w, property, long_offset, long_length, remove, req_type, actual_type_return, actual_format_return,
            nitems_return, bytes_after_return, prop_return))
VEXBLOOM_X(X11, int, XGrabPointer,
           (Display *display, Window grab_window, Bool owner_events, unsigned int event_mask, int pointer_mode,
            int keyboard_mode, Window confine_to, Cursor cursor, Time time),
           (display, grab_window, owner_events, event_mask, pointer_mode, keyboard_mode, confine_to, cursor, time))
VEXBLOOM_X(X11, Status, XInitThreads, (), ())
VEXBLOOM_X(X11, Atom, XInternAtom, (Display *display, const char *atom_name, Bool only_if_exists),
           (display, atom_name, only_if_exists))
VEXBLOOM_X(X11, long, XMaxRequestSize, (Display *display), (display))
VEXBLOOM_X(X11, int, XNextEvent, (Display *display, XEvent *event_return), (display, event_return))
VEXBLOOM_X(X11, Display *, XOpenDisplay, (const char *display_name), (display_name))
VEXBLOOM_X(X11, int, XPending, (Display *display), (display))
VEXBLOOM_X(X11, Bool, XQueryPointer,
           (Display *display, Window w, Window *root_return, Window *child_return, int *root_x_return,
            int *root_y_return, int *win_x_return, int *win_y_return, unsigned int *mask_return),
           (display, w, root_return, child_return, root_x_return, root_y_return, win_x_return, win_y_return,
            mask_return))
VEXBLOOM_X(X11, int, XSelectInput, (Display *display, Window w, long event_mask), (display, w, event_mask))
VEXBLOOM_X(X11, Status, XSendEvent, (Display *display, Window w, Bool propagate, long event_mask, XEvent *event_send),
           (display, w, propagate, event_mask, event_send))
VEXBLOOM_X(X11, XErrorHandler, XSetErrorHandler, (XErrorHandler handler), (handler))
VEXBLOOM_X(X11, int, XSetSelectionOwner, (Display *display, Atom selection, Window owner, Time time),
           (display, selection, owner, time))
VEXBLOOM_X(X11, int, XSync, (Display *display, Bool discard), (display, discard))
VEXBLOOM_X(X11, int, XUngrabPointer, (Display *display, Time time), (display, time))
VEXBLOOM_X(X11, int, XWarpPointer,
           (Display *display, Window src_w, Window dest_w, int src_x, int src_y, unsigned int src_width,
            unsigned int src_height, int dest_x, int dest_y),
           (display, src_w, dest_w, src_x, src_y, src_width, src_height, dest_x, dest_y))

VEXBLOOM_X(Xtst, int, XTestFakeKeyEvent, (Display *dpy, unsigned int keycode, Bool is_press, unsigned long delay),
           (dpy, keycode, is_press, delay))
VEXBLOOM_X(Xtst, Bool, XTestQueryExtension,
           (Display *dpy, int *event_basep, int *error_basep, int *majorp, int *minorp),
           (dpy, event_basep, error_basep, majorp, minorp))

VEXBLOOM_X(Xrandr, short, XRRConfigCurrentRate, (XRRScreenConfiguration *config), (config))
VEXBLOOM_X(Xrandr, void, XRRFreeCrtcInfo, (XRRCrtcInfo *crtcInfo), (crtcInfo))
VEXBLOOM_X(Xrandr, void, XRRFreeOutputInfo, (XRROutputInfo *outputInfo), (outputInfo))
VEXBLOOM_X(Xrandr, void, XRRFreeScreenConfigInfo, (XRRScreenConfiguration *config), (config))
VEXBLOOM_X(Xrandr, void, XRRFreeScreenResources, (XRRScreenResources *resources), (resources))
VEXBLOOM_X(Xrandr, XRRCrtcInfo *, XRRGetCrtcInfo, (Display *dpy, XRRScreenResources *resources, RRCrtc crtc),
           (dpy, resources, crtc))
VEXBLOOM_X(Xrandr, XRROutputInfo *, XRRGetOutputInfo, (Display *dpy, XRRScreenResources *resources, RROutput output),
           (dpy, resources, output))
VEXBLOOM_X(Xrandr, RROutput, XRRGetOutputPrimary, (Display *dpy, Window window), (dpy, window))
VEXBLOOM_X(Xrandr, XRRScreenConfiguration *, XRRGetScreenInfo, (Display *dpy, Window window), (dpy, window))
VEXBLOOM_X(Xrandr, XRRScreenResources *, XRRGetScreenResourcesCurrent, (Display *dpy, Window window), (dpy, window))
VEXBLOOM_X(Xrandr, Bool, XRRQueryExtension, (Display *dpy, int *event_base_return, int *error_base_return),
           (dpy, event_base_return, error_base_return))
VEXBLOOM_X(Xrandr, Status, XRRQueryVersion, (Display *dpy, int *major_version_return, int *minor_version_return),
           (dpy, major_version_return, minor_version_return))

#undef VEXBLOOM_X
