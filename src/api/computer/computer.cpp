#include "api/computer/computer.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "api/os/os.h"
#include "api/window/window.h"
#include "api/window/window_thread.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/helpers.h"
#include "lib/libload/libload.h"
#include "lib/sysinfo/sysinfo.h"

// Last: Xlib's macros (None, True, Status...) would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace computer {

namespace {

using DisplayConnection = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// A private connection to the default display, closed when it goes out of scope.
DisplayConnection openDisplay() { return DisplayConnection(XOpenDisplay(nullptr), &XCloseDisplay); }

// Outside window mode the toolkit has no display open: ask the X server over our own connection.
MousePosition queryPointer() {
    DisplayConnection display = openDisplay();
    if (!display) return {};
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    unsigned int buttons = 0;
    if (!XQueryPointer(display.get(), DefaultRootWindow(display.get()), &root, &child, &rootX, &rootY, &windowX,
                       &windowY, &buttons)) {
        return {};
    }
    return {rootX, rootY};
}

// Runs on the GTK main thread.
bool grabPointer(bool grabbing) {
    GtkWidget *handle = window::getHandle();
    GdkWindow *native = handle ? gtk_widget_get_window(handle) : nullptr;
    if (!native || !GDK_IS_X11_WINDOW(native)) return false;
    GdkDisplay *gdkDisplay = gtk_widget_get_display(handle);
    Display *display = gdk_x11_display_get_xdisplay(gdkDisplay);
    const Window xid = gdk_x11_window_get_xid(native);
    // An X error on the toolkit's connection would otherwise end the process.
    gdk_x11_display_error_trap_push(gdkDisplay);
    bool grabbed = true;
    if (grabbing) {
        grabbed = XGrabPointer(display, xid, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                               GrabModeAsync, GrabModeAsync, xid, None, CurrentTime) == GrabSuccess;
    } else {
        XUngrabPointer(display, CurrentTime);
    }
    return gdk_x11_display_error_trap_pop(gdkDisplay) == 0 && grabbed;
}

bool isWayland() { return os::getEnv("XDG_SESSION_TYPE") == "wayland"; }

} // namespace

// Maps the architecture to the short names given to callers, for example "ia32" for X86. A value
// without a name of its own ends at "unknown".
std::string getArch() {
    switch (sysinfo::architecture()) {
    case sysinfo::Architecture::X64: return "x64";
    case sysinfo::Architecture::Arm: return "arm";
    case sysinfo::Architecture::Itanium: return "itanium";
    case sysinfo::Architecture::X86: return "ia32";
    case sysinfo::Architecture::Unknown: break;
    }
    return "unknown";
}

// The first file that can be read wins, so the order of the paths matters. Its trailing
// whitespace, such as the final line feed, is trimmed; with neither file readable the result is
// "".
std::string getMachineId() {
    for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        fs::FileReaderResult file = fs::readFile(path);
        if (file.status == errors::VE_ST_OK) return helpers::trimRight(file.data);
    }
    return "";
}

MousePosition getMousePosition() {
    if (!window::getEngine()) return queryPointer();
    return window::onGtkThread([] {
        MousePosition position;
        GdkDisplay *display = gdk_display_get_default();
        GdkDevice *pointer = display ? gdk_seat_get_pointer(gdk_display_get_default_seat(display)) : nullptr;
        if (pointer) gdk_device_get_position(pointer, nullptr, &position.x, &position.y);
        return position;
    });
}

bool setMousePosition(int x, int y) {
    if (isWayland()) return false;
    DisplayConnection display = openDisplay();
    if (!display) return false;
    XWarpPointer(display.get(), None, DefaultRootWindow(display.get()), 0, 0, 0, 0, x, y);
    XSync(display.get(), False);
    return true;
}

bool setMouseGrabbing(bool grabbing) {
    if (isWayland()) return false;
    if (!window::getEngine()) return false;
    return window::onGtkThread([grabbing] { return grabPointer(grabbing); });
}

bool sendKey(unsigned int keyCode, SendKeyState state) {
    if (isWayland()) return false;
    DisplayConnection display = openDisplay();
    if (!display) return false;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display.get(), &eventBase, &errorBase, &major, &minor)) return false;
    // A key code outside the server's range is a protocol error, which Xlib answers by ending the process.
    int minKeyCode = 0, maxKeyCode = 0;
    XDisplayKeycodes(display.get(), &minKeyCode, &maxKeyCode);
    if (keyCode < static_cast<unsigned int>(minKeyCode) || keyCode > static_cast<unsigned int>(maxKeyCode)) {
        return false;
    }
    if (state != up) XTestFakeKeyEvent(display.get(), keyCode, True, CurrentTime);
    if (state != down) XTestFakeKeyEvent(display.get(), keyCode, False, CurrentTime);
    XSync(display.get(), False);
    return true;
}

} // namespace computer

