#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>

#include "core/background/notification_text.hpp"
#include "host/gobject_ptr.hpp"

namespace quorvane::host {

inline constexpr const char* kNotificationsBusName = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsObjectPath = "/org/freedesktop/Notifications";
inline constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";

// Desktop notifications through the desktop's own notification service on
// the session bus. Each notification replaces the one shown before (its id
// as replaces_id), carries the app's icon, normal urgency and the "default"
// action, whose invocation (a click on it) reaches `on_activated` with what
// the notification opens. Where no session bus or no notification service
// is found, show() does nothing and the log says so once.
//
// Lives on the thread whose main context was the thread-default one when it
// was built (the main thread): show() is called there, and the service's
// answers and signals arrive there. Not thread safe.
class DesktopNotifier {
public:
    using Activated = std::function<void(const background::NotificationTarget& target)>;

    // `app_icon`: an icon name of the theme or a file:// URI of the icon.
    // `desktop_entry`: the desktop file's name without ".desktop".
    DesktopNotifier(std::string app_name, std::string app_icon, std::string desktop_entry, Activated on_activated);
    // Ends the calls under way; the notification shown stays on the desktop.
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    void show(const background::Notification& notification);

private:
    struct Shown {
        guint32 id = 0;
        background::NotificationTarget target;
        // Still on screen: the next notification replaces it. A closed one
        // stays clickable where the server shows it again from its history.
        bool open = true;
    };

    void send(background::Notification notification);
    void sent(GAsyncResult* result, background::NotificationTarget target);
    void unavailable(const std::string& why);
    static void on_notify_answer(GObject* source, GAsyncResult* result, gpointer data);
    static void on_signal(GDBusConnection* connection, const gchar* sender, const gchar* path, const gchar* interface,
                          const gchar* signal, GVariant* parameters, gpointer self);

    std::string app_name_;
    std::string app_icon_;
    std::string desktop_entry_;
    Activated on_activated_;
    GObjectPtr<GDBusConnection> connection_;
    GObjectPtr<GCancellable> cancellable_;
    guint action_subscription_ = 0;
    guint closed_subscription_ = 0;
    // The latest notification the service showed.
    std::optional<Shown> shown_;
    // One Notify call at a time, so the next one knows the id to replace;
    // what arrives meanwhile waits here, the newest only.
    bool sending_ = false;
    std::optional<background::Notification> waiting_;
    bool unavailable_logged_ = false;
};

}  // namespace quorvane::host
