#include "core/readmodel/board.hpp"

#include "core/readmodel/attention_settings.hpp"
#include "core/readmodel/board_scope.hpp"
#include "core/readmodel/reviewer_inbox.hpp"
#include "core/readmodel/snoozes.hpp"

namespace quorvane::readmodel {

domain::BoardSources read_board_sources(store::StatementRunner& runner, TimePoint now,
                                        const std::optional<std::string>& query) {
    // One read of the board's items serves both the inbox's last-seen times
    // and the board membership. The board shows only what it derives from
    // the records, so they are read without the texts no derivation reads.
    const std::vector<BoardItemRow> items = read_board_items(runner);
    domain::BoardSources sources;
    sources.inbox = read_reviewer_inbox(runner, now, query, items, ChildColumns::ForDerivation);
    sources.board_item_ids = board_item_ids(items);
    sources.thresholds = read_attention_thresholds(runner);
    sources.snoozes = read_snoozes(runner);
    return sources;
}

domain::Board read_board(store::StatementRunner& runner, TimePoint now, const std::optional<std::string>& query,
                         const std::optional<std::string>& since_visit_label,
                         const std::optional<domain::TurnVerdictMap>& verdicts) {
    return domain::assemble_board(read_board_sources(runner, now, query), verdicts, since_visit_label, now);
}

}  // namespace quorvane::readmodel
