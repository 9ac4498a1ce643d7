#include "api/os/os.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/events/events.h"
#include "api/window/window_thread.h"
#include "base/errors.h"
#include "base/helpers.h"
#include "resources/resources.h"
#include "settings/settings.h"

namespace os {

namespace {

struct tray_menu {
    std::optional<std::string> id;
    std::optional<std::string> text; // "-" is a separator; none ends a table
    int disabled = 0;
    int checked = 0;
    void (*cb)(tray_menu *item) = nullptr;
    void *context = nullptr;
    tray_menu *submenu = nullptr;
};

struct tray_state {
    std::optional<std::string> icon; // absolute path of the icon image
    const tray_menu *menu = nullptr;
};

constexpr size_t maxMenuItems = 50;

using AppIndicator = void;
using IndicatorNew = AppIndicator *(*)(const char *id, const char *iconName, int category);
using IndicatorSetStatus = void (*)(AppIndicator *indicator, int status);
using IndicatorSetMenu = void (*)(AppIndicator *indicator, GtkMenu *menu);
using IndicatorSetIcon = void (*)(AppIndicator *indicator, const char *iconName);

IndicatorNew app_indicator_new = nullptr;
IndicatorSetStatus app_indicator_set_status = nullptr;
IndicatorSetMenu app_indicator_set_menu = nullptr;
IndicatorSetIcon app_indicator_set_icon = nullptr;

// Touched on the GTK thread only.
AppIndicator *indicator = nullptr;

// Guards menus, tray and useOtherTempTrayIcon; the GTK thread works on copies, so no GTK work
// runs under it.
std::mutex trayLock;
std::array<tray_menu, maxMenuItems + 1> menus;
tray_state tray;
bool useOtherTempTrayIcon = true;
std::atomic<bool> trayInitialized{false};

struct CloseLibrary {
    void operator()(void *handle) const { dlclose(handle); }
};

bool resolveIndicator(void *library) {
    app_indicator_set_status = reinterpret_cast<IndicatorSetStatus>(dlsym(library, "app_indicator_set_status"));
    app_indicator_set_menu = reinterpret_cast<IndicatorSetMenu>(dlsym(library, "app_indicator_set_menu"));
    app_indicator_set_icon = reinterpret_cast<IndicatorSetIcon>(dlsym(library, "app_indicator_set_icon"));
    app_indicator_new = reinterpret_cast<IndicatorNew>(dlsym(library, "app_indicator_new"));
    if (app_indicator_new && app_indicator_set_status && app_indicator_set_menu && app_indicator_set_icon) return true;
    app_indicator_new = nullptr;
    return false;
}

// The library that provides the indicator stays loaded for the life of the process.
int load_app_indicator() {
    if (app_indicator_new) return 0;
    for (const char *name : {"libappindicator3.so", "libappindicator3.so.1", "libayatana-appindicator3.so",
                             "libayatana-appindicator3.so.1"}) {
        std::unique_ptr<void, CloseLibrary> library(dlopen(name, RTLD_LAZY));
        if (!library || !resolveIndicator(library.get())) continue;
        [[maybe_unused]] void *kept = library.release();
        return 0;
    }
    return -1;
}

void _tray_menu_cb(GtkMenuItem *, gpointer data) {
    auto *item = static_cast<tray_menu *>(data);
    if (item->cb) item->cb(item);
}

void forgetItem(gpointer data, GClosure *) { delete static_cast<tray_menu *>(data); }

// Every handler owns a copy of its item, so a click on a menu that is being replaced still reads
// what it showed.
GtkMenuShell *_tray_menu(const tray_menu *table) {
    GtkMenuShell *menu = GTK_MENU_SHELL(gtk_menu_new());
    for (const tray_menu *entry = table; entry->text; ++entry) {
        GtkWidget *item;
        if (*entry->text == "-") {
            item = gtk_separator_menu_item_new();
        } else {
            if (entry->submenu) {
                item = gtk_menu_item_new_with_label(entry->text->c_str());
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), GTK_WIDGET(_tray_menu(entry->submenu)));
            } else if (entry->checked) {
                item = gtk_check_menu_item_new_with_label(entry->text->c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
            } else {
                item = gtk_menu_item_new_with_label(entry->text->c_str());
            }
            gtk_widget_set_sensitive(item, !entry->disabled);
            if (entry->cb) {
                g_signal_connect_data(item, "activate", G_CALLBACK(_tray_menu_cb), new tray_menu(*entry), forgetItem,
                                      GConnectFlags(0));
            }
        }
        gtk_widget_show(item);
        gtk_menu_shell_append(menu, item);
    }
    return menu;
}

void tray_update(const tray_state &state) {
    if (state.icon) app_indicator_set_icon(indicator, state.icon->c_str());
    // The indicator takes the menu and drops the one it showed before.
    app_indicator_set_menu(indicator, GTK_MENU(_tray_menu(state.menu)));
}

// What the GTK thread shows: the table up to its end marker, plus the end marker.
struct TraySnapshot {
    std::vector<tray_menu> items;
    std::optional<std::string> icon;
};

// The session bus the indicator talks over, connected on the server thread; once had, kept for
// the life of the process, so the library is handed this very connection.
std::atomic<GDBusConnection *> sessionBus{nullptr};

// Nothing, or why there is no session bus.
std::optional<std::string> connectSessionBus() {
    if (sessionBus) return std::nullopt;
    GError *error = nullptr;
    sessionBus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (sessionBus) return std::nullopt;
    std::string reason = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return reason;
}

using AsyncInit = void (*)(GAsyncInitable *, int, GCancellable *, GAsyncReadyCallback, gpointer);

// GDBusConnection's own init_async, kept when answerInOrder takes its place.
std::atomic<AsyncInit> connectionInitAsync{nullptr};

// The indicator asks for the session bus twice as it is built: once to watch for the tray host,
// once for itself, and it registers over its own connection when the host turns up. GLib answers
// both from threads of its pool in either order; on a busy machine the host could turn up
// first, the library passed a null connection to g_dbus_proxy_new and never registered.
// Here the session bus held above, which is already set up, is answered in the asker's main
// context in the order asked: both answers are queued before the GTK loop runs again, and the
// host can only turn up after a round trip on the bus that starts from the first of them.
// Every other connection is set up by GDBusConnection's own code, as before.
void answerInOrder(GAsyncInitable *initable, int priority, GCancellable *cancellable, GAsyncReadyCallback callback,
                   gpointer data) {
    if (initable != reinterpret_cast<GAsyncInitable *>(sessionBus.load())) {
        connectionInitAsync.load()(initable, priority, cancellable, callback, data);
        return;
    }
    GTask *task = g_task_new(initable, cancellable, callback, data);
    g_task_set_priority(task, priority);
    g_task_return_boolean(task, TRUE);
    g_object_unref(task);
}

// Installed once and never taken back, so no thread ever sees it half done or undone. Another
// thread reading the entry while it is stored sees one of two whole pointers (an aligned
// pointer store), and both set up every connection correctly.
void answerSessionBusInOrder() {
    if (connectionInitAsync) return;
    auto *connectionClass = g_type_class_ref(G_TYPE_DBUS_CONNECTION); // static type: kept for good
    auto *iface = static_cast<GAsyncInitableIface *>(g_type_interface_peek(connectionClass, G_TYPE_ASYNC_INITABLE));
    connectionInitAsync = iface->init_async;
    __atomic_store_n(&iface->init_async, &answerInOrder, __ATOMIC_RELEASE);
}

// On the GTK thread. False when GTK or the indicator library is not available.
bool showTray(const TraySnapshot &snapshot) {
    const tray_state state{snapshot.icon, snapshot.items.data()};
    if (trayInitialized) {
        tray_update(state);
        return true;
    }
    if (!sessionBus || !gtk_init_check(nullptr, nullptr) || load_app_indicator() != 0) return false;
    answerSessionBusInOrder();
    indicator = app_indicator_new("tray-id", state.icon.value_or("").c_str(), 0);
    if (!indicator) return false;
    app_indicator_set_status(indicator, 1);
    tray_update(state);
    trayInitialized = true;
    return true;
}

TraySnapshot snapshotTray(const std::lock_guard<std::mutex> &) {
    TraySnapshot snapshot{{}, tray.icon};
    for (const tray_menu *entry = tray.menu; entry && entry->text; ++entry) snapshot.items.push_back(*entry);
    snapshot.items.emplace_back();
    return snapshot;
}

} // namespace

