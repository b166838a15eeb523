/*
 * Checks how a light or dark scheme is settled from a settings portal's answer and GTK's hints,
 * first as a table over a plain function, then live over D-Bus. In the live tests a FakePortal
 * answers and signals on one connection of a private bus, while a DesktopTheme on the other
 * connection asks it and reports changes through record_ into changes_. Both sides run on the
 * test's own thread and the default main context, so nothing is delivered until run_until or
 * settle turns that context. The portal is built before the theme, so that the theme's first read
 * finds its name owned.
 */
#include "host/desktop_theme.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane::host {
namespace {

TEST(ResolveColorScheme, ThePortalDecidesAndGtkOnlyWhenItHasNoPreference) {
    struct Case {
        std::optional<std::uint32_t> portal;
        GtkThemeHints hints;
        ColorScheme expected;
    };
    // A portal value of 1 or 2 settles the scheme: the second row has both hints asking for dark
    // and still gives Light. With 0, no value or 7 the hints decide, and either of them is enough:
    // the flag with an empty theme name, or the name's suffix without the flag.
    const Case cases[] = {
        {1, {}, ColorScheme::Dark},
        {2, {true, "Adwaita:dark"}, ColorScheme::Light},
        {0, {}, ColorScheme::Light},
        {0, {true, ""}, ColorScheme::Dark},
        {std::nullopt, {false, "Adwaita:dark"}, ColorScheme::Dark},
        {std::nullopt, {false, "Adwaita"}, ColorScheme::Light},
        // Only the variant suffix counts, not a theme that merely has "dark" in its name.
        {std::nullopt, {false, "Darkish"}, ColorScheme::Light},
        {std::nullopt, {false, "Adwaita:darker"}, ColorScheme::Light},
        {std::nullopt, {false, ":dark"}, ColorScheme::Dark},
        // A value the portal does not define is no preference.
        {7, {false, "Adwaita:dark"}, ColorScheme::Dark},
        {7, {}, ColorScheme::Light},
    };
    // All rows fail on the same source line, so the streamed inputs are what tells them apart.
    for (const Case& c : cases)
        EXPECT_EQ(resolve_color_scheme(c.portal, c.hints), c.expected)
            << (c.portal ? std::to_string(*c.portal) : "none") << " " << c.hints.prefer_dark_theme << " "
            << c.hints.gtk_theme;
}

TEST(ColorSchemeName, IsWhatThePageReads) {
    EXPECT_EQ(color_scheme_name(ColorScheme::Light), "light");
    EXPECT_EQ(color_scheme_name(ColorScheme::Dark), "dark");
}

// A settings portal on a private bus: answers Read/ReadOne from `value` and
// emits SettingChanged on request. `read_one` false plays a version-1
// portal that only knows Read, which answers the value wrapped once more.
class FakePortal {
public:
    // The object is registered before the name is requested, so whoever sees the name owned can
    // already call the object. Failures are EXPECTs because gtest's fatal assertions cannot be
    // used in a constructor.
    FakePortal(GDBusConnection* connection, bool read_one) : connection_(connection), read_one_(read_one) {
        std::string xml =
            "<node><interface name='org.freedesktop.portal.Settings'>"
            "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='v' direction='out'/></method>";
        // GDBus checks calls against this description. With ReadOne left out it refuses such a
        // call itself, so on_call never runs and `calls` gets no entry for it.
        if (read_one_)
            xml +=
                "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
                "<arg type='v' direction='out'/></method>";
        xml +=
            "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
            "</interface></node>";
        GError* error = nullptr;
        node_ = g_dbus_node_info_new_for_xml(xml.c_str(), &error);
        EXPECT_NE(node_, nullptr);
        // The two property slots stay null because the interface declares no properties.
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        // `this` goes along as the callback's data, so the portal must stay at its address until
        // the destructor unregisters it.
        registration_ = g_dbus_connection_register_object(connection_, DesktopTheme::kPortalObjectPath,
                                                          node_->interfaces[0], &vtable, this, nullptr, &error);
        EXPECT_NE(registration_, 0u) << (error ? error->message : "");
        g_clear_error(&error);
        // Synchronous on purpose: the bus has dealt with the request before the constructor
        // returns, without a turn of the main context.
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", DesktopTheme::kPortalBusName, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, &error);
        EXPECT_NE(reply, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
        if (reply) g_variant_unref(reply);
    }
    // Unregisters first, so that no later call reaches on_call with a dead portal. The bus name is
    // not released here; it stays with the connection.
    ~FakePortal() {
        g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_node_info_unref(node_);
    }

    // Takes over `value` when it is a fresh, floating variant, so callers do not unref it. The
    // member `value` is left alone: a read after the signal would still answer the old number.
    void emit(const char* name_space, const char* key, GVariant* value) {
        g_dbus_connection_emit_signal(connection_, nullptr, DesktopTheme::kPortalObjectPath,
                                      "org.freedesktop.portal.Settings", "SettingChanged",
                                      g_variant_new("(ssv)", name_space, key, value), nullptr);
        // Sends the signal out before returning; the app's side still handles it only when the
        // main context runs.
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

    // Looked up when a call is handled, not at construction, so a test may set it any time before
    // it first runs the main context.
    std::uint32_t value = 0;
    // One "method namespace key" entry for each call that reached on_call, including those
    // answered with an error.
    std::vector<std::string> calls;

private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* portal = static_cast<FakePortal*>(data);
        const gchar* name_space = nullptr;
        const gchar* key = nullptr;
        // "&s" borrows the strings from `parameters`, so nothing is freed here and the log entry
        // below makes its own copy.
        g_variant_get(parameters, "(&s&s)", &name_space, &key);
        portal->calls.push_back(std::string(method) + " " + name_space + " " + key);
        if (g_strcmp0(name_space, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                       "Requested setting not found");
            return;
        }
        GVariant* scheme = g_variant_new_uint32(portal->value);
        // With `value` 1, ReadOne answers a variant holding the number 1, while Read answers a
        // variant holding a variant holding 1.
        if (g_strcmp0(method, "Read") == 0) scheme = g_variant_new_variant(scheme);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", scheme));
    }

    // Borrowed from the fixture, which drops it in TearDown, after the test body's portal is gone.
    GDBusConnection* connection_;
    bool read_one_;
    GDBusNodeInfo* node_ = nullptr;
    guint registration_ = 0;
};

// A private session bus for the test, with one connection for the portal and
// one for the window's side.
class DesktopThemeTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        portal_connection_ = connect();
        app_connection_ = connect();
    }
    // Undoes SetUp in reverse, dropping the connections while the bus still runs. Portals and
    // themes are locals of the test bodies, so they are gone by now.
    void TearDown() override {
        g_object_unref(app_connection_);
        g_object_unref(portal_connection_);
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }

