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

struct WindowMenuItem;
void __handleMainMenuItem(const WindowMenuItem &record);
void __menuCallback(GtkMenuItem *, gpointer record);

struct WindowMenuItem {
    std::string id;
    std::string text;
    bool isDisabled = false;
    bool isChecked = false;
    std::string shortcut;
    std::function<void(const WindowMenuItem &)> handler = __handleMainMenuItem;
};

// The box that holds the current menu bar; none before the first menu.
GtkWidget *menuContainer = nullptr;

namespace {

// One item read from the description, with its submenu; reading first means bad input
// fails before any widget exists or the old menu is touched.
struct MenuEntry {
    WindowMenuItem record;
    bool hasSubmenu = false;
    std::vector<MenuEntry> children;
};

std::vector<json> __menuItems(const json &menu) {
    if (menu.is_null()) return {};
    if (menu.is_array() || menu.is_object()) {
        std::vector<json> items;
        for (const auto &item : menu) items.push_back(item);
        return items;
    }
    return {menu};
}

std::vector<MenuEntry> __readMenu(const json &menu) {
    std::vector<MenuEntry> entries;
    for (const json &item : __menuItems(menu)) {
        MenuEntry entry;
        WindowMenuItem &r = entry.record;
        if (helpers::hasField(item, "id")) r.id = item["id"].get<std::string>();
        if (helpers::hasField(item, "text")) r.text = item["text"].get<std::string>();
        if (helpers::hasField(item, "isDisabled")) r.isDisabled = item["isDisabled"].get<bool>();
        if (helpers::hasField(item, "isChecked")) r.isChecked = item["isChecked"].get<bool>();
        if (helpers::hasField(item, "shortcut")) {
            r.shortcut = item["shortcut"].get<std::string>();
            r.text += "\t\t" + r.shortcut;
        }
        entry.hasSubmenu = helpers::hasField(item, "menuItems");
        if (entry.hasSubmenu) entry.children = __readMenu(item["menuItems"]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

void __freeRecord(gpointer record, GClosure *) { delete static_cast<WindowMenuItem *>(record); }

GtkWidget *__createMenu(const std::vector<MenuEntry> &entries, bool isMenuBar);

GtkWidget *__buildItem(const MenuEntry &entry) {
    const WindowMenuItem &r = entry.record;
    if (r.text == "-") return gtk_separator_menu_item_new();
    GtkWidget *item = nullptr;
    if (entry.hasSubmenu) {
        item = gtk_menu_item_new_with_label(r.text.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), __createMenu(entry.children, false));
    } else if (r.isChecked) {
        item = gtk_check_menu_item_new_with_label(r.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
    } else {
        item = gtk_menu_item_new_with_label(r.text.c_str());
    }
    gtk_widget_set_sensitive(item, !r.isDisabled);
    // The record lives exactly as long as its item can be activated.
    g_signal_connect_data(item, "activate", G_CALLBACK(__menuCallback), new WindowMenuItem(r), __freeRecord,
                          static_cast<GConnectFlags>(0));
    return item;
}

GtkWidget *__createMenu(const std::vector<MenuEntry> &entries, bool isMenuBar) {
    GtkWidget *menu = isMenuBar ? gtk_menu_bar_new() : gtk_menu_new();
    for (const MenuEntry &entry : entries) {
        GtkWidget *item = __buildItem(entry);
        gtk_widget_show(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    return menu;
}

} // namespace

void __menuCallback(GtkMenuItem *, gpointer record) {
    const auto *item = static_cast<const WindowMenuItem *>(record);
    item->handler(*item);
}

void __handleMainMenuItem(const WindowMenuItem &record) {
    events::dispatch("mainMenuItemClicked", {{"id", record.id},
                                             {"text", record.text},
                                             {"isChecked", record.isChecked},
                                             {"isDisabled", record.isDisabled}});
}

void setMainMenu(const json &menu) {
    const std::vector<MenuEntry> entries = __readMenu(menu);
    __onGtkThread([&entries] {
        if (menuContainer) gtk_widget_destroy(menuContainer);
        menuContainer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        GtkWidget *menuBar = __createMenu(entries, true);
        GtkWidget *box = gtk_bin_get_child(GTK_BIN(getHandle()));
        gtk_box_pack_start(GTK_BOX(box), menuContainer, FALSE, FALSE, 0);
        gtk_box_reorder_child(GTK_BOX(box), menuContainer, 0);
        gtk_box_pack_start(GTK_BOX(menuContainer), menuBar, FALSE, FALSE, 0);
        gtk_widget_show_all(menuContainer);
    });
}

} // namespace window
