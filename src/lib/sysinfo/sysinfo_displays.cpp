// Screens of the X server, through a connection of our own that lives for one query.
#include "lib/sysinfo/sysinfo.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <memory>

namespace sysinfo {

namespace {

using DisplayConnection = std::unique_ptr<::Display, decltype(&XCloseDisplay)>;

// The extension has to be found before its version is asked for. The minor number matters just for
// major version 1; a higher major passes.
bool hasRandr(::Display *connection, int minor) {
    int eventBase = 0, errorBase = 0, major = 0, minorFound = 0;
    if (!XRRQueryExtension(connection, &eventBase, &errorBase)) return false;
    if (!XRRQueryVersion(connection, &major, &minorFound)) return false;
    return major > 1 || (major == 1 && minorFound >= minor);
}

// The pixel clock divided by the pixels of a full frame, blanking included: 148500000 / (2200 *
// 1125) is 60 Hz. Multiplying as doubles avoids integer overflow, and a mode without totals gives
// 0.
double modeRate(const XRRModeInfo &mode) {
    const double dots = static_cast<double>(mode.hTotal) * mode.vTotal;
    return dots > 0 ? static_cast<double>(mode.dotClock) / dots : 0;
}

// With the release function as a template argument the deleter holds no state, so these pointers
// stay as small as raw ones. unique_ptr doesn't call it for null.
template <typename T, void (*Free)(T *)>
struct XrrFree {
    void operator()(T *record) const { Free(record); }
};
using ScreenResources = std::unique_ptr<XRRScreenResources, XrrFree<XRRScreenResources, XRRFreeScreenResources>>;
using OutputInfo = std::unique_ptr<XRROutputInfo, XrrFree<XRROutputInfo, XRRFreeOutputInfo>>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, XrrFree<XRRCrtcInfo, XRRFreeCrtcInfo>>;
using ScreenConfiguration =
    std::unique_ptr<XRRScreenConfiguration, XrrFree<XRRScreenConfiguration, XRRFreeScreenConfigInfo>>;

// Gives 0 when no primary output is set, its details can't be fetched or it drives no CRTC; the
// caller then considers the CRTCs in turn.
RRCrtc primaryCrtc(::Display *connection, Window root, XRRScreenResources *resources) {
    const RROutput output = XRRGetOutputPrimary(connection, root);
    if (!output) return 0;
    const OutputInfo info(XRRGetOutputInfo(connection, resources, output));
    return info ? info->crtc : 0;
}

// The rate of the mode a CRTC shows; 0 when it shows none.
double crtcModeRate(::Display *connection, XRRScreenResources *resources, RRCrtc id) {
    const CrtcInfo crtc(XRRGetCrtcInfo(connection, resources, id));
    if (!crtc || !crtc->mode) return 0;
    // The CRTC names its mode by id alone; the timings are in the table of the screen resources.
    for (int m = 0; m < resources->nmode; ++m) {
        if (resources->modes[m].id == crtc->mode) return modeRate(resources->modes[m]);
    }
    return 0;
}

// The exact rate of the mode on the primary output's CRTC, or on the first CRTC showing a mode.
double crtcRate(::Display *connection, Window root) {
    // XRRGetOutputPrimary and XRRGetScreenResourcesCurrent need RandR 1.3. The latter returns what
    // the server already knows instead of probing the outputs, which can be slow.
    if (!hasRandr(connection, 3)) return 0;
    const ScreenResources resources(XRRGetScreenResourcesCurrent(connection, root));
    if (!resources) return 0;
    const RRCrtc primary = primaryCrtc(connection, root, resources.get());
    double rate = 0;
    for (int i = 0; i < resources->ncrtc && rate == 0; ++i) {
        // With a primary CRTC the others are skipped, so a rate of 0 there ends in 0 and leaves
        // the caller to its fallback. Without one, the loop stops at the first CRTC that has a
        // rate.
        if (primary && resources->crtcs[i] != primary) continue;
        rate = crtcModeRate(connection, resources.get(), resources->crtcs[i]);
    }
    return rate;
}

// The whole-hertz rate of the screen's current configuration, for servers without CRTC support.
double configRate(::Display *connection, Window root) {
    if (!hasRandr(connection, 0)) return 0;
    const ScreenConfiguration config(XRRGetScreenInfo(connection, root));
    if (!config) return 0;
    return XRRConfigCurrentRate(config.get());
}

} // namespace

std::vector<Display> displays() {
    // Xlib's type is written ::Display, because plain Display here is the result struct of this
    // namespace. A failed open leaves the pointer null, and nothing is closed.
    DisplayConnection connection(XOpenDisplay(nullptr), &XCloseDisplay);
    if (!connection) return {};
    std::vector<Display> screens;
    for (int i = 0; i < ScreenCount(connection.get()); ++i) {
        ::Display *x = connection.get();
        const Window root = RootWindow(x, i);
        Display screen;
        screen.width = static_cast<uint32_t>(DisplayWidth(x, i));
        screen.height = static_cast<uint32_t>(DisplayHeight(x, i));
        const int widthMillimetres = DisplayWidthMM(x, i);
        // An inch is 25.4 mm, so 1920 pixels over 508 mm are 96 dpi. A server that reports no
        // physical width leaves the value at 0.
        if (widthMillimetres > 0) screen.dpi = static_cast<uint32_t>(std::lround(screen.width * 25.4 / widthMillimetres));
        screen.bpp = static_cast<uint32_t>(DefaultDepth(x, i));
        screen.refreshRate = crtcRate(x, root);
        // 0 means that no CRTC rate could be found, so the older whole-screen query is tried; if
        // that fails as well, the rate stays 0.
        if (screen.refreshRate == 0) screen.refreshRate = configRate(x, root);
        screens.push_back(screen);
    }
    return screens;
}

} // namespace sysinfo
