/*
 * Works out whether the window should be light or dark and reports changes. Two inputs are stored,
 * the portal's last value and GTK's hints, and each event replaces one of them and calls update,
 * which resolves both again and compares the result with the current scheme. The portal is asked
 * with ReadOne, then with Read if that method is unknown, while a signal subscription delivers
 * later changes. The GLib callbacks receive the object as a raw pointer, so the destructor has to
 * cut off every one of them.
 */
#include "host/desktop_theme.hpp"

#include <cstdlib>
#include <exception>

#include "host/logging.hpp"

namespace quorvane::host {
namespace {

constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";
constexpr std::uint32_t kPrefersDark = 1;
constexpr std::uint32_t kPrefersLight = 2;
// The portal is usually started on demand by the bus; its first answer may
// take a moment, but a desktop without one must not keep a call pending.
constexpr int kPortalCallTimeoutMs = 5000;

constexpr std::string_view kDarkVariantSuffix = ":dark";

// Read answers a variant inside a variant, ReadOne the value itself; a
// portal may wrap it more than once.
std::optional<std::uint32_t> color_scheme_value(GVariant* value) {
    // An own reference is taken so that each round can drop the level it leaves while the caller's
    // reference stays untouched. The callers have already opened the outer "(v)", so a ReadOne
    // answer of 1 arrives as a plain number and skips the loop, and a Read answer goes round once.
    GVariant* current = g_variant_ref(value);
    while (g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(current);
        g_variant_unref(current);
        current = inner;
    }
    std::optional<std::uint32_t> result;
    // A value of another type gives nothing, which counts as no preference.
    if (g_variant_is_of_type(current, G_VARIANT_TYPE_UINT32)) result = g_variant_get_uint32(current);
    g_variant_unref(current);
    return result;
}

// A handler that throws must not unwind through GLib's frames.
template <typename Body>
void guarded(const char* what, Body&& body) {
    try {
        body();
    } catch (const std::exception& failure) {
        Log::host()->error("{}: {}", what, failure.what());
    }
}

}  // namespace

std::string_view color_scheme_name(ColorScheme scheme) {
    return scheme == ColorScheme::Dark ? "dark" : "light";
}

ColorScheme resolve_color_scheme(std::optional<std::uint32_t> portal_value, const GtkThemeHints& hints) {
    // An empty optional equals neither constant, so a missing answer falls through to the hints
    // just as 0 does. A portal value of 2 gives Light even when GTK prefers dark.
    if (portal_value == kPrefersDark) return ColorScheme::Dark;
    if (portal_value == kPrefersLight) return ColorScheme::Light;
    if (hints.prefer_dark_theme) return ColorScheme::Dark;
    const std::string_view theme = hints.gtk_theme;
    // The length is checked first because the subtraction would wrap around for a shorter name.
    // "Adwaita:dark" has 12 characters, so the last 5 start at 7 and match.
    if (theme.size() >= kDarkVariantSuffix.size() &&
        theme.substr(theme.size() - kDarkVariantSuffix.size()) == kDarkVariantSuffix)
        return ColorScheme::Dark;
    return ColorScheme::Light;
}

GtkThemeHints read_gtk_theme_hints(GObject* gtk_settings) {
    GtkThemeHints hints;
    // The property is looked up first because g_object_get warns about a name the object does not
    // have.
    if (gtk_settings &&
        g_object_class_find_property(G_OBJECT_GET_CLASS(gtk_settings), "gtk-application-prefer-dark-theme")) {
        // g_object_get writes a whole gboolean, which is an int, so the bool field cannot be
        // passed directly.
        gboolean prefer_dark = FALSE;
        g_object_get(gtk_settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
        hints.prefer_dark_theme = prefer_dark;
    }
    if (const char* theme = std::getenv("GTK_THEME")) hints.gtk_theme = theme;
    return hints;
}

// The hints are read through the member, since the parameter has been moved from by then. This
// relies on read_gtk_hints_ being declared before gtk_hints_.
DesktopTheme::DesktopTheme(GDBusConnection* bus, GtkHintsReader read_gtk_hints, ChangeHandler on_change)
    : bus_(GObjectPtr<GDBusConnection>::share(bus)),
      read_gtk_hints_(std::move(read_gtk_hints)),
      on_change_(std::move(on_change)),
      gtk_hints_(read_gtk_hints_ ? read_gtk_hints_() : GtkThemeHints{}) {
    // Set directly and not through update, so the starting scheme is not reported as a change.
    // Without a bus the subscription and cancellable stay empty, which the destructor allows for.
    scheme_ = resolve_color_scheme(std::nullopt, gtk_hints_);
    if (!bus_) return;
    cancellable_ = g_cancellable_new();
    // Subscribed before the read, so a change in between is not missed.
    subscription_ = g_dbus_connection_signal_subscribe(bus_.get(), kPortalBusName, kSettingsInterface, "SettingChanged",
                                                       kPortalObjectPath, kAppearanceNamespace,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, this, nullptr);
    read_portal("ReadOne", on_read_one_reply);
}

DesktopTheme::~DesktopTheme() {
    if (cancellable_) {
        // A reply still on its way sees the cancellation and leaves this
        // object alone.
        g_cancellable_cancel(cancellable_);
        g_object_unref(cancellable_);
    }
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
    if (gtk_settings_) g_signal_handlers_disconnect_by_data(gtk_settings_, this);
}

// The expected type "(v)" makes GIO turn a reply of any other shape into an error, so the reply
// handlers can unpack it without checking.
void DesktopTheme::read_portal(const char* method, GAsyncReadyCallback reply) {
    g_dbus_connection_call(bus_.get(), kPortalBusName, kPortalObjectPath, kSettingsInterface, method,
                           g_variant_new("(ss)", kAppearanceNamespace, kColorSchemeKey), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, kPortalCallTimeoutMs, cancellable_, reply, this);
}

void DesktopTheme::on_read_one_reply(GObject* source, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // This check comes before self is used, because after a cancellation the object may already be
    // destroyed.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    auto* theme = static_cast<DesktopTheme*>(self);
    if (!answer) {
        // Portals before version 2 only know Read.
        const bool unknown_method = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
        g_error_free(error);
        if (unknown_method) {
            theme->read_portal("Read", on_read_reply);
        } else {
            guarded("could not follow the desktop's colour scheme", [&] { theme->portal_answered(std::nullopt); });
        }
        return;
    }
    guarded("could not follow the desktop's colour scheme", [&] {
        GVariant* value = nullptr;
        g_variant_get(answer, "(v)", &value);
        const std::optional<std::uint32_t> scheme = color_scheme_value(value);
        g_variant_unref(value);
        theme->portal_answered(scheme);
    });
    // Released outside the guarded body, so an exception in the change handler does not skip it.
    g_variant_unref(answer);
}

void DesktopTheme::on_read_reply(GObject* source, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    // There is no further method to try, so an error leaves scheme empty and GTK's hints decide.
    if (error) g_error_free(error);
    auto* theme = static_cast<DesktopTheme*>(self);
    guarded("could not follow the desktop's colour scheme", [&] {
        std::optional<std::uint32_t> scheme;
        if (answer) {
            GVariant* value = nullptr;
            g_variant_get(answer, "(v)", &value);
            scheme = color_scheme_value(value);
            g_variant_unref(value);
        }
        theme->portal_answered(scheme);
    });
    if (answer) g_variant_unref(answer);
}

void DesktopTheme::on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                      GVariant* parameters, gpointer self) {
    // Unpacking a tuple of another type would be a GLib error, so such a signal is dropped.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The "&s" strings point into parameters and must not be freed, while value is a new reference
    // that is released below on both paths.
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
    // The subscription filters by namespace only, so signals for its other keys arrive here too.
    if (g_strcmp0(name_space, kAppearanceNamespace) == 0 && g_strcmp0(key, kColorSchemeKey) == 0) {
        auto* theme = static_cast<DesktopTheme*>(self);
        guarded("could not follow the desktop's colour scheme", [&] {
            theme->portal_signalled_ = true;
            theme->portal_value_ = color_scheme_value(value);
            theme->update();
        });
    }
    g_variant_unref(value);
}

void DesktopTheme::portal_answered(std::optional<std::uint32_t> value) {
    if (portal_signalled_) return;
    portal_value_ = value;
    update();
}

// A portal preference still wins after this: with a stored value of 1 the scheme stays Dark
// whatever the new hints say.
void DesktopTheme::gtk_hints_changed() {
    if (read_gtk_hints_) gtk_hints_ = read_gtk_hints_();
    update();
}

void DesktopTheme::follow_gtk_settings(GObject* gtk_settings) {
    // The first object is kept and later calls are ignored, so the handler is connected once. No
    // reference is taken.
    if (gtk_settings_ || !gtk_settings) return;
    gtk_settings_ = gtk_settings;
    g_signal_connect(gtk_settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_gtk_notify), this);
}

void DesktopTheme::on_gtk_notify(GObject*, GParamSpec*, gpointer self) {
    guarded("could not follow GTK's theme", [&] { static_cast<DesktopTheme*>(self)->gtk_hints_changed(); });
}

// The new scheme is stored before the handler runs, so a handler that calls scheme() sees it. If
// the hints gave Light and the portal answers 1, the handler runs once with Dark, and a later
// signal with 1 stops at the comparison.
void DesktopTheme::update() {
    const ColorScheme next = resolve_color_scheme(portal_value_, gtk_hints_);
    if (next == scheme_) return;
    scheme_ = next;
    if (on_change_) on_change_(next);
}

}  // namespace quorvane::host