namespace computer::controllers {

namespace {

nlohmann::json success(const nlohmann::json &returnValue) { return {{"success", true}, {"returnValue", returnValue}}; }

nlohmann::json done() { return {{"success", true}}; }

// An input action's answer: `code` when it cannot be done, naming the library that is missing when
// that is why.
template <typename Action>
nlohmann::json inputResult(errors::StatusCode code, Action action) {
    try {
        if (!action()) return errors::makeErrorOutput(code);
    } catch (const libload::Missing &missing) {
        return errors::makeErrorOutputBecause(code, missing.what());
    }
    return done();
}

// A member's JSON number as an int within [low, high]: fractions are cut off and larger values
// stop at the bounds.
int clampedInt(const nlohmann::json &input, const std::string &name, int low, int high) {
    return static_cast<int>(std::clamp<int64_t>(helpers::integerMember(input, name), low, high));
}

// X coordinates travel as 16-bit numbers; outside that range they would wrap around.
int coordinate(const nlohmann::json &input, const std::string &name) {
    return clampedInt(input, name, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
}

std::string kernelVariant(sysinfo::KernelKind kind) {
    switch (kind) {
    case sysinfo::KernelKind::WindowsNt: return "Windows NT";
    case sysinfo::KernelKind::Linux: return "Linux";
    case sysinfo::KernelKind::Darwin: return "Darwin";
    case sysinfo::KernelKind::Unknown: break;
    }
    return "Unknown";
}

// One object per item, each with its position in the list as "id".
template <typename Item, typename ToJson>
nlohmann::json numbered(const std::vector<Item> &items, ToJson toJson) {
    // Starts as an array so that an empty list is answered as [] and not as null.
    nlohmann::json list = nlohmann::json::array();
    for (const Item &item : items) {
        nlohmann::json entry = toJson(item);
        // Taken before the entry is added, so the ids run 0, 1, 2 and so on.
        entry["id"] = list.size();
        list.push_back(std::move(entry));
    }
    return list;
}

std::string macAddress(const unsigned char *bytes) {
    // Six pairs of hex digits, five colons and the closing NUL make 18 characters. The caller must
    // make sure that six address bytes are there.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                  bytes[5]);
    return text;
}

// The text form of an IPv4 or IPv6 address; "" for other families.
std::string ipAddress(const sockaddr *address) {
    // Large enough for the longest IPv6 text and so for IPv4 too. The zero fill is what makes the
    // result "" when neither branch runs.
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, text, sizeof text);
    }
    return text;
}

} // namespace

nlohmann::json getMemoryInfo(const nlohmann::json &) {
    const sysinfo::Memory memory = sysinfo::memory();
    return success({
        {"physical", {{"total", memory.physicalTotal}, {"available", memory.physicalAvailable}}},
        {"virtual", {{"total", memory.virtualTotal}, {"available", memory.virtualAvailable}}},
    });
}

// The qualified name is needed here and in the controllers below: a plain getArch would find the
// controller itself, which hides the function of the outer namespace.
nlohmann::json getArch(const nlohmann::json &) { return success(computer::getArch()); }

nlohmann::json getKernelInfo(const nlohmann::json &) {
    const sysinfo::Kernel kernel = sysinfo::kernel();
    return success({{"variant", kernelVariant(kernel.kind)}, {"version", kernel.version}});
}

nlohmann::json getOSInfo(const nlohmann::json &) {
    const sysinfo::OperatingSystem os = sysinfo::operatingSystem();
    return success({{"name", os.name}, {"description", os.fullName}, {"version", os.version}});
}

nlohmann::json getCPUInfo(const nlohmann::json &) {
    const sysinfo::Cpu cpu = sysinfo::cpu();
    return success({
        {"vendor", cpu.vendor},
        {"model", cpu.model},
        {"frequency", cpu.frequency},
        {"architecture", computer::getArch()},
        {"logicalThreads", cpu.logicalThreads},
        {"physicalCores", cpu.physicalCores},
        {"physicalUnits", cpu.packages},
    });
}

// The "id" that numbered adds is only the place in this list; "deviceId" and "vendorId" describe
// the hardware.
nlohmann::json getGPUs(const nlohmann::json &) {
    return success(numbered(sysinfo::gpus(), [](const sysinfo::Gpu &gpu) -> nlohmann::json {
        return {
            {"deviceId", gpu.deviceId},
            {"vendorId", gpu.vendorId},
            {"vendor", gpu.vendor},
            {"dedicatedMemory", gpu.dedicatedMemory},
            {"sharedMemory", gpu.sharedMemory},
        };
    }));
}

