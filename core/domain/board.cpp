/*
 * Builds the board in one pass from the inbox to the items, and from the items to the digest and
 * the tray queue. Verdicts enter only while the items are built, so both later results see the
 * same turns.
 */
#include "core/domain/board.hpp"

namespace quorvane::domain {

namespace {

// Null stands both for no map and for no verdict on this id. The pointer leads into the caller's
// map, which must stay unchanged while it is used.
const TurnVerdict* verdict_for(const std::optional<TurnVerdictMap>& verdicts, const std::string& pull_request_id) {
    if (!verdicts) return nullptr;
    auto found = verdicts->find(pull_request_id);
    return found == verdicts->end() ? nullptr : &found->second;
}

}  // namespace

void to_json(Json& json, const Board& board) {
    json = Json::object();
    json["items"] = board.items;
    json["digest"] = board.digest;
    json["trayQueue"] = board.tray_queue;
}

std::vector<ReviewerInboxItem> build_board_items(const BoardSources& sources,
                                                 const std::optional<TurnVerdictMap>& verdicts, TimePoint now) {
    const ActorDirectory actors(sources.inbox.actors);
    const std::string& viewer_login = sources.inbox.viewer.login;
    std::vector<ReviewerInboxItem> items;
    for (const auto* entries : {&sources.inbox.items, &sources.inbox.inactive_items}) {
        for (const ReviewStateEntry& entry : *entries) {
            const std::string& id = entry.pull_request.id;
            // Entries dropped here are missing from the digest counts and the tray queue too, as
            // both are computed from this list.
            if (!sources.board_item_ids.contains(id)) continue;
            items.push_back(
                build_inbox_item(entry, actors, viewer_login, now, sources.thresholds, verdict_for(verdicts, id)));
        }
    }
    return items;
}

Board assemble_board(const BoardSources& sources, const std::optional<TurnVerdictMap>& verdicts,
                     const std::optional<std::string>& since_visit_label, TimePoint now) {
    Board board;
    board.items = build_board_items(sources, verdicts, now);
    board.digest = build_board_digest(board.items, since_visit_label);
    board.tray_queue = select_tray_queue(board.items);
    return board;
}

}  // namespace quorvane::domain
