/*
 * Builds the text and click target of a desktop notification from the pull requests that became
 * the user's move. Titles and reasons are cleaned and trimmed first, titles are then cut, and
 * escaping comes last, so the limit counts real characters and no entity is cut in half. Only the
 * body is escaped.
 */
#include "core/background/notification_text.hpp"

#include "core/util/text.hpp"

namespace quorvane::background {

std::string notification_safe_text(std::string_view text) {
    return terminal_safe_text(text, LineBreaks::AsSpace);
}

// Each input character is looked at once, so the entities written are not escaped again: "a<b"
// becomes "a&lt;b". Going byte by byte is fine for UTF-8, whose multi-byte sequences never contain
// these ASCII characters.
std::string escape_body_markup(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char character : text) {
        switch (character) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += character;
        }
    }
    return escaped;
}

std::string notification_title(std::string_view title) {
    const std::string safe = trim(notification_safe_text(title));
    if (code_point_count(safe) <= kNotificationTitleLimit) return safe;
    // A title of 121 characters keeps 119 and gains the ellipsis, 120 in all, or fewer when the
    // cut leaves a space to trim.
    return trim(first_code_points(safe, kNotificationTitleLimit - 1)) + "\u2026";
}

std::optional<Notification> compose_notification(const std::vector<MoveItem>& newly_yours) {
    if (newly_yours.empty()) return std::nullopt;
    Notification notification;
    if (newly_yours.size() == 1) {
        const MoveItem& item = newly_yours.front();
        notification.summary =
            trim(notification_safe_text(item.repository)) + "#" + std::to_string(item.number) + " is your move";
        notification.body = escape_body_markup(notification_title(item.title));
        const std::string reason = trim(notification_safe_text(item.reason));
        // An empty reason adds no line break, so the body does not end in a blank line.
        if (!reason.empty()) notification.body += "\n" + escape_body_markup(reason);
        notification.target = {NotificationTarget::Kind::PullRequest, item.id};
        return notification;
    }
    notification.summary = std::to_string(newly_yours.size()) + " pull requests are your move";
    std::vector<std::string> titles;
    // With five moves the summary still says 5, while the body lists three titles.
    for (std::size_t index = 0; index < newly_yours.size() && index < kNotificationListedTitles; ++index)
        titles.push_back(escape_body_markup(notification_title(newly_yours[index].title)));
    notification.body = join(titles, "\n");
    notification.target = {NotificationTarget::Kind::YourMoveTab, ""};
    return notification;
}

}  // namespace quorvane::background