nlohmann::json getDisplays(const nlohmann::json &) {
    return success(numbered(sysinfo::displays(), [](const sysinfo::Display &display) -> nlohmann::json {
        return {
            {"resolution", {{"width", display.width}, {"height", display.height}}},
            {"dpi", display.dpi},
            {"bpp", display.bpp},
            {"refreshRate", display.refreshRate},
        };
    }));
}

// A disk can have several mount points, of which only the first is reported; an unmounted disk
// gets "".
nlohmann::json getDisks(const nlohmann::json &) {
    return success(numbered(sysinfo::disks(), [](const sysinfo::Disk &disk) -> nlohmann::json {
        return {
            {"vendor", disk.vendor},
            {"model", disk.model},
            {"serial", disk.serial},
            {"mountPoint", disk.mountPoints.empty() ? "" : disk.mountPoints.front()},
            {"total", disk.total},
            {"free", disk.free},
        };
    }));
}

nlohmann::json getMousePosition(const nlohmann::json &) {
    const MousePosition position = computer::getMousePosition();
    return success({{"x", position.x}, {"y", position.y}});
}

nlohmann::json getHostname(const nlohmann::json &) {
    char name[256] = {};
    // One byte less than the buffer is offered, so the last one stays NUL and even a shortened
    // name is terminated. A failure is answered as success with an empty name.
    if (gethostname(name, 255) != 0) return success("");
    return success(std::string(name));
}

nlohmann::json getMachineId(const nlohmann::json &) { return success(computer::getMachineId()); }

nlohmann::json setMousePosition(const nlohmann::json &input) {
    helpers::requireMembers(input, {"x", "y"});
    const int x = coordinate(input, "x");
    const int y = coordinate(input, "y");
    return inputResult(errors::VE_CO_UNLTOSC, [x, y] { return computer::setMousePosition(x, y); });
}

nlohmann::json setMouseGrabbing(const nlohmann::json &input) {
    const bool grabbing = helpers::boolMember(input, "grabbing", true);
    return inputResult(errors::VE_CO_UNLTOMG, [grabbing] { return computer::setMouseGrabbing(grabbing); });
}

nlohmann::json sendKey(const nlohmann::json &input) {
    const int key = clampedInt(input, "key", 0, std::numeric_limits<int>::max());
    const std::string state = helpers::stringMember(input, "state", "press");
    const SendKeyState keyState = state == "up" ? up : state == "down" ? down : press;
    return inputResult(errors::VE_CO_UNLTOSK,
                       [key, keyState] { return computer::sendKey(static_cast<unsigned int>(key), keyState); });
}

// Groups addresses by interface name in two passes over the system's list, which has one entry per
// address. The first pass collects IPv4 and IPv6 entries, the second adds the hardware address to
// what was collected. With the passes swapped, no interface would exist yet and every "mac" would
// be missing.
nlohmann::json getNetworkInterfaces(const nlohmann::json &) {
    ifaddrs *addresses = nullptr;
    if (getifaddrs(&addresses) != 0) return errors::makeErrorOutput(errors::VE_CO_UNLTONI);
    // Frees the list on every way out, exceptions included. The entries point into it, so it has
    // to live until both passes are done.
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> release(addresses, &freeifaddrs);
    nlohmann::json interfaces = nlohmann::json::object();
    for (const ifaddrs *entry = addresses; entry; entry = entry->ifa_next) {
        // An interface may be listed without an address.
        if (!entry->ifa_addr) continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        // The first use of a name creates a null value, which push_back turns into an array; later
        // addresses of the same interface are appended to it.
        interfaces[entry->ifa_name].push_back({
            {"isInternal", (entry->ifa_flags & IFF_LOOPBACK) != 0},
            {"address", ipAddress(entry->ifa_addr)},
            {"family", family == AF_INET ? "ipv4" : "ipv6"},
        });
    }
    for (const ifaddrs *entry = addresses; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) continue;
        const auto *link = reinterpret_cast<const sockaddr_ll *>(entry->ifa_addr);
        // macAddress reads exactly six bytes, so other lengths are skipped. The contains test
        // keeps interfaces without an IP address out of the answer, since indexing by name would
        // add them.
        if (link->sll_halen != 6 || !interfaces.contains(entry->ifa_name)) continue;
        for (nlohmann::json &address : interfaces[entry->ifa_name]) address["mac"] = macAddress(link->sll_addr);
    }
    return success(interfaces);
}

} // namespace computer::controllers
