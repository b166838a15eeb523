// A desktop notification service for tests: owns org.freedesktop.Notifications
// on the session bus it finds (a test's private one), writes each Notify call
// as one JSON line to the record file, and answers lines on standard input:
//   invoke ID [ACTION]   emits ActionInvoked (ACTION defaults to "default"),
//                        then NotificationClosed with reason 2, as a click does
//   close ID             emits NotificationClosed with reason 3
// It prints "ready" once the name is owned and ends when standard input ends.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// GDBus checks an incoming call against this description before on_method_call sees it, so the
// g_variant_get formats further down must agree with the argument types given here. For the eight
// inputs of Notify that is (susssasa{sv}i).
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "</interface></node>";

// State shared by the callbacks, which get it through their gpointer argument. It lives on main's
// stack and the callbacks run from main's loop, on one thread, so it needs no lock.
struct Service {
    std::string record_path;
    GDBusConnection* connection = nullptr;
    GMainLoop* loop = nullptr;
    // Starts at 1 because a replaces_id of 0 asks for a new notification.
    guint32 next_id = 1;
    // Ids handed out and not closed since. An id is erased just before NotificationClosed is sent
    // for it, so closing the same id twice emits one signal.
    std::set<guint32> shown;
};

// Keeps the common hint types as JSON values, so a byte of 2 is recorded as the number 2. Other
// types are recorded in GLib's annotated text form: an int64 of 5 becomes the text "int64 5".
Json hint_value(GVariant* value) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE)) return g_variant_get_byte(value);
    // gboolean is an int; without the cast a true hint would be recorded as the number 1.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return static_cast<bool>(g_variant_get_boolean(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return g_variant_get_string(value, nullptr);
    gchar* printed = g_variant_print(value, TRUE);
    Json text = printed;
    g_free(printed);
    return text;
}

// Sends a signal to all listeners. The parameters come floating from g_variant_new and the emit
// call takes them over, so callers have nothing to release.
void emit(Service& service, const char* signal, GVariant* parameters) {
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(service.connection, nullptr, kPath, kInterface, signal, parameters, &error)) {
        std::cerr << "fake notification service: " << error->message << "\n";
        g_error_free(error);
    }
    // Waits for the signal to be written to the bus, so the line on_input prints afterwards cannot
    // come out ahead of it.
    g_dbus_connection_flush_sync(service.connection, nullptr, nullptr);
}

// Shows a notification, or replaces one, and returns its id for the reply. The record is written
// before the return, so a client that has its answer can already find the line in the file.
guint32 notify(Service& service, GVariant* parameters) {
    const gchar* app_name = nullptr;
    guint32 replaces_id = 0;
    const gchar* app_icon = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    GVariantIter* actions = nullptr;
    GVariantIter* hints = nullptr;
    gint32 expire_timeout = 0;
    // The & strings point into parameters and must not be freed. The two iterators are new
    // objects, which is why they are freed below.
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &replaces_id, &app_icon, &summary, &body, &actions,
                  &hints, &expire_timeout);
    // An id is reused only while it is still shown. The first call with replaces_id 0 gets 1, and
    // a call replacing 1 gets 1 again; once 1 is closed, a call replacing 1 gets 2.
    const guint32 id = replaces_id != 0 && service.shown.contains(replaces_id) ? replaces_id : service.next_id++;
    service.shown.insert(id);

    Json record{{"id", id},
                {"appName", app_name},
                {"replacesId", replaces_id},
                {"appIcon", app_icon},
                {"summary", summary},
                {"body", body},
                {"actions", Json::array()},
                {"hints", Json::object()},
                {"expireTimeout", expire_timeout}};
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) record["actions"].push_back(action);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The key is borrowed, but the value is a new reference on each round, already taken out of
    // its variant wrapper, so hint_value sees the inner type.
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
        record["hints"][key] = hint_value(value);
        g_variant_unref(value);
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    // Opened to append and closed on return, which flushes the line for a reader in another
    // process.
    std::ofstream file(service.record_path, std::ios::app);
    file << record.dump() << "\n";
    return id;
}