    GDBusConnection* connect() {
        GError* error = nullptr;
        // Opens a new connection each time, where g_bus_get_sync would hand out one shared by both
        // sides. The message-bus flag makes it say Hello to the bus, which must come before any
        // other message.
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            g_test_dbus_get_bus_address(bus_),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        EXPECT_NE(connection, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
        return connection;
    }

    // Runs the main context until `done` holds; the bus's round trips are all
    // it waits for, and a guard ends a wait that would otherwise never end.
    template <typename Condition>
    bool run_until(Condition done) {
        bool gave_up = false;
        // The loop below sleeps in the main context until some source is ready. The guard is such
        // a source: it wakes the loop as well as setting the flag.
        const guint guard = g_timeout_add_seconds(
            20,
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &gave_up);
        while (!done() && !gave_up) g_main_context_iteration(nullptr, TRUE);
        // A guard that fired has already removed itself, and removing it again would make GLib
        // complain. One that has not fired must go, because it points at a local of this call.
        if (!gave_up) g_source_remove(guard);
        // Asked afresh, so a condition met in the very turn the guard fired still counts.
        return done();
    }

    // Lets every message already sent reach its handler: a ping to the portal
    // connection and back is answered only after what went before it.
    void settle() {
        // The portal goes first, so that replies it sends while being pinged are on their way
        // before the app's side is pinged in turn.
        for (GDBusConnection* connection : {portal_connection_, app_connection_}) {
            bool answered = false;
            g_dbus_connection_call(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer", "Ping",
                nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer flag) {
                    // An error would do as well as a reply: only the arrival matters, so the error
                    // is not asked for.
                    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                    if (reply) g_variant_unref(reply);
                    *static_cast<bool*>(flag) = true;
                },
                &answered);
            ASSERT_TRUE(run_until([&] { return answered; }));
        }
    }

    GTestDBus* bus_ = nullptr;
    GDBusConnection* portal_connection_ = nullptr;
    GDBusConnection* app_connection_ = nullptr;
    // Reported changes in order. The scheme a theme starts with is not among them.
    std::vector<ColorScheme> changes_;
    DesktopTheme::ChangeHandler record_ = [this](ColorScheme scheme) { changes_.push_back(scheme); };
};

