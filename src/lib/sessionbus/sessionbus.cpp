/*
 * Talks to the session bus over one connection that the first successful call opens and later
 * calls reuse. A launcher update is a broadcast signal sent without waiting for an answer, while a
 * notification is a blocking call whose reply carries the id the server chose. Signals about
 * notifications come in through a message filter on another thread, so the ids, the listener and
 * the signals that outran their reply sit in one mutex-guarded state. A notification call has to
 * announce itself in that state before it is sent and settle there afterwards, whether or not it
 * succeeded.
 */
#include "lib/sessionbus/sessionbus.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <type_traits>

#include "lib/gtkload/gtkload.h"

namespace sessionbus {

namespace {

constexpr const char *notificationsName = "org.freedesktop.Notifications";
constexpr const char *notificationsPath = "/org/freedesktop/Notifications";
constexpr int callTimeoutMs = 5000;
// Signals that arrive while a Notify call waits for its id: the reply and a quick click can
// race to the caller and the worker thread.
constexpr size_t maxEarlySignals = 32;

struct VariantUnref {
    void operator()(GVariant *value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
    void operator()(GError *error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

std::string messageOf(const GError *error) { return error ? error->message : "unknown error"; }

// The process's shared session connection, kept once had.
std::atomic<GDBusConnection *> connection{nullptr};
// Serialises the first connect; once the atomic pointer is set, readers take it without this lock.
std::mutex connectLock;

struct ActionSignal {
    std::uint32_t id;
    std::string action; // empty for NotificationClosed
};

// Our notifications, from the Notify reply until the server reports them closed.
struct Tracking {
    // Guards the fields below, which the calling threads and the bus's worker thread both use.
    std::mutex lock;
    std::set<std::uint32_t> ids;
    // Calls of notify that have been announced but not yet settled by track. While it is zero, a
    // signal with an unknown id is dropped instead of held.
    int callsInFlight = 0;
    std::vector<ActionSignal> early;
    // One listener serves the whole set of ids: each notify call that gets as far as the Notify
    // request replaces it.
    ActionListener listener;
};

Tracking &tracking() {
    static Tracking *const state = new Tracking; // lives as long as the bus's worker thread
    return *state;
}

// The result carries a floating reference, which the container it is put into takes over, so
// callers don't unref it. The last branch is the string case.
GVariant *toVariant(const Value &value) {
    return std::visit(
        [](const auto &v) -> GVariant * {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) return g_variant_new_boolean(v ? TRUE : FALSE);
            else if constexpr (std::is_same_v<T, std::uint8_t>) return g_variant_new_byte(v);
            else if constexpr (std::is_same_v<T, std::int64_t>) return g_variant_new_int64(v);
            else if constexpr (std::is_same_v<T, double>) return g_variant_new_double(v);
            else return g_variant_new_string(v.c_str());
        },
        value);
}

// Passing the element type explicitly keeps an empty property list valid: it becomes an empty
// a{sv}, whose type could not be inferred from zero entries.
GVariant *dictionary(const std::vector<Property> &properties) {
    std::vector<GVariant *> entries;
    entries.reserve(properties.size());
    for (const auto &[key, value] : properties)
        entries.push_back(
            g_variant_new_dict_entry(g_variant_new_string(key.c_str()), g_variant_new_variant(toVariant(value))));
    return g_variant_new_array(G_VARIANT_TYPE("{sv}"), entries.data(), entries.size());
}

// Flattens the pairs into the alternating list that Notify expects: {("default", "Open"), ("mute",
// "Mute")} becomes "default", "Open", "mute", "Mute". The vector borrows the strings' pointers,
// which stay valid because GLib copies the text before this returns.
GVariant *flatActions(const std::vector<std::pair<std::string, std::string>> &actions) {
    std::vector<const char *> flat;
    for (const auto &[id, label] : actions) {
        flat.push_back(id.c_str());
        flat.push_back(label.c_str());
    }
    // The length of -1 below makes GLib count up to this null pointer.
    flat.push_back(nullptr);
    return g_variant_new_strv(flat.data(), -1);
}

// The child is a new reference that is released on return, so the text is copied into the result
// first. The caller must have checked that the child is a string.
std::string stringChild(GVariant *tuple, size_t index) {
    const VariantPtr child(g_variant_get_child_value(tuple, index));
    return g_variant_get_string(child.get(), nullptr);
}

std::uint32_t uintChild(GVariant *tuple, size_t index) {
    const VariantPtr child(g_variant_get_child_value(tuple, index));
    return g_variant_get_uint32(child.get());
}

// The listener when the signal is an action on one of our notifications; a close forgets the id.
ActionListener listenerFor(const std::lock_guard<std::mutex> &, Tracking &state, const ActionSignal &signal) {
    const auto found = state.ids.find(signal.id);
    if (found == state.ids.end()) return nullptr;
    // An empty action marks a close, so the id leaves the set and later signals for it find no
    // listener.
    if (signal.action.empty()) {
        state.ids.erase(found);
        return nullptr;
    }
    // Handing out a copy lets the caller invoke it after the lock is released, even if notify
    // replaces the stored one meanwhile.
    return state.listener;
}

// Runs on the worker thread when called from the filter, and on the thread of notify when track
// replays held signals.
void deliver(const ActionSignal &signal) {
    Tracking &state = tracking();
    ActionListener listener;
    {
        const std::lock_guard<std::mutex> guard(state.lock);
        // An unknown id may belong to a notification whose reply is still on its way, so the
        // signal is kept for track to sort out.
        if (!state.ids.count(signal.id) && state.callsInFlight > 0) {
            // When the buffer is full the oldest signal makes room, which bounds memory while
            // other programs' notifications produce signals.
            if (state.early.size() == maxEarlySignals) state.early.erase(state.early.begin());
            state.early.push_back(signal);
            return;
        }
        listener = listenerFor(guard, state, signal);
    }
    // Called outside the lock, because the mutex is not recursive and a slow listener would
    // otherwise hold up the other threads.
    if (listener) listener(signal.id, signal.action);
}

// On the bus's worker thread, for every message: must not block, and passes each one on.
GDBusMessage *watchNotifications(GDBusConnection *, GDBusMessage *message, gboolean incoming, gpointer) {
    // A filter has to return the message for it to travel on; returning null would drop it.
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) return message;
    const char *iface = g_dbus_message_get_interface(message);
    const char *member = g_dbus_message_get_member(message);
    GVariant *body = g_dbus_message_get_body(message);
    if (!iface || !member || !body || std::string(iface) != notificationsName) return message;
    const std::string name = member;
    // The body's type is checked before its children are read, since the readers assume a matching
    // type.
    if (name == "ActionInvoked" && g_variant_is_of_type(body, G_VARIANT_TYPE("(us)"))) {
        deliver({uintChild(body, 0), stringChild(body, 1)});
    } else if (name == "NotificationClosed" && g_variant_is_of_type(body, G_VARIANT_TYPE("(uu)"))) {
        deliver({uintChild(body, 0), ""});
    }
    return message;
}

// The bus delivers broadcast signals only to connections that asked for them.
std::string watchOnce(GDBusConnection *bus) {
    // The rule is requested a single time per process, and its outcome is kept for later callers.
    // call_once also makes them wait for a first attempt still in progress, so they read the
    // finished text.
    static std::once_flag once;
    static std::string problem;
    std::call_once(once, [bus] {
        // The filter goes in before the match rule, so no signal the rule lets through can arrive
        // unobserved.
        g_dbus_connection_add_filter(bus, watchNotifications, nullptr, nullptr);
        const std::string rule =
            std::string("type='signal',interface='") + notificationsName + "',path='" + notificationsPath + "'";
        GVariant *args[] = {g_variant_new_string(rule.c_str())};
        GError *raw = nullptr;
        const VariantPtr reply(g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
            g_variant_new_tuple(args, 1), nullptr, G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, &raw));
        const ErrorPtr error(raw);
        if (!reply) problem = messageOf(error.get());
    });
    return problem;
}

// The order and types follow the signature of Notify, susssasa{sv}i. The 0 in second place is the
// id to replace, meaning that a new notification is wanted. The tuple takes over the floating
// references of its parts.
GVariant *notifyArguments(const Notification &n) {
    GVariant *args[] = {g_variant_new_string(n.appName.c_str()),
                        g_variant_new_uint32(0),
                        g_variant_new_string(n.icon.c_str()),
                        g_variant_new_string(n.summary.c_str()),
                        g_variant_new_string(n.body.c_str()),
                        flatActions(n.actions),
                        dictionary(n.hints),
                        g_variant_new_int32(n.timeout)};
    return g_variant_new_tuple(args, sizeof(args) / sizeof(args[0]));
}

bool isNoService(const GError *error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

// Records the id, then hands on whatever arrived for it while the call waited.
void track(std::uint32_t id, bool shown) {
    Tracking &state = tracking();
    std::vector<ActionSignal> early;
    {
        const std::lock_guard<std::mutex> guard(state.lock);
        // Lowered under the same lock that records the id, so a signal sees either a call still
        // waiting or the id already known.
        --state.callsInFlight;
        if (shown) state.ids.insert(id);
        // Moves the signals for this id to the end and keeps their order: held ids 7, 9, 7 with id
        // 7 become 9, 7, 7, and ours starts at index 1.
        auto ours = std::stable_partition(state.early.begin(), state.early.end(),
                                          [id](const ActionSignal &s) { return s.id != id; });
        if (shown) early.assign(ours, state.early.end());
        // With no call left waiting, the remaining signals can't belong to a notification of ours.
        if (state.callsInFlight == 0) state.early.clear();
        else state.early.erase(ours, state.early.end());
    }
    // The lock must be free here because deliver takes it. Replaying in arrival order lets a click
    // reach the listener before a close that followed it removes the id.
    for (const ActionSignal &signal : early) deliver(signal);
}

} // namespace

std::optional<std::string> reach() {
    if (connection) return std::nullopt;
    // Checked before the first GLib call is made.
    if (!gtkload::available()) return std::string("the GLib libraries (libgtk-3.so.0) are not installed");
    const std::lock_guard<std::mutex> guard(connectLock);
    // Another thread may have connected while this one waited for the lock.
    if (connection) return std::nullopt;
    GError *raw = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    const ErrorPtr error(raw);
    // A failure is not stored, so the next call tries to connect again.
    if (!bus) return messageOf(error.get());
    // A bus that goes away ends later calls with an error, not the app (GLib's default).
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    // Published last, so threads on the lock-free path get a connection that is already set up.
    connection = bus; // the shared connection: kept for the life of the process
    return std::nullopt;
}

std::string updateLauncherEntry(const std::string &objectPath, const std::string &appUri,
                                const std::vector<Property> &properties) {
    if (const auto problem = reach()) return *problem;
    GVariant *args[] = {g_variant_new_string(appUri.c_str()), dictionary(properties)};
    GError *raw = nullptr;
    // The null destination makes this a broadcast. Success means the signal was handed to the
    // connection, not that a dock received it.
    const bool sent =
        g_dbus_connection_emit_signal(connection, nullptr, objectPath.c_str(), "com.canonical.Unity.LauncherEntry",
                                      "Update", g_variant_new_tuple(args, 2), &raw);
    const ErrorPtr error(raw);
    return sent ? "" : messageOf(error.get());
}

Shown notify(const Notification &notification, const ActionListener &listener) {
    if (const auto problem = reach()) return {Shown::Outcome::noBus, 0, *problem};
    GDBusConnection *bus = connection;
    const std::string watchProblem = watchOnce(bus);
    // Both early returns come before the in-flight count is raised, so they need no matching
    // track.
    if (!watchProblem.empty()) return {Shown::Outcome::failed, 0, watchProblem};
    {
        const std::lock_guard<std::mutex> guard(tracking().lock);
        tracking().listener = listener;
        // Raised before the call is sent; otherwise a signal that beats the reply would be dropped
        // as unknown.
        ++tracking().callsInFlight;
    }
    GError *raw = nullptr;
    // Demanding the type (u) turns a reply of another shape into an error, so the id can be read
    // below without a further check.
    const VariantPtr reply(g_dbus_connection_call_sync(bus, notificationsName, notificationsPath, notificationsName,
                                                       "Notify", notifyArguments(notification), G_VARIANT_TYPE("(u)"),
                                                       G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, &raw));
    const ErrorPtr error(raw);
    const std::uint32_t id = reply ? uintChild(reply.get(), 0) : 0;
    // Runs after a failure too, because it lowers the count raised above.
    track(id, reply != nullptr);
    if (reply) return {Shown::Outcome::shown, id, ""};
    return {isNoService(error.get()) ? Shown::Outcome::noService : Shown::Outcome::failed, 0, messageOf(error.get())};
}

} // namespace sessionbus
