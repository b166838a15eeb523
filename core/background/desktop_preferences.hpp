#pragma once

#include <optional>
#include <string>

#include "core/store/database.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::background {

// The preview switches: each opens a surface that is still settling.
struct PreviewFeatures {
    bool pull_request_detail = false;
    bool code_review_detail = false;
    bool automatic_code_review = false;
    bool board_chat = false;

    bool operator==(const PreviewFeatures&) const = default;
};

// The switches of a record as the page wrote it: a member counts as on only
// when it is exactly true, and a switch reads as off while the one it
// depends on is off (code review needs the detail screen, the background
// review needs the code-review surface), whatever was stored.
PreviewFeatures normalise_preview_features(const Json& record);
// { pullRequestDetail, codeReviewDetail, automaticCodeReview, boardChat }.
Json to_json(const PreviewFeatures& previews);

// The window's colours: the desktop's light or dark preference, or always
// one of the two.
enum class Theme { System, Light, Dark };
// "system", "light" or "dark".
std::string_view theme_name(Theme theme);
std::optional<Theme> theme_from_name(std::string_view name);
// The reason a `theme` argument is refused (not one of the names), or nothing.
std::optional<std::string> theme_refusal(const Json& theme);

// The preferences the window and the background cycle share, stored as the
// "desktop-preferences" settings record.
struct DesktopPreferences {
    // Trimmed; empty when no filter is stored.
    std::string board_filter_query;
    bool run_in_background = true;
    // A desktop notification when a pull request becomes the user's move.
    bool notify_when_my_move = true;
    PreviewFeatures previews;
    // The page has handed over what it kept in its own storage.
    bool handed_over = false;
    Theme theme = Theme::System;

    bool operator==(const DesktopPreferences&) const = default;
};

// { boardFilterQuery, runInBackground, notifyWhenMyMove, previews, handedOver, theme }.
Json to_json(const DesktopPreferences& preferences);
// A stored record read leniently: a member of the wrong type reads as its
// default.
DesktopPreferences normalise_desktop_preferences(const Json& record);

// The members a save or a hand-over gives; absent ones keep their values.
// `previews` is merged member by member over the stored switches, then
// normalised; its members other than the four switches are ignored.
struct PreferencesChange {
    std::optional<std::string> board_filter_query;
    std::optional<bool> run_in_background;
    std::optional<bool> notify_when_my_move;
    std::optional<Json> previews;
    std::optional<Theme> theme;
};

// Reads the change from the arguments of saveDesktopPreferences or
// handOverDesktopPreferences (types already checked by the operation table).
PreferencesChange preferences_change_from_json(const Json& arguments);
// The reason a `previews` argument is refused (a switch that is not a
// boolean), or nothing.
std::optional<std::string> previews_refusal(const Json& previews);

// getDesktopPreferences. Throws Error when the database fails.
DesktopPreferences read_desktop_preferences(store::StatementRunner& runner);

// saveDesktopPreferences: applies the change in one write transaction (so a
// change another process made meanwhile stays) and returns the record
// before and after it. Throws Error.
struct SavedPreferences {
    DesktopPreferences before;
    DesktopPreferences after;
};
SavedPreferences save_desktop_preferences(store::Database& database, const PreferencesChange& change,
                                          const Clock& clock);

// handOverDesktopPreferences: once per store, the values the page found in
// its own storage are applied and the record is marked handed over, even
// when nothing was given; afterwards the call changes nothing. Returns the
// record before and after. Throws Error.
SavedPreferences hand_over_desktop_preferences(store::Database& database, const PreferencesChange& change,
                                               const Clock& clock);

}  // namespace quorvane::background
