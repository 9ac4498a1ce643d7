// GTK, and with it GDK, GLib, cairo and gdk-pixbuf, is loaded on the first call into it, so the
// modes without a window never pay its start-up time and memory. Each function the runtime uses
// is defined here with its real prototype and forwards to the library's own.
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "lib/gtkload/gtkload.h"

namespace {

// Global, so the web view and tray libraries loaded later bind to this same GTK.
void *library() {
    // The static local runs dlopen once, on the first call, and later calls from any thread get
    // the same handle. A failure is remembered too: if the library is missing, the null handle
    // stays for the life of the process and no second attempt is made. RTLD_NOW binds the
    // library's undefined functions during the load, so an installation with unresolved ones fails
    // here with a null handle instead of in the middle of a later call. Nothing closes the handle,
    // which keeps the function pointers cached by the forwarders valid.
    static void *const handle = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_GLOBAL);
    return handle;
}

// Only reached after gtk_init_check succeeded, so a missing function is a broken installation.
void *resolve(const char *name) {
    // A lookup through a library's handle also searches the libraries it depends on, so this
    // single handle finds the cairo, GLib, GDK and gdk-pixbuf functions as well as GTK's own. The
    // null check must come first: on this platform a null handle is RTLD_DEFAULT, which makes
    // dlsym search what the process has already loaded instead of failing.
    void *function = library() ? dlsym(library(), name) : nullptr;
    // Covers both causes at once, a library that did not load and a library without this name, so
    // the message below names the function in either case.
    if (!function) {
        std::fprintf(stderr, "vexbloom: cannot resolve %s in libgtk-3.so.0\n", name);
        // The forwarders return many different types, and no made-up value would be right for all
        // of them, so there is no way to carry on. Returning null would only move the crash to the
        // call through the pointer, where the name of the function is no longer known.
        std::abort();
    }
    // Handed out as an untyped pointer; the caller casts it to the exact function type. POSIX
    // allows this conversion between object and function pointers for dlsym results.
    return function;
}

} // namespace

