/*
 * Works out which of the user's moves are new since the last baseline, and keeps that baseline in
 * the settings store. select_new_moves only compares, so saving the baseline it returns is up to
 * the caller. Ids pass through a std::set wherever a baseline is built here, because the
 * comparison is a binary search and needs them sorted.
 */
#include "core/background/notifications.hpp"

#include <algorithm>
#include <set>

#include "core/store/settings.hpp"

namespace quorvane::background {

Json to_json(const NotificationBaseline& baseline) {
    return Json{{"scope", baseline.scope}, {"pullRequestIds", baseline.pull_request_ids}};
}

std::optional<NotificationBaseline> notification_baseline_from_json(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    const Json* scope = find_member(record, "scope");
    const Json* ids = find_member(record, "pullRequestIds");
    if (!scope || !scope->is_string() || !ids || !ids->is_array()) return std::nullopt;
    std::set<std::string> unique;
    for (const Json& id : *ids) {
        // One bad id rejects the whole record: dropping just that id would make its pull request
        // look new.
        if (!id.is_string()) return std::nullopt;
        unique.insert(id.get<std::string>());
    }
    return NotificationBaseline{scope->get<std::string>(), {unique.begin(), unique.end()}};
}

MoveSelection select_new_moves(const std::optional<NotificationBaseline>& previous, const std::string& scope,
                               const std::vector<MoveItem>& moves) {
    MoveSelection selection;
    std::set<std::string> now;
    for (const MoveItem& move : moves) now.insert(move.id);
    // Filled before the early return, so a cycle that tells of nothing still yields a baseline to
    // store.
    selection.baseline = {scope, {now.begin(), now.end()}};
    if (!previous || previous->scope != scope) return selection;
    std::set<std::string> told;
    for (const MoveItem& move : moves) {
        if (std::binary_search(previous->pull_request_ids.begin(), previous->pull_request_ids.end(), move.id)) continue;
        // A repeated id is told of once. With {a, b} before and the moves b, c, c now, only the
        // first c is selected and the baseline becomes {b, c}.
        if (told.insert(move.id).second) selection.newly_yours.push_back(move);
    }
    return selection;
}

std::optional<NotificationBaseline> read_notification_baseline(store::StatementRunner& runner) {
    std::optional<Json> record = store::read_setting_record(runner, store::kNotificationBaselineKey);
    if (!record) return std::nullopt;
    return notification_baseline_from_json(*record);
}

void write_notification_baseline(store::StatementRunner& runner, const NotificationBaseline& baseline,
                                 const Clock& clock) {
    store::write_setting(runner, store::kNotificationBaselineKey, to_json(baseline), clock);
}

void forget_notification_baseline(store::StatementRunner& runner) {
    store::delete_setting(runner, store::kNotificationBaselineKey);
}

}  // namespace quorvane::background
