/*
 * Sends notifications to the session bus with asynchronous Notify calls and turns the service's
 * signals back into a callback. A notification goes from show() to send(), or waits in waiting_
 * while a call is under way; on_notify_answer() then records the id in shown_ and sends the
 * waiting one. on_signal() matches incoming ids against shown_ to report a click or mark the
 * notification closed. This state has no lock, so all of it must stay on one thread.
 */
#include "host/notifications.hpp"

#include <memory>

#include "host/logging.hpp"

namespace quorvane::host {
namespace {

// Sent as the action key and compared again in on_signal(), so both uses must keep the same text.
constexpr const char* kDefaultAction = "default";
constexpr guchar kUrgencyNormal = 1;
// -1: the service's own display time.
constexpr gint32 kServerExpiry = -1;
// Also bounds how long a silent service can hold back a waiting notification, since sending_ stays
// set until the call answers or times out.
constexpr gint kCallTimeoutMs = 10'000;

// What one Notify call needs back when it answers.
struct NotifyCall {
    // Not owned, and dangling once the notifier is destroyed; on_notify_answer() rules out a
    // cancelled call before following it.
    DesktopNotifier* notifier;
    // Travels with the call because shown_ must keep describing the previous notification until
    // the service returns the new id.
    background::NotificationTarget target;
};

}  // namespace

DesktopNotifier::DesktopNotifier(std::string app_name, std::string app_icon, std::string desktop_entry,
                                 Activated on_activated)
    : app_name_(std::move(app_name)),
      app_icon_(std::move(app_icon)),
      desktop_entry_(std::move(desktop_entry)),
      on_activated_(std::move(on_activated)),
      cancellable_(g_cancellable_new()) {
    GError* error = nullptr;
    connection_ = GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!connection_) {
        unavailable(std::string("no session bus: ") + (error ? error->message : "unknown failure"));
        g_clear_error(&error);
        return;
    }
    // No filter on the first argument, so signals about other programs' notifications arrive too
    // and on_signal() sorts them out by id. Both subscriptions hold a bare this, which is why the
    // destructor must end them.
    action_subscription_ = g_dbus_connection_signal_subscribe(
        connection_.get(), kNotificationsBusName, kNotificationsInterface, "ActionInvoked", kNotificationsObjectPath,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    closed_subscription_ = g_dbus_connection_signal_subscribe(
        connection_.get(), kNotificationsBusName, kNotificationsInterface, "NotificationClosed",
        kNotificationsObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
}

DesktopNotifier::~DesktopNotifier() {
    // Cancelling does not drop the callback: it still runs later from the main loop and frees its
    // NotifyCall.
    g_cancellable_cancel(cancellable_.get());
    if (connection_) {
        // The session bus connection is shared within the process and can outlive this object. An
        // id of 0 means the subscription was never made.
        if (action_subscription_) g_dbus_connection_signal_unsubscribe(connection_.get(), action_subscription_);
        if (closed_subscription_) g_dbus_connection_signal_unsubscribe(connection_.get(), closed_subscription_);
    }
}

void DesktopNotifier::show(const background::Notification& notification) {
    if (!connection_) return;
    if (sending_) {
        // Overwrites what was waiting: if A is being sent and B then C arrive, only C follows A.
        waiting_ = notification;
        return;
    }
    send(notification);
}

void DesktopNotifier::send(background::Notification notification) {
    sending_ = true;
    // Notify takes actions as a flat list of alternating keys and labels, here "default" followed
    // by "Open".
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // The label shows where a server draws actions as buttons.
    g_variant_builder_add(&actions, "s", kDefaultAction);
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(kUrgencyNormal));
    if (!desktop_entry_.empty())
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry_.c_str()));
    // The second value is the id to replace, 0 asking for a new notification: with id 7 still open
    // it is 7, after 7 was closed it is 0. g_variant_new consumes both builders, and the call
    // below takes over the floating parameters, so nothing is released here.
    GVariant* parameters =
        g_variant_new("(susssasa{sv}i)", app_name_.c_str(), shown_ && shown_->open ? shown_->id : 0u, app_icon_.c_str(),
                      notification.summary.c_str(), notification.body.c_str(), &actions, &hints, kServerExpiry);
    // The NotifyCall passes to on_notify_answer(), which deletes it. Naming "(u)" as the reply
    // type makes GLib report any other reply as an error, so the answer can be unpacked without a
    // further check.
    g_dbus_connection_call(connection_.get(), kNotificationsBusName, kNotificationsObjectPath, kNotificationsInterface,
                           "Notify", parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                           cancellable_.get(), on_notify_answer, new NotifyCall{this, notification.target});
}

void DesktopNotifier::on_notify_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // A cancelled call answers after the notifier is gone: touch nothing.
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    DesktopNotifier& notifier = *call->notifier;
    notifier.sending_ = false;
    if (reply) {
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        // Replaces the whole record, with open back at true; from here on a click on an earlier id
        // no longer matches.
        notifier.shown_ = Shown{id, std::move(call->target)};
    } else {
        // shown_ stays as it was, so the next notification can still replace the one shown before
        // the failure.
        notifier.unavailable(error ? error->message : "unknown failure");
        g_clear_error(&error);
    }
    if (notifier.waiting_) {
        // Emptied before sending, otherwise the next answer would send the same notification
        // again. This runs after a failed call as well, so one failure does not strand the waiting
        // one.
        background::Notification next = std::move(*notifier.waiting_);
        notifier.waiting_.reset();
        notifier.send(std::move(next));
    }
}

void DesktopNotifier::unavailable(const std::string& why) {
    // Only the first failure of this notifier is logged; later ones stay silent even when the
    // reason differs.
    if (unavailable_logged_) return;
    unavailable_logged_ = true;
    Log::host()->warn("Desktop notifications are not shown, no notification service answered: {}", why);
}

void DesktopNotifier::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                GVariant* parameters, gpointer self) {
    auto& notifier = *static_cast<DesktopNotifier*>(self);
    if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const gchar* action = nullptr;
        // "&s" borrows the string from parameters, so action must not be freed or kept beyond this
        // call.
        g_variant_get(parameters, "(u&s)", &id, &action);
        // Another program's notification, or an older one of ours, opens nothing.
        if (!notifier.shown_ || notifier.shown_->id != id || g_strcmp0(action, kDefaultAction) != 0) return;
        // A copy, because shown_ may be replaced by a later answer if the callback lets the main
        // loop run.
        const background::NotificationTarget target = notifier.shown_->target;
        // Servers close a notification once its action ran; the next one is new.
        notifier.shown_->open = false;
        if (!notifier.on_activated_) return;
        // Exceptions stop here: this frame returns into GLib.
        try {
            notifier.on_activated_(target);
        } catch (const std::exception& failure) {
            Log::host()->warn("Opening what a notification shows failed: {}", failure.what());
        }
        return;
    }
    if (g_strcmp0(signal, "NotificationClosed") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0;
        guint32 reason = 0;
        // The reason has to be unpacked to match the signature, but every reason counts the same
        // here.
        g_variant_get(parameters, "(uu)", &id, &reason);
        // The next one is a new notification, not a replacement of a closed one.
        if (notifier.shown_ && notifier.shown_->id == id) notifier.shown_->open = false;
    }
}

}  // namespace quorvane::host