// Hidden, so that GTK's own calls never come back through here when a binary also links GLib.
#define VEXBLOOM_GTK(ret, name, params, args)                                       \
    extern "C" __attribute__((visibility("hidden"))) ret name params {              \
        static const auto real = reinterpret_cast<decltype(&(name))>(resolve(#name)); \
        return real args;                                                           \
    }

VEXBLOOM_GTK(void, cairo_paint, (cairo_t *cr), (cr))
VEXBLOOM_GTK(void, cairo_set_operator, (cairo_t *cr, cairo_operator_t op), (cr, op))
VEXBLOOM_GTK(void, cairo_set_source_rgba, (cairo_t *cr, double red, double green, double blue, double alpha), (cr, red, green, blue, alpha))
VEXBLOOM_GTK(GType, g_async_initable_get_type, (), ())
VEXBLOOM_GTK(GDBusConnection *, g_bus_get_sync, (GBusType bus_type, GCancellable *cancellable, GError **error), (bus_type, cancellable, error))
VEXBLOOM_GTK(guint, g_dbus_connection_add_filter, (GDBusConnection *connection, GDBusMessageFilterFunction filter_function, gpointer user_data, GDestroyNotify user_data_free_func), (connection, filter_function, user_data, user_data_free_func))
VEXBLOOM_GTK(GVariant *, g_dbus_connection_call_sync, (GDBusConnection *connection, const gchar *bus_name, const gchar *object_path, const gchar *interface_name, const gchar *method_name, GVariant *parameters, const GVariantType *reply_type, GDBusCallFlags flags, gint timeout_msec, GCancellable *cancellable, GError **error), (connection, bus_name, object_path, interface_name, method_name, parameters, reply_type, flags, timeout_msec, cancellable, error))
VEXBLOOM_GTK(gboolean, g_dbus_connection_emit_signal, (GDBusConnection *connection, const gchar *destination_bus_name, const gchar *object_path, const gchar *interface_name, const gchar *signal_name, GVariant *parameters, GError **error), (connection, destination_bus_name, object_path, interface_name, signal_name, parameters, error))
VEXBLOOM_GTK(GType, g_dbus_connection_get_type, (), ())
VEXBLOOM_GTK(void, g_dbus_connection_set_exit_on_close, (GDBusConnection *connection, gboolean exit_on_close), (connection, exit_on_close))
VEXBLOOM_GTK(GQuark, g_dbus_error_quark, (), ())
VEXBLOOM_GTK(GVariant *, g_dbus_message_get_body, (GDBusMessage *message), (message))
VEXBLOOM_GTK(const gchar *, g_dbus_message_get_interface, (GDBusMessage *message), (message))
VEXBLOOM_GTK(const gchar *, g_dbus_message_get_member, (GDBusMessage *message), (message))
VEXBLOOM_GTK(GDBusMessageType, g_dbus_message_get_message_type, (GDBusMessage *message), (message))
VEXBLOOM_GTK(void, g_error_free, (GError *error), (error))
VEXBLOOM_GTK(gboolean, g_error_matches, (const GError *error, GQuark domain, gint code), (error, domain, code))
VEXBLOOM_GTK(gchar *, g_filename_from_uri, (const gchar *uri, gchar **hostname, GError **error), (uri, hostname, error))
VEXBLOOM_GTK(void, g_free, (gpointer mem), (mem))
VEXBLOOM_GTK(guint, g_idle_add_full, (gint priority, GSourceFunc function, gpointer data, GDestroyNotify notify), (priority, function, data, notify))
VEXBLOOM_GTK(void, g_object_unref, (gpointer object), (object))
VEXBLOOM_GTK(gulong, g_signal_connect_data, (gpointer instance, const gchar *detailed_signal, GCallback c_handler, gpointer data, GClosureNotify destroy_data, GConnectFlags connect_flags), (instance, detailed_signal, c_handler, data, destroy_data, connect_flags))
VEXBLOOM_GTK(void, g_strfreev, (gchar **str_array), (str_array))
VEXBLOOM_GTK(GTask *, g_task_new, (gpointer source_object, GCancellable *cancellable, GAsyncReadyCallback callback, gpointer callback_data), (source_object, cancellable, callback, callback_data))
VEXBLOOM_GTK(void, g_task_return_boolean, (GTask *task, gboolean result), (task, result))
VEXBLOOM_GTK(void, g_task_set_priority, (GTask *task, gint priority), (task, priority))
VEXBLOOM_GTK(GTypeInstance *, g_type_check_instance_cast, (GTypeInstance *instance, GType iface_type), (instance, iface_type))
VEXBLOOM_GTK(gboolean, g_type_check_instance_is_a, (GTypeInstance *instance, GType iface_type), (instance, iface_type))
VEXBLOOM_GTK(gpointer, g_type_class_ref, (GType type), (type))
VEXBLOOM_GTK(gpointer, g_type_interface_peek, (gpointer instance_class, GType iface_type), (instance_class, iface_type))
VEXBLOOM_GTK(GVariant *, g_variant_get_child_value, (GVariant *value, gsize index_), (value, index_))
VEXBLOOM_GTK(const gchar *, g_variant_get_string, (GVariant *value, gsize *length), (value, length))
VEXBLOOM_GTK(guint32, g_variant_get_uint32, (GVariant *value), (value))
VEXBLOOM_GTK(gboolean, g_variant_is_of_type, (GVariant *value, const GVariantType *type), (value, type))
VEXBLOOM_GTK(GVariant *, g_variant_new_array, (const GVariantType *child_type, GVariant *const *children, gsize n_children), (child_type, children, n_children))
VEXBLOOM_GTK(GVariant *, g_variant_new_boolean, (gboolean value), (value))
VEXBLOOM_GTK(GVariant *, g_variant_new_byte, (guint8 value), (value))
VEXBLOOM_GTK(GVariant *, g_variant_new_dict_entry, (GVariant *key, GVariant *value), (key, value))
VEXBLOOM_GTK(GVariant *, g_variant_new_double, (gdouble value), (value))
VEXBLOOM_GTK(GVariant *, g_variant_new_int32, (gint32 value), (value))
VEXBLOOM_GTK(GVariant *, g_variant_new_int64, (gint64 value), (value))
VEXBLOOM_GTK(GVariant *, g_variant_new_string, (const gchar *string), (string))
VEXBLOOM_GTK(GVariant *, g_variant_new_strv, (const gchar *const *strv, gssize length), (strv, length))
VEXBLOOM_GTK(GVariant *, g_variant_new_tuple, (GVariant *const *children, gsize n_children), (children, n_children))
VEXBLOOM_GTK(GVariant *, g_variant_new_uint32, (guint32 value), (value))
VEXBLOOM_GTK(GVariant *, g_variant_new_variant, (GVariant *value), (value))
VEXBLOOM_GTK(const GVariantType *, g_variant_type_checked_, (const gchar *type_string), (type_string))
VEXBLOOM_GTK(void, g_variant_unref, (GVariant *value), (value))
VEXBLOOM_GTK(void, gdk_device_get_position, (GdkDevice *device, GdkScreen **screen, gint *x, gint *y), (device, screen, x, y))
VEXBLOOM_GTK(GdkDisplay *, gdk_display_get_default, (), ())
VEXBLOOM_GTK(GdkSeat *, gdk_display_get_default_seat, (GdkDisplay *display), (display))
VEXBLOOM_GTK(GdkMonitor *, gdk_display_get_monitor, (GdkDisplay *display, int monitor_num), (display, monitor_num))
VEXBLOOM_GTK(GdkMonitor *, gdk_display_get_primary_monitor, (GdkDisplay *display), (display))
VEXBLOOM_GTK(int, gdk_monitor_get_scale_factor, (GdkMonitor *monitor), (monitor))
VEXBLOOM_GTK(void, gdk_monitor_get_workarea, (GdkMonitor *monitor, GdkRectangle *workarea), (monitor, workarea))
VEXBLOOM_GTK(GdkPixbuf *, gdk_pixbuf_get_from_window, (GdkWindow *window, gint src_x, gint src_y, gint width, gint height), (window, src_x, src_y, width, height))
VEXBLOOM_GTK(gboolean, gdk_pixbuf_loader_close, (GdkPixbufLoader *loader, GError **error), (loader, error))
VEXBLOOM_GTK(GdkPixbuf *, gdk_pixbuf_loader_get_pixbuf, (GdkPixbufLoader *loader), (loader))
VEXBLOOM_GTK(GdkPixbufLoader *, gdk_pixbuf_loader_new, (), ())
VEXBLOOM_GTK(gboolean, gdk_pixbuf_loader_write, (GdkPixbufLoader *loader, const guchar *buf, gsize count, GError **error), (loader, buf, count, error))
VEXBLOOM_GTK(gboolean, gdk_pixbuf_savev, (GdkPixbuf *pixbuf, const char *filename, const char *type, char **option_keys, char **option_values, GError **error), (pixbuf, filename, type, option_keys, option_values, error))
VEXBLOOM_GTK(GdkVisual *, gdk_screen_get_rgba_visual, (GdkScreen *screen), (screen))
VEXBLOOM_GTK(GdkDevice *, gdk_seat_get_pointer, (GdkSeat *seat), (seat))
VEXBLOOM_GTK(void, gdk_window_get_frame_extents, (GdkWindow *window, GdkRectangle *rect), (window, rect))
VEXBLOOM_GTK(int, gdk_window_get_height, (GdkWindow *window), (window))
VEXBLOOM_GTK(int, gdk_window_get_width, (GdkWindow *window), (window))
VEXBLOOM_GTK(gint, gdk_x11_display_error_trap_pop, (GdkDisplay *display), (display))
VEXBLOOM_GTK(void, gdk_x11_display_error_trap_push, (GdkDisplay *display), (display))
VEXBLOOM_GTK(Display *, gdk_x11_display_get_xdisplay, (GdkDisplay *display), (display))
VEXBLOOM_GTK(GType, gdk_x11_window_get_type, (), ())
VEXBLOOM_GTK(Window, gdk_x11_window_get_xid, (GdkWindow *window), (window))
VEXBLOOM_GTK(GtkWidget *, gtk_bin_get_child, (GtkBin *bin), (bin))
VEXBLOOM_GTK(GType, gtk_bin_get_type, (), ())
VEXBLOOM_GTK(GType, gtk_box_get_type, (), ())
VEXBLOOM_GTK(GtkWidget *, gtk_box_new, (GtkOrientation orientation, gint spacing), (orientation, spacing))
VEXBLOOM_GTK(void, gtk_box_pack_start, (GtkBox *box, GtkWidget *child, gboolean expand, gboolean fill, guint padding), (box, child, expand, fill, padding))
VEXBLOOM_GTK(void, gtk_box_reorder_child, (GtkBox *box, GtkWidget *child, gint position), (box, child, position))
VEXBLOOM_GTK(GType, gtk_check_menu_item_get_type, (), ())
VEXBLOOM_GTK(GtkWidget *, gtk_check_menu_item_new_with_label, (const gchar *label), (label))
VEXBLOOM_GTK(void, gtk_check_menu_item_set_active, (GtkCheckMenuItem *check_menu_item, gboolean is_active), (check_menu_item, is_active))
VEXBLOOM_GTK(void, gtk_container_add, (GtkContainer *container, GtkWidget *widget), (container, widget))
VEXBLOOM_GTK(GType, gtk_container_get_type, (), ())
VEXBLOOM_GTK(void, gtk_drag_dest_set, (GtkWidget *widget, GtkDestDefaults flags, const GtkTargetEntry *targets, gint n_targets, GdkDragAction actions), (widget, flags, targets, n_targets, actions))
VEXBLOOM_GTK(void, gtk_main, (), ())
VEXBLOOM_GTK(GtkWidget *, gtk_menu_bar_new, (), ())
VEXBLOOM_GTK(GType, gtk_menu_get_type, (), ())
VEXBLOOM_GTK(GType, gtk_menu_item_get_type, (), ())
VEXBLOOM_GTK(GtkWidget *, gtk_menu_item_new_with_label, (const gchar *label), (label))
VEXBLOOM_GTK(void, gtk_menu_item_set_submenu, (GtkMenuItem *menu_item, GtkWidget *submenu), (menu_item, submenu))
VEXBLOOM_GTK(GtkWidget *, gtk_menu_new, (), ())
VEXBLOOM_GTK(void, gtk_menu_shell_append, (GtkMenuShell *menu_shell, GtkWidget *child), (menu_shell, child))
VEXBLOOM_GTK(GType, gtk_menu_shell_get_type, (), ())
VEXBLOOM_GTK(gint, gtk_selection_data_get_length, (const GtkSelectionData *selection_data), (selection_data))
VEXBLOOM_GTK(gchar **, gtk_selection_data_get_uris, (const GtkSelectionData *selection_data), (selection_data))
VEXBLOOM_GTK(GtkWidget *, gtk_separator_menu_item_new, (), ())
VEXBLOOM_GTK(gboolean, gtk_style_context_lookup_color, (GtkStyleContext *context, const gchar *color_name, GdkRGBA *color), (context, color_name, color))
VEXBLOOM_GTK(void, gtk_widget_destroy, (GtkWidget *widget), (widget))
VEXBLOOM_GTK(GdkDisplay *, gtk_widget_get_display, (GtkWidget *widget), (widget))
VEXBLOOM_GTK(GdkScreen *, gtk_widget_get_screen, (GtkWidget *widget), (widget))
VEXBLOOM_GTK(GtkStyleContext *, gtk_widget_get_style_context, (GtkWidget *widget), (widget))
VEXBLOOM_GTK(GType, gtk_widget_get_type, (), ())
VEXBLOOM_GTK(gboolean, gtk_widget_get_visible, (GtkWidget *widget), (widget))
VEXBLOOM_GTK(GdkWindow *, gtk_widget_get_window, (GtkWidget *widget), (widget))
VEXBLOOM_GTK(void, gtk_widget_grab_focus, (GtkWidget *widget), (widget))
VEXBLOOM_GTK(void, gtk_widget_hide, (GtkWidget *widget), (widget))
VEXBLOOM_GTK(void, gtk_widget_set_app_paintable, (GtkWidget *widget, gboolean app_paintable), (widget, app_paintable))
VEXBLOOM_GTK(void, gtk_widget_set_sensitive, (GtkWidget *widget, gboolean sensitive), (widget, sensitive))
VEXBLOOM_GTK(void, gtk_widget_set_size_request, (GtkWidget *widget, gint width, gint height), (widget, width, height))
VEXBLOOM_GTK(void, gtk_widget_set_visual, (GtkWidget *widget, GdkVisual *visual), (widget, visual))
VEXBLOOM_GTK(void, gtk_widget_show, (GtkWidget *widget), (widget))
VEXBLOOM_GTK(void, gtk_widget_show_all, (GtkWidget *widget), (widget))
VEXBLOOM_GTK(void, gtk_window_begin_move_drag, (GtkWindow *window, gint button, gint root_x, gint root_y, guint32 timestamp), (window, button, root_x, root_y, timestamp))
VEXBLOOM_GTK(void, gtk_window_fullscreen, (GtkWindow *window), (window))
VEXBLOOM_GTK(void, gtk_window_get_size, (GtkWindow *window, gint *width, gint *height), (window, width, height))
VEXBLOOM_GTK(const gchar *, gtk_window_get_title, (GtkWindow *window), (window))
VEXBLOOM_GTK(GType, gtk_window_get_type, (), ())
VEXBLOOM_GTK(void, gtk_window_iconify, (GtkWindow *window), (window))
VEXBLOOM_GTK(gboolean, gtk_window_is_maximized, (GtkWindow *window), (window))
VEXBLOOM_GTK(void, gtk_window_maximize, (GtkWindow *window), (window))
VEXBLOOM_GTK(void, gtk_window_move, (GtkWindow *window, gint x, gint y), (window, x, y))
VEXBLOOM_GTK(GtkWidget *, gtk_window_new, (GtkWindowType type), (type))
VEXBLOOM_GTK(void, gtk_window_present, (GtkWindow *window), (window))
VEXBLOOM_GTK(void, gtk_window_resize, (GtkWindow *window, gint width, gint height), (window, width, height))
VEXBLOOM_GTK(void, gtk_window_set_decorated, (GtkWindow *window, gboolean setting), (window, setting))
VEXBLOOM_GTK(void, gtk_window_set_geometry_hints, (GtkWindow *window, GtkWidget *geometry_widget, GdkGeometry *geometry, GdkWindowHints geom_mask), (window, geometry_widget, geometry, geom_mask))
VEXBLOOM_GTK(void, gtk_window_set_icon, (GtkWindow *window, GdkPixbuf *icon), (window, icon))
VEXBLOOM_GTK(void, gtk_window_set_keep_above, (GtkWindow *window, gboolean setting), (window, setting))
VEXBLOOM_GTK(void, gtk_window_set_resizable, (GtkWindow *window, gboolean resizable), (window, resizable))
VEXBLOOM_GTK(void, gtk_window_set_skip_taskbar_hint, (GtkWindow *window, gboolean setting), (window, setting))
VEXBLOOM_GTK(void, gtk_window_set_title, (GtkWindow *window, const gchar *title), (window, title))
VEXBLOOM_GTK(void, gtk_window_unfullscreen, (GtkWindow *window), (window))
VEXBLOOM_GTK(void, gtk_window_unmaximize, (GtkWindow *window), (window))

#undef VEXBLOOM_GTK

// GDBus lives in the same library family: the modes without a window ask here before their first
// bus call, so a machine without GTK gets an error instead of an abort.
bool gtkload::available() { return library() != nullptr; }

// Without the library there is no window: the caller reports that and falls back to another mode.
extern "C" __attribute__((visibility("hidden"))) gboolean gtk_init_check(int *argc, char ***argv) {
    // Must come before resolve, which would abort the process when the library is missing. This
    // early return is why the function is written out by hand instead of through the macro: here a
    // missing library is an ordinary result, not a broken installation.
    if (!library()) return FALSE;
    // By now the library is known to be loaded, so an abort inside resolve can only mean that the
    // symbol itself is missing. The pointer is looked up once and kept, as in the macro's
    // forwarders.
    static const auto real = reinterpret_cast<decltype(&gtk_init_check)>(resolve("gtk_init_check"));
    // GTK's own result is passed on, and it is also FALSE when no display can be opened. A caller
    // therefore sees the same answer for a missing library and a missing display. argc and argv go
    // through untouched, so GTK can remove the options it recognises from the caller's own
    // argument list.
    return real(argc, argv);
}