TEST_F(DesktopThemeTest, ThePortalsPreferenceReplacesGtksAndItsChangesFollowLive) {
    FakePortal portal(portal_connection_, true);
    portal.value = 1;
    DesktopTheme theme(
        app_connection_, [] { return GtkThemeHints{}; }, record_);
    // Until the portal answers, GTK's hints hold.
    EXPECT_EQ(theme.scheme(), ColorScheme::Light);
    // The first change is the answer to the read: empty hints gave Light, the portal's 1 gives
    // Dark.
    ASSERT_TRUE(run_until([&] { return !changes_.empty(); }));
    EXPECT_EQ(theme.scheme(), ColorScheme::Dark);
    EXPECT_EQ(portal.calls, (std::vector<std::string>{"ReadOne org.freedesktop.appearance color-scheme"}));

    // Another setting, or another key of the namespace, changes nothing.
    portal.emit("org.gnome.desktop.interface", "color-scheme", g_variant_new_uint32(2));
    portal.emit("org.freedesktop.appearance", "accent-color", g_variant_new_uint32(2));
    portal.emit("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(2));
    ASSERT_TRUE(run_until([&] { return changes_.size() == 2; }));
    EXPECT_EQ(theme.scheme(), ColorScheme::Light);
    // A repeat of the current scheme is not a change.
    portal.emit("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(2));
    // The 1 sent after the repeated 2 gives the wait something to end on. Signals from one
    // connection keep their order, so the repeat has been handled by then.
    portal.emit("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(1));
    ASSERT_TRUE(run_until([&] { return changes_.size() == 3; }));
    // Gives a surplus report time to arrive before the whole list is compared.
    settle();
    EXPECT_EQ(changes_, (std::vector<ColorScheme>{ColorScheme::Dark, ColorScheme::Light, ColorScheme::Dark}));
}

TEST_F(DesktopThemeTest, NoPreferenceFromThePortalFallsBackToGtkAndFollowsItsChanges) {
    FakePortal portal(portal_connection_, true);
    portal.value = 0;
    // The theme's callback captures this by reference, so assigning to it later changes what the
    // theme reads next.
    GtkThemeHints hints{false, "Adwaita:dark"};
    DesktopTheme theme(
        app_connection_, [&] { return hints; }, record_);
    EXPECT_EQ(theme.scheme(), ColorScheme::Dark);
    ASSERT_TRUE(run_until([&] { return !portal.calls.empty(); }));
    // An answer of 0 changes nothing, so there is no change to wait for; settling lets it arrive
    // before the checks.
    settle();
    EXPECT_EQ(theme.scheme(), ColorScheme::Dark);
    EXPECT_TRUE(changes_.empty());

    hints = {};
    // Takes effect within the call: the scheme is checked right after it, with no turn of the main
    // context between.
    theme.gtk_hints_changed();
    EXPECT_EQ(theme.scheme(), ColorScheme::Light);
    // Once the portal has a preference, GTK's hints no longer count.
    portal.emit("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(1));
    ASSERT_TRUE(run_until([&] { return changes_.size() == 2; }));
    hints = {true, ""};
    portal.emit("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(2));
    ASSERT_TRUE(run_until([&] { return changes_.size() == 3; }));
    // The hints now ask for dark while the portal last said 2. Weighing them again must keep Light
    // and add no fourth entry.
    theme.gtk_hints_changed();
    EXPECT_EQ(changes_, (std::vector<ColorScheme>{ColorScheme::Light, ColorScheme::Dark, ColorScheme::Light}));
}

TEST_F(DesktopThemeTest, AnOlderPortalIsReadThroughRead) {
    FakePortal portal(portal_connection_, false);
    portal.value = 1;
    DesktopTheme theme(
        app_connection_, [] { return GtkThemeHints{}; }, record_);
    ASSERT_TRUE(run_until([&] { return !changes_.empty(); }));
    EXPECT_EQ(theme.scheme(), ColorScheme::Dark);
    // Dark also shows that the extra wrapping was undone, since the 1 sits one variant deeper
    // here.
    EXPECT_EQ(portal.calls, (std::vector<std::string>{"Read org.freedesktop.appearance color-scheme"}));
}

TEST_F(DesktopThemeTest, WithoutAPortalOrABusGtksHintsHold) {
    // Nobody owns the portal's name on this bus: the read fails.
    DesktopTheme theme(
        app_connection_,
        [] {
            return GtkThemeHints{true, ""};
        },
        record_);
    EXPECT_EQ(theme.scheme(), ColorScheme::Dark);
    // The failed read comes back during this; it must leave the hints' Dark in place and report
    // nothing.
    settle();
    EXPECT_EQ(theme.scheme(), ColorScheme::Dark);
    // With a null connection there is no portal to ask, and the hints alone give the scheme.
    DesktopTheme without_bus(
        nullptr,
        [] {
            return GtkThemeHints{false, "Adwaita:dark"};
        },
        record_);
    EXPECT_EQ(without_bus.scheme(), ColorScheme::Dark);
    EXPECT_TRUE(changes_.empty());
}

TEST_F(DesktopThemeTest, AnAnswerArrivingAfterTheObjectWentIsIgnored) {
    FakePortal portal(portal_connection_, true);
    portal.value = 1;
    {
        // Destroyed before the main context turns once, so the portal has not yet handled the
        // read. Its 1 against the hints' Light would be a change, and record_ outlives the theme
        // to catch it.
        DesktopTheme theme(
            app_connection_, [] { return GtkThemeHints{}; }, record_);
    }
    // The reply (or its cancellation) is dispatched now; it must not reach the
    // destroyed object, which would report a change.
    settle();
    EXPECT_TRUE(changes_.empty());
}

}  // namespace
}  // namespace quorvane::host
