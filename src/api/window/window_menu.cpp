#include "api/window/window.h"

#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "api/events/events.h"
#include "api/window/window_thread.h"
#include "base/helpers.h"

using nlohmann::json;

namespace window {

namespace {

struct WindowMenuItem;
void handleMainMenuItem(const WindowMenuItem &record);

struct WindowMenuItem {
    std::string id;
    std::string text;
    bool isDisabled = false;
    bool isChecked = false;
    std::string shortcut;
    std::function<void(const WindowMenuItem &)> handler = handleMainMenuItem;
};

// The box that holds the current menu bar; none before the first menu. GTK thread only.
GtkWidget *menuContainer = nullptr;

// One item read from the description, with its submenu; reading first means bad input
// fails before any widget exists or the old menu is touched.
struct MenuEntry {
    WindowMenuItem record;
    // Kept apart from children so that an empty menuItems still makes an item with a submenu,
    // though an empty one.
    bool hasSubmenu = false;
    std::vector<MenuEntry> children;
};

std::vector<json> menuItems(const json &menu) {
    if (menu.is_null()) return {};
    if (menu.is_array() || menu.is_object()) {
        std::vector<json> items;
        for (const auto &item : menu) items.push_back(item);
        return items;
    }
    return {menu};
}

std::vector<MenuEntry> readMenu(const json &menu) {
    std::vector<MenuEntry> entries;
    for (const json &item : menuItems(menu)) {
        MenuEntry entry;
        WindowMenuItem &r = entry.record;
        r.id = helpers::stringMember(item, "id", "");
        r.text = helpers::stringMember(item, "text", "");
        r.isDisabled = helpers::boolMember(item, "isDisabled", false);
        r.isChecked = helpers::boolMember(item, "isChecked", false);
        if (helpers::findMember(item, "shortcut")) {
            r.shortcut = helpers::stringMember(item, "shortcut");
            r.text += "\t\t" + r.shortcut;
        }
        const json *submenu = helpers::findMember(item, "menuItems");
        entry.hasSubmenu = submenu != nullptr;
        if (submenu) entry.children = readMenu(*submenu);
        entries.push_back(std::move(entry));
    }
    return entries;
}

void freeRecord(gpointer record, GClosure *) { delete static_cast<WindowMenuItem *>(record); }

void menuCallback(GtkMenuItem *, gpointer record) {
    const auto *item = static_cast<const WindowMenuItem *>(record);
    item->handler(*item);
}

GtkWidget *createMenu(const std::vector<MenuEntry> &entries, bool isMenuBar);

GtkWidget *buildItem(const MenuEntry &entry) {
    const WindowMenuItem &r = entry.record;
    if (r.text == "-") return gtk_separator_menu_item_new();
    GtkWidget *item = nullptr;
    if (entry.hasSubmenu) {
        item = gtk_menu_item_new_with_label(r.text.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), createMenu(entry.children, false));
    } else if (r.isChecked) {
        item = gtk_check_menu_item_new_with_label(r.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
    } else {
        item = gtk_menu_item_new_with_label(r.text.c_str());
    }
    gtk_widget_set_sensitive(item, !r.isDisabled);
    // The record lives exactly as long as its item can be activated.
    g_signal_connect_data(item, "activate", G_CALLBACK(menuCallback), new WindowMenuItem(r), freeRecord,
                          static_cast<GConnectFlags>(0));
    return item;
}

GtkWidget *createMenu(const std::vector<MenuEntry> &entries, bool isMenuBar) {
    GtkWidget *menu = isMenuBar ? gtk_menu_bar_new() : gtk_menu_new();
    for (const MenuEntry &entry : entries) {
        GtkWidget *item = buildItem(entry);
        gtk_widget_show(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    return menu;
}

void handleMainMenuItem(const WindowMenuItem &record) {
    events::dispatch("mainMenuItemClicked", {{"id", record.id},
                                             {"text", record.text},
                                             {"isChecked", record.isChecked},
                                             {"isDisabled", record.isDisabled}});
}

} // namespace

void setMainMenu(const json &menu) {
    const std::vector<MenuEntry> entries = readMenu(menu);
    onGtkThread([&entries] {
        if (menuContainer) gtk_widget_destroy(menuContainer);
        menuContainer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        GtkWidget *menuBar = createMenu(entries, true);
        GtkWidget *box = gtk_bin_get_child(GTK_BIN(getHandle()));
        gtk_box_pack_start(GTK_BOX(box), menuContainer, FALSE, FALSE, 0);
        gtk_box_reorder_child(GTK_BOX(box), menuContainer, 0);
        gtk_box_pack_start(GTK_BOX(menuContainer), menuBar, FALSE, FALSE, 0);
        gtk_widget_show_all(menuContainer);
    });
}

} // namespace window
