#include "core/ai/board_item.hpp"

#include "core/ai/settings.hpp"
#include "core/ai/turns.hpp"
#include "core/domain/inbox_item.hpp"
#include "core/readmodel/board.hpp"

namespace quorvane::ai {

BoardWithVerdicts read_board_with_verdicts(store::StatementRunner& runner, TimePoint now,
                                           const std::optional<std::string>& query,
                                           const std::optional<std::string>& since_visit_label) {
    BoardWithVerdicts result;
    result.sources = readmodel::read_board_sources(runner, now, query);
    result.board = domain::assemble_board(result.sources, std::nullopt, since_visit_label, now);
    if (!read_ai_settings(runner).enabled) return result;
    TurnVerdictsResult verdicts = get_turn_verdicts(runner, result.board.digest, now);
    if (!verdicts.turns.empty())
        result.board = domain::assemble_board(result.sources, verdicts.turns, since_visit_label, now);
    result.turn_inference_error = std::move(verdicts.error_message);
    return result;
}

std::optional<domain::ReviewerInboxItem> read_board_item(store::StatementRunner& runner, TimePoint now,
                                                         std::string_view pull_request_id,
                                                         const std::optional<std::string>& query) {
    BoardWithVerdicts view = read_board_with_verdicts(runner, now, query, std::nullopt);
    for (auto& item : view.board.items)
        if (item.id == pull_request_id) return std::move(item);
    const domain::ActorDirectory actors(view.sources.inbox.actors);
    for (const auto* entries : {&view.sources.inbox.items, &view.sources.inbox.inactive_items})
        for (const domain::ReviewStateEntry& entry : *entries)
            if (entry.pull_request.id == pull_request_id)
                return domain::build_inbox_item(entry, actors, view.sources.inbox.viewer.login, now,
                                                view.sources.thresholds);
    return std::nullopt;
}

}  // namespace quorvane::ai