void cleanupTray() {
    if (!trayInitialized.exchange(false)) return;
    std::lock_guard<std::mutex> guard(trayLock);
    tray.icon.reset();
}

} // namespace os

namespace os::controllers {

namespace {

void handleTrayMenuItem(tray_menu *item) {
    if (!item->id) return;
    events::dispatch("trayMenuItemClicked", {{"id", *item->id},
                                             {"text", item->text.value_or("")},
                                             {"isChecked", item->checked == 1},
                                             {"isDisabled", item->disabled == 1}});
}

tray_menu readMenuItem(const nlohmann::json &item) {
    tray_menu entry;
    entry.text = helpers::stringMember(item, "text");
    if (helpers::findMember(item, "id")) entry.id = helpers::stringMember(item, "id");
    entry.disabled = helpers::boolMember(item, "isDisabled", false) ? 1 : 0;
    entry.checked = helpers::boolMember(item, "isChecked", false) ? 1 : 0;
    entry.cb = handleTrayMenuItem;
    return entry;
}

// Reads every item before anything is replaced, so bad input leaves the previous menu whole.
// Elements beyond the fiftieth are ignored.
std::vector<tray_menu> readMenuItems(const nlohmann::json &items) {
    if (!items.is_array()) throw errors::BadMember::wrongType("menuItems", "an array");
    std::vector<tray_menu> result;
    for (const nlohmann::json &item : items) {
        if (result.size() == maxMenuItems) break;
        result.push_back(readMenuItem(item));
    }
    return result;
}

void storeMenu(const std::lock_guard<std::mutex> &, std::vector<tray_menu> items) {
    for (size_t i = 0; i < items.size(); ++i) menus[i] = std::move(items[i]);
    menus[items.size()] = tray_menu{};
}

// Bundled icons are extracted to one of two files in turn, so the indicator, which caches by
// path, sees a new path whenever the icon changes.
std::string iconFile(const std::string &icon) {
    if (resources::isDirMode()) return std::filesystem::absolute(settings::joinAppPath(icon)).string();
    useOtherTempTrayIcon = !useOtherTempTrayIcon;
    const std::string name = useOtherTempTrayIcon ? "/.tmp/tray_icon_linux_01.png" : "/.tmp/tray_icon_linux_02.png";
    const std::string path = settings::joinAppDataPath(name);
    resources::extractFile(icon, path);
    return std::filesystem::absolute(path).string();
}

} // namespace

nlohmann::json setTray(const nlohmann::json &input) {
    std::optional<std::vector<tray_menu>> items;
    if (const nlohmann::json *given = helpers::findMember(input, "menuItems")) items = readMenuItems(*given);
    std::optional<std::string> icon;
    if (helpers::findMember(input, "icon")) icon = helpers::stringMember(input, "icon");

    TraySnapshot snapshot;
    {
        std::lock_guard<std::mutex> guard(trayLock);
        if (items) storeMenu(guard, std::move(*items));
        tray.menu = menus.data();
        if (icon) tray.icon = iconFile(*icon);
        snapshot = snapshotTray(guard);
    }
    // Only window mode runs a GTK main loop: elsewhere no icon could be shown or clicked.
    if (!window::getEngine()) return errors::makeErrorOutput(errors::VE_OS_TRAYIER);
    // Connected here, not on the GTK thread, which must not wait on the bus; tried again by
    // every call until there is a bus.
    if (auto noBus = connectSessionBus()) {
        nlohmann::json output = errors::makeErrorOutput(errors::VE_OS_TRAYIER);
        output["error"]["message"] = output["error"]["message"].get<std::string>() +
                                     ": there is no D-Bus session bus to reach the tray (" + *noBus + ")";
        return output;
    }
    if (!window::onGtkThread([&snapshot] { return showTray(snapshot); }))
        return errors::makeErrorOutput(errors::VE_OS_TRAYIER);
    return {{"success", true}};
}

} // namespace os::controllers
