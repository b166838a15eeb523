#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/gobject_ptr.hpp"

namespace quorvane::host {

enum class ColorScheme { Light, Dark };

// "light" or "dark", as the page reads it.
std::string_view color_scheme_name(ColorScheme scheme);

// What GTK tells when the settings portal has no preference: its
// "gtk-application-prefer-dark-theme" setting and the GTK_THEME variable
// (a theme name ending in ":dark" asks for the dark variant).
struct GtkThemeHints {
    bool prefer_dark_theme = false;
    std::string gtk_theme;
};

// The scheme the window follows. `portal_value` is the portal's
// org.freedesktop.appearance color-scheme (0 no preference, 1 dark, 2 light),
// or nothing when the portal is absent or did not answer; values the portal
// does not define count as no preference.
ColorScheme resolve_color_scheme(std::optional<std::uint32_t> portal_value, const GtkThemeHints& hints);

// Reads the hints from a GtkSettings object (taken as a GObject so this
// library needs no GTK) and the GTK_THEME variable of this process.
GtkThemeHints read_gtk_theme_hints(GObject* gtk_settings);

// Follows the desktop's light or dark preference: the settings portal on the
// session bus first (read once, then its SettingChanged signal), GTK's hints
// when the portal has none. `on_change` runs on the main thread whenever the
// resolved scheme changes, never for a repeat of the current one.
//
// REQUIRES: created, used and destroyed on the main thread, whose default
// main context dispatches the bus's replies and signals.
class DesktopTheme {
public:
    using GtkHintsReader = std::function<GtkThemeHints()>;
    using ChangeHandler = std::function<void(ColorScheme)>;

    // `bus` is borrowed and may be null (no session bus: only GTK's hints
    // count). Until the portal's answer arrives, scheme() is GTK's; the
    // answer, when it changes that, is reported through on_change.
    DesktopTheme(GDBusConnection* bus, GtkHintsReader read_gtk_hints, ChangeHandler on_change);
    ~DesktopTheme();
    DesktopTheme(const DesktopTheme&) = delete;
    DesktopTheme& operator=(const DesktopTheme&) = delete;

    ColorScheme scheme() const { return scheme_; }

    // GTK's settings changed: the hints are read again. follow_gtk_settings
    // connects this to a GtkSettings object's notifications.
    void gtk_hints_changed();
    // Connects to `gtk_settings`' notify signals until this object goes. The
    // object must outlive this one (GtkSettings' default object does).
    void follow_gtk_settings(GObject* gtk_settings);

    static constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";
    static constexpr const char* kPortalObjectPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";

private:
    static void on_read_one_reply(GObject* source, GAsyncResult* result, gpointer self);
    static void on_read_reply(GObject* source, GAsyncResult* result, gpointer self);
    static void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GVariant* parameters, gpointer self);
    static void on_gtk_notify(GObject*, GParamSpec*, gpointer self);

    void read_portal(const char* method, GAsyncReadyCallback reply);
    void portal_answered(std::optional<std::uint32_t> value);
    void update();

    GObjectPtr<GDBusConnection> bus_;
    GtkHintsReader read_gtk_hints_;
    ChangeHandler on_change_;
    GtkThemeHints gtk_hints_;
    std::optional<std::uint32_t> portal_value_;
    // Set once a SettingChanged arrived, so a late answer to the first read
    // cannot overwrite the newer value.
    bool portal_signalled_ = false;
    ColorScheme scheme_ = ColorScheme::Light;
    guint subscription_ = 0;
    GObject* gtk_settings_ = nullptr;
    GCancellable* cancellable_ = nullptr;
};

}  // namespace quorvane::host
