#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::background {

// Titles are cut to this many characters, the ellipsis included.
inline constexpr std::size_t kNotificationTitleLimit = 120;
// A notification of several pull requests lists this many titles.
inline constexpr std::size_t kNotificationListedTitles = 3;

// One pull request that is the user's move, as the board shows it.
struct MoveItem {
    std::string id;
    std::string repository;
    long long number = 0;
    std::string title;
    std::string reason;  // the board's reason sentence
    std::string updated_at_iso;

    bool operator==(const MoveItem&) const = default;
};

// What a click on a notification opens.
struct NotificationTarget {
    enum class Kind { PullRequest, YourMoveTab };
    Kind kind = Kind::YourMoveTab;
    std::string pull_request_id;  // with Kind::PullRequest only

    bool operator==(const NotificationTarget&) const = default;
};

// One desktop notification. `summary` is plain text; `body` is safe as the
// body markup notification servers may interpret (every `&`, `<` and `>` is
// escaped), and plain text to a server that shows it as it is.
struct Notification {
    std::string summary;
    std::string body;
    NotificationTarget target;

    bool operator==(const Notification&) const = default;
};

// Text from GitHub on one line of a notification: control characters,
// C1 controls and bidirectional controls removed (tab and line breaks read
// as spaces), invalid UTF-8 replaced. Pure.
std::string notification_safe_text(std::string_view text);

// `&`, `<` and `>` as entities, so a server that announces body markup shows
// a title such as "<b>" or "<img src=…>" as the text it is. Pure.
std::string escape_body_markup(std::string_view text);

// A title made safe and cut to kNotificationTitleLimit characters, a cut one
// ending in "…". Not escaped. Pure.
std::string notification_title(std::string_view title);

// The notification of the pull requests that just became the user's move,
// in the order given; nothing for none. One: the summary
// "<repository>#<number> is your move", the body its title and, on the next
// line, its reason, and a click opens it. Several: "<n> pull requests are
// your move", the first kNotificationListedTitles titles one per line, and a
// click opens the "Your move" tab. Pure.
std::optional<Notification> compose_notification(const std::vector<MoveItem>& newly_yours);

}  // namespace quorvane::background
