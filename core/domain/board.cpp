/*
 * Splits the inbox entries that have a live board item into those shown and those put aside by a
 * snooze, then derives the digest and tray queue from the shown ones. Both builders walk the
 * active list before the inactive one and apply the same membership and snooze tests, so with one
 * `now` an entry lands in at most one group. Snoozes are only read here, and turn verdicts reach
 * only the shown items.
 */
#include "core/domain/board.hpp"

#include <algorithm>

#include "core/util/time.hpp"

namespace quorvane::domain {

namespace {

// Null means either that no verdict map was given or that it lacks this id; the item then keeps
// its derived turn. A non-null result points into the caller's map.
const TurnVerdict* verdict_for(const std::optional<TurnVerdictMap>& verdicts, const std::string& pull_request_id) {
    if (!verdicts) return nullptr;
    auto found = verdicts->find(pull_request_id);
    return found == verdicts->end() ? nullptr : &found->second;
}

// Null covers both a pull request without a snooze and one whose snooze no longer holds. Otherwise
// the result points into `sources.snoozes`, so callers copy it if they keep it.
const Snooze* holding_snooze(const BoardSources& sources, const PullRequestRecord& record, TimePoint now) {
    auto found = sources.snoozes.find(record.id);
    if (found == sources.snoozes.end()) return nullptr;
    return snooze_holds(found->second, record, sources.inbox.viewer.login, now) ? &found->second : nullptr;
}

// The time a snooze wakes by itself at the latest; activity may come sooner.
std::optional<TimePoint> wake_time(const Snooze& snooze) {
    // A missing wake time and one that does not parse both give nothing, which sorts the item
    // among the last.
    return snooze.wakes_at ? parse_iso_time(*snooze.wakes_at) : std::nullopt;
}

}  // namespace

void to_json(Json& json, const SnoozedBoardItem& snoozed) {
    json = Json::object();
    json["item"] = snoozed.item;
    json["snooze"] = snoozed.snooze;
}

void to_json(Json& json, const Board& board) {
    json = Json::object();
    json["items"] = board.items;
    json["digest"] = board.digest;
    json["trayQueue"] = board.tray_queue;
    json["snoozed"] = board.snoozed;
}

std::vector<ReviewerInboxItem> build_board_items(const BoardSources& sources,
                                                 const std::optional<TurnVerdictMap>& verdicts, TimePoint now) {
    const ActorDirectory actors(sources.inbox.actors);
    const std::string& viewer_login = sources.inbox.viewer.login;
    std::vector<ReviewerInboxItem> items;
    for (const auto* entries : {&sources.inbox.items, &sources.inbox.inactive_items}) {
        for (const ReviewStateEntry& entry : *entries) {
            const std::string& id = entry.pull_request.id;
            if (!sources.board_item_ids.contains(id)) continue;
            if (holding_snooze(sources, entry.pull_request, now)) continue;
            items.push_back(
                build_inbox_item(entry, actors, viewer_login, now, sources.thresholds, verdict_for(verdicts, id)));
        }
    }
    return items;
}

std::vector<SnoozedBoardItem> build_snoozed_items(const BoardSources& sources, TimePoint now) {
    const ActorDirectory actors(sources.inbox.actors);
    std::vector<SnoozedBoardItem> snoozed;
    for (const auto* entries : {&sources.inbox.items, &sources.inbox.inactive_items}) {
        for (const ReviewStateEntry& entry : *entries) {
            if (!sources.board_item_ids.contains(entry.pull_request.id)) continue;
            const Snooze* snooze = holding_snooze(sources, entry.pull_request, now);
            if (!snooze) continue;
            snoozed.push_back(
                {build_inbox_item(entry, actors, sources.inbox.viewer.login, now, sources.thresholds), *snooze});
        }
    }
    // The sort is stable so that items with equal wake times, or with none, stay in inbox order.
    std::stable_sort(snoozed.begin(), snoozed.end(), [](const SnoozedBoardItem& left, const SnoozedBoardItem& right) {
        const std::optional<TimePoint> left_wake = wake_time(left.snooze);
        const std::optional<TimePoint> right_wake = wake_time(right.snooze);
        // When just one side has a wake time, that side goes first. Two items without one compare
        // false both ways, which keeps this the strict ordering the sort requires.
        if (left_wake.has_value() != right_wake.has_value()) return left_wake.has_value();
        return left_wake && *left_wake < *right_wake;
    });
    return snoozed;
}

Board assemble_board(const BoardSources& sources, const std::optional<TurnVerdictMap>& verdicts,
                     const std::optional<std::string>& since_visit_label, TimePoint now) {
    Board board;
    board.items = build_board_items(sources, verdicts, now);
    // The digest and the tray queue read the finished items, so they must come after the
    // assignment above.
    board.digest = build_board_digest(board.items, since_visit_label);
    board.tray_queue = select_tray_queue(board.items);
    board.snoozed = build_snoozed_items(sources, now);
    return board;
}

}  // namespace quorvane::domain