// Runs from the main loop. The final branch needs no name check: GDBus turns away methods missing
// from kIntrospection, so only GetServerInformation is left.
void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& service = *static_cast<Service*>(data);
    if (g_strcmp0(method, "Notify") == 0) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", notify(service, parameters)));
    } else if (g_strcmp0(method, "CloseNotification") == 0) {
        guint32 id = 0;
        g_variant_get(parameters, "(u)", &id);
        // The caller is answered before the signal goes out, and it is answered even when the id
        // is not shown.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (service.shown.erase(id)) emit(service, "NotificationClosed", g_variant_new("(uu)", id, 3u));
    } else if (g_strcmp0(method, "GetCapabilities") == 0) {
        const gchar* capabilities[] = {"actions", "body", "body-markup"};
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@as)", g_variant_new_strv(capabilities, G_N_ELEMENTS(capabilities))));
    } else {
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(ssss)", "fake-notifications", "tests", "1", "1.2"));
    }
}

// Handles one command line for each wake-up of the loop. "invoke 3 reply" emits ActionInvoked with
// 3 and "reply", then NotificationClosed with 3 and 2 if 3 is still shown, and prints "invoked 3".
gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
    auto& service = *static_cast<Service*>(data);
    gchar* line = nullptr;
    const GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_main_loop_quit(service.loop);
        return G_SOURCE_REMOVE;
    }
    std::istringstream words(line ? line : "");
    g_free(line);
    std::string command;
    guint32 id = 0;
    std::string action = "default";
    words >> command >> id;
    // With no third word the read fails and leaves action at "default".
    words >> action;
    if (command == "invoke") {
        emit(service, "ActionInvoked", g_variant_new("(us)", id, action.c_str()));
        if (service.shown.erase(id)) emit(service, "NotificationClosed", g_variant_new("(uu)", id, 2u));
        // Tells the test that the signals are out; endl flushes it, since a pipe would otherwise
        // hold it back.
        std::cout << "invoked " << id << std::endl;
    } else if (command == "close") {
        if (service.shown.erase(id)) emit(service, "NotificationClosed", g_variant_new("(uu)", id, 3u));
        std::cout << "closed " << id << std::endl;
    }
    return G_SOURCE_CONTINUE;
}

// GLib calls this from the main loop and not inside the signal handler, so ordinary calls are
// allowed here.
gboolean on_terminate(gpointer data) {
    g_main_loop_quit(static_cast<Service*>(data)->loop);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "--record") {
        std::cerr << "usage: quorvane-fake-notifications --record FILE\n";
        return 2;
    }
    Service service;
    service.record_path = argv[2];
    service.loop = g_main_loop_new(nullptr, FALSE);
    GError* error = nullptr;
    service.connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!service.connection) {
        std::cerr << "fake notification service: " << error->message << "\n";
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
    // Registered before the name is requested, so whoever sees the name owned finds the object
    // behind it.
    g_dbus_connection_register_object(service.connection, kPath, node->interfaces[0], &vtable, &service, nullptr,
                                      &error);
    GVariant* reply = g_dbus_connection_call_sync(
        service.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", kInterface, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    guint32 answer = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
    }
    // The bus replies 1 when the caller has become the primary owner. A failed call leaves answer
    // at 0, so this one test covers both failures.
    if (answer != 1) {
        std::cerr << "fake notification service: could not own " << kInterface << "\n";
        return 1;
    }
    // G_IO_HUP is watched too, so that on_input also wakes, reads the end of input and quits when
    // the writer closes the pipe without sending anything.
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &service);
    g_unix_signal_add(SIGTERM, on_terminate, &service);
    g_unix_signal_add(SIGINT, on_terminate, &service);
    std::cout << "ready" << std::endl;
    g_main_loop_run(service.loop);
    g_io_channel_unref(input);
    g_dbus_node_info_unref(node);
    g_object_unref(service.connection);
    return 0;
}
