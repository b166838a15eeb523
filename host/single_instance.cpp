/*
 * Makes one process the owner of a session bus name and turns a later start into a method call on
 * that owner. claim connects, exports an object and requests the name; the reply decides between
 * staying as Primary and sending ExecuteCallback. In the owner the call reaches on_method_call,
 * which replies and then runs the stored callback. A failure before the name is decided gives
 * NoBus, with its reason in `problem`.
 */
#include "host/single_instance.hpp"

#include <unistd.h>

#include <climits>

#include "core/platform/paths.hpp"
#include "host/logging.hpp"

namespace quorvane::host {
namespace {

constexpr const char* kInterface = "org.SingleInstance.DBus";
// The interface name must equal kInterface, which is used to look it up after parsing, and the
// argument types must match the "(ass)" that claim sends.
constexpr const char* kIntrospection =
    "<node><interface name='org.SingleInstance.DBus'>"
    "<method name='ExecuteCallback'><arg name='argv' type='as' direction='in'/>"
    "<arg name='cwd' type='s' direction='in'/></method>"
    "</interface></node>";
// A flag for RequestName: a taken name is refused at once. Without it the bus would queue this
// process, which could become owner later, after it had handed over.
constexpr guint32 kDoNotQueue = 4;
// Reply codes of RequestName. The 4 below is a reply and unrelated to the flag of the same value.
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

// Clearing also resets the pointer to null, which GLib requires before the same variable is passed
// to another call.
std::string take_error(GError*& error) {
    std::string text = error ? error->message : "unknown failure";
    g_clear_error(&error);
    return text;
}

std::string current_directory() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

}  // namespace

std::string SingleInstance::bus_name() {
    return std::string(platform::kApplicationIdentifier) + ".SingleInstance";
}

// Object paths allow neither dots nor hyphens within an element, so a bus name
// "a.b-c.SingleInstance" becomes "/a/b_c/SingleInstance". Both processes derive the path here and
// so agree on it.
std::string SingleInstance::object_path() {
    std::string path = "/" + bus_name();
    for (char& c : path) {
        if (c == '.')
            c = '/';
        else if (c == '-')
            c = '_';
    }
    return path;
}

SingleInstance::SingleInstance(std::function<void()> on_execute) : on_execute_(std::move(on_execute)) {}

SingleInstance::~SingleInstance() {
    // The registration holds a raw pointer to this object, so it has to go before the object does.
    // An id of zero means nothing was registered.
    if (registration_ && connection_) g_dbus_connection_unregister_object(connection_.get(), registration_);
}

void SingleInstance::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                    GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
    if (g_strcmp0(method, "ExecuteCallback") != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   "unknown method");
        return;
    }
    // The arguments of the later start are ignored: it only asks for the window.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The reply has already been sent, so the later start does not wait for the window. A failure
    // can only be logged here, as an exception must not unwind through GLib.
    try {
        static_cast<SingleInstance*>(self)->on_execute_();
    } catch (const std::exception& failure) {
        Log::host()->error("could not show the main window: {}", failure.what());
    }
}

SingleInstance::Claim SingleInstance::claim(const std::vector<std::string>& argv, std::string& problem) {
    GError* error = nullptr;
    connection_ = GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!connection_) {
        problem = take_error(error);
        return Claim::NoBus;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (!node) {
        problem = take_error(error);
        return Claim::NoBus;
    }
    static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
    // Exported before the name is requested: once the name is visible, another start may call at
    // any moment and must find the object there.
    registration_ = g_dbus_connection_register_object(connection_.get(), object_path().c_str(),
                                                      g_dbus_node_info_lookup_interface(node, kInterface), &vtable,
                                                      this, nullptr, &error);
    // The registration keeps its own reference to the interface description, so the node is
    // released whether or not registering succeeded.
    g_dbus_node_info_unref(node);
    if (!registration_) {
        problem = take_error(error);
        return Claim::NoBus;
    }

    GVariant* reply = g_dbus_connection_call_sync(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", bus_name().c_str(), kDoNotQueue),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        problem = take_error(error);
        return Claim::NoBus;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // g_bus_get_sync returns a connection shared within the process, so the name may already be
    // held by it; that counts as primary too.
    if (answer == kPrimaryOwner || answer == kAlreadyOwner) return Claim::Primary;

    // Someone else runs: hand over and leave, whatever the owner answers.
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("as"));
    for (const auto& argument : argv) g_variant_builder_add(&arguments, "s", argument.c_str());
    std::string cwd = current_directory();
    // In "(ass)" the "as" consumes the builder and the last "s" takes the directory. No auto start
    // means the bus launches nothing if the owner has just left, and the wait ends after 10000
    // milliseconds.
    GVariant* handed =
        g_dbus_connection_call_sync(connection_.get(), bus_name().c_str(), object_path().c_str(), kInterface,
                                    "ExecuteCallback", g_variant_new("(ass)", &arguments, cwd.c_str()), nullptr,
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &error);
    if (handed) g_variant_unref(handed);
    g_clear_error(&error);
    return Claim::HandedOver;
}

}  // namespace quorvane::host
