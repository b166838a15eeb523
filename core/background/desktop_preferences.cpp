/*
 * Turns the desktop preferences into JSON and back, and changes the stored record. Everything read
 * from the store passes through normalise_desktop_preferences, which starts from the defaults and
 * takes over only members of the right type. Both writers go through change_record, which hands
 * the normalised stored record to a callback and stores what it returns. The JSON readers drop
 * unusable values silently, so a caller that wants to report bad input has to ask the refusal
 * functions.
 */
#include "core/background/desktop_preferences.hpp"

#include "core/store/settings.hpp"
#include "core/util/text.hpp"

namespace quorvane::background {

namespace {

// These must match the keys that normalise_preview_features and to_json spell out: a switch
// missing here would be neither merged by apply nor checked by previews_refusal.
constexpr const char* kPreviewNames[] = {"pullRequestDetail", "codeReviewDetail", "automaticCodeReview", "boardChat"};

struct ThemeName {
    Theme theme;
    std::string_view name;
};
constexpr ThemeName kThemeNames[] = {{Theme::System, "system"}, {Theme::Light, "light"}, {Theme::Dark, "dark"}};

// A missing member, null, 1 and "true" all read as false. The object check comes first because a
// stored `previews` may be any JSON value.
bool is_true(const Json& record, std::string_view name) {
    const Json* value = record.is_object() ? find_member(record, name) : nullptr;
    return value && value->is_boolean() && value->get<bool>();
}

// Edits its own copy, so the caller's record stays as it was. `handed_over` is left alone here,
// because a change has no member for it.
DesktopPreferences apply(DesktopPreferences preferences, const PreferencesChange& change) {
    // A given query of only spaces trims to empty and so clears the filter, while an absent one
    // keeps it.
    if (change.board_filter_query) preferences.board_filter_query = std::string(trim(*change.board_filter_query));
    if (change.run_in_background) preferences.run_in_background = *change.run_in_background;
    if (change.notify_when_my_move) preferences.notify_when_my_move = *change.notify_when_my_move;
    if (change.theme) preferences.theme = *change.theme;
    if (change.previews && change.previews->is_object()) {
        // Merging over the full stored set keeps the switches the change does not name, and the
        // dependency rule is then applied to the result. With pullRequestDetail and
        // codeReviewDetail stored as true, a change of {pullRequestDetail: false} merges to false
        // and true, which normalises to false and false. That result is what gets stored, so
        // turning the detail screen on again later does not bring code review back.
        Json merged = to_json(preferences.previews);
        for (const char* name : kPreviewNames)
            if (const Json* value = find_member(*change.previews, name); value && value->is_boolean())
                merged[name] = *value;
        preferences.previews = normalise_preview_features(merged);
    }
    return preferences;
}

// The edit works on the record read inside the update, not on one fetched earlier, so it builds on
// the current values. An edit that returns nothing leaves the store alone, and `after` then equals
// `before`.
SavedPreferences change_record(
    store::Database& database, const Clock& clock,
    const std::function<std::optional<DesktopPreferences>(const DesktopPreferences&)>& edit) {
    SavedPreferences saved;
    std::optional<Json> written = store::update_setting_record(
        database, store::kDesktopPreferencesKey,
        [&](const std::optional<Json>& stored) -> std::optional<Json> {
            saved.before = normalise_desktop_preferences(stored.value_or(Json::object()));
            auto next = edit(saved.before);
            if (!next) return std::nullopt;
            return to_json(*next);
        },
        clock);
    saved.after = written ? normalise_desktop_preferences(*written) : saved.before;
    return saved;
}

}  // namespace

std::string_view theme_name(Theme theme) {
    for (const ThemeName& entry : kThemeNames)
        if (entry.theme == theme) return entry.name;
    // Reached only by a value that has no entry in the table. The returned view points at a
    // literal in every case, so it stays valid.
    return "system";
}

// The match is exact: "Dark" or " dark" gives nothing.
std::optional<Theme> theme_from_name(std::string_view name) {
    for (const ThemeName& entry : kThemeNames)
        if (entry.name == name) return entry.theme;
    return std::nullopt;
}

std::optional<std::string> theme_refusal(const Json& theme) {
    // The type check has to come first, since get<std::string>() throws on a value that is not a
    // string.
    if (theme.is_string() && theme_from_name(theme.get<std::string>())) return std::nullopt;
    return "the theme must be system, light or dark";
}

// Each dependent switch is computed from the normalised one above it, so the order of these
// assignments matters. {pullRequestDetail: false, codeReviewDetail: true, automaticCodeReview:
// true} gives false for all three, while boardChat depends on nothing.
PreviewFeatures normalise_preview_features(const Json& record) {
    PreviewFeatures previews;
    previews.pull_request_detail = is_true(record, "pullRequestDetail");
    previews.code_review_detail = previews.pull_request_detail && is_true(record, "codeReviewDetail");
    previews.automatic_code_review = previews.code_review_detail && is_true(record, "automaticCodeReview");
    previews.board_chat = is_true(record, "boardChat");
    return previews;
}

Json to_json(const PreviewFeatures& previews) {
    return Json{{"pullRequestDetail", previews.pull_request_detail},
                {"codeReviewDetail", previews.code_review_detail},
                {"automaticCodeReview", previews.automatic_code_review},
                {"boardChat", previews.board_chat}};
}

// The stored record is rebuilt from this list at each save, so a member that is not listed here
// does not survive one.
Json to_json(const DesktopPreferences& preferences) {
    return Json{{"boardFilterQuery", preferences.board_filter_query},
                {"runInBackground", preferences.run_in_background},
                {"notifyWhenMyMove", preferences.notify_when_my_move},
                {"previews", to_json(preferences.previews)},
                {"handedOver", preferences.handed_over},
                {"theme", theme_name(preferences.theme)}};
}

DesktopPreferences normalise_desktop_preferences(const Json& record) {
    DesktopPreferences preferences;
    if (!record.is_object()) return preferences;
    if (auto query = optional_string(record, "boardFilterQuery")) preferences.board_filter_query = trim(*query);
    // Not read with is_true, because this switch and the next default to true: a missing member
    // must leave them on.
    if (const Json* value = find_member(record, "runInBackground"); value && value->is_boolean())
        preferences.run_in_background = value->get<bool>();
    if (const Json* value = find_member(record, "notifyWhenMyMove"); value && value->is_boolean())
        preferences.notify_when_my_move = value->get<bool>();
    if (const Json* previews = find_member(record, "previews"))
        preferences.previews = normalise_preview_features(*previews);
    preferences.handed_over = is_true(record, "handedOver");
    // An unknown stored name becomes System, whereas in a change it leaves the stored theme as it
    // is.
    if (auto name = optional_string(record, "theme"))
        preferences.theme = theme_from_name(*name).value_or(Theme::System);
    return preferences;
}

PreferencesChange preferences_change_from_json(const Json& arguments) {
    PreferencesChange change;
    change.board_filter_query = optional_string(arguments, "boardFilterQuery");
    if (const Json* value = find_member(arguments, "runInBackground"); value && value->is_boolean())
        change.run_in_background = value->get<bool>();
    if (const Json* value = find_member(arguments, "notifyWhenMyMove"); value && value->is_boolean())
        change.notify_when_my_move = value->get<bool>();
    // Kept as raw JSON because apply must tell a switch that was not given from one given as
    // false, which PreviewFeatures cannot express.
    if (const Json* value = find_member(arguments, "previews"); value && value->is_object()) change.previews = *value;
    if (auto name = optional_string(arguments, "theme")) change.theme = theme_from_name(*name);
    return change;
}

// Names the first offending switch in the order of kPreviewNames. Absent switches pass, and so do
// unknown members.
std::optional<std::string> previews_refusal(const Json& previews) {
    for (const char* name : kPreviewNames)
        if (const Json* value = find_member(previews, name); value && !value->is_boolean())
            return std::string("the switch ") + name + " must be true or false";
    return std::nullopt;
}

DesktopPreferences read_desktop_preferences(store::StatementRunner& runner) {
    return normalise_desktop_preferences(store::read_setting_record_or_defaults(runner, store::kDesktopPreferencesKey));
}

SavedPreferences save_desktop_preferences(store::Database& database, const PreferencesChange& change,
                                          const Clock& clock) {
    return change_record(database, clock, [&](const DesktopPreferences& stored) -> std::optional<DesktopPreferences> {
        return apply(stored, change);
    });
}

SavedPreferences hand_over_desktop_preferences(store::Database& database, const PreferencesChange& change,
                                               const Clock& clock) {
    return change_record(database, clock, [&](const DesktopPreferences& stored) -> std::optional<DesktopPreferences> {
        // The flag is tested on the record read within the update, so a repeated hand-over finds
        // it set and cannot overwrite later saves.
        if (stored.handed_over) return std::nullopt;
        DesktopPreferences next = apply(stored, change);
        // Set after apply, so that even a change without members marks the record.
        next.handed_over = true;
        return next;
    });
}

}  // namespace quorvane::background
