#include "core/ai/board_item.hpp"

#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/ai/settings.hpp"
#include "core/ai/turns.hpp"
#include "core/domain/inbox_item.hpp"
#include "core/readmodel/board.hpp"

namespace quorvane::ai {

namespace {

// The stored verdicts a board shows cost as much again as the board to
// check (each input's discussion is read and hashed), yet they change only
// when the store does or when an item's derived turn does (that follows the
// clock). So the last answer is kept per connection, with the stamp of what
// the connection had seen and the derived turns it was checked for.
class VerdictMemo {
public:
    std::optional<TurnVerdictsResult> find(const store::Connection::ChangeStamp& stamp, const std::string& key) {
        std::lock_guard lock(mutex_);
        for (const Entry& entry : entries_)
            if (entry.stamp == stamp && entry.key == key) return entry.result;
        return std::nullopt;
    }

    void keep(const store::Connection::ChangeStamp& stamp, std::string key, TurnVerdictsResult result) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](const Entry& entry) { return entry.stamp.connection == stamp.connection; });
        if (entries_.size() >= kEntries) entries_.erase(entries_.begin());
        entries_.push_back({stamp, std::move(key), std::move(result)});
    }

private:
    static constexpr std::size_t kEntries = 8;  // more than a pool holds connections
    struct Entry {
        store::Connection::ChangeStamp stamp;
        std::string key;
        TurnVerdictsResult result;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

VerdictMemo& verdict_memo() {
    static VerdictMemo memo;
    return memo;
}

// Everything an answer depends on besides the store as the stamp saw it.
std::string verdict_key(const std::string& model, const domain::BoardSources& sources,
                        const domain::BoardDigest& digest) {
    std::map<std::string_view, const domain::ReviewStateEntry*> entries;
    for (const auto* list : {&sources.inbox.items, &sources.inbox.inactive_items})
        for (const auto& entry : *list) entries.emplace(entry.pull_request.id, &entry);
    Json key = Json::array({model});
    for (const auto& item : digest.items) {
        auto found = entries.find(item.id);
        if (found == entries.end()) {
            key.push_back(item.id);
            continue;
        }
        const domain::ReviewStateEntry& entry = *found->second;
        key.push_back(Json::array({item.id, domain::turn_owner_name(entry.turn.owner),
                                   entry.turn.since_event_at.value_or(""), entry.reason}));
    }
    return to_compact_text(key);
}

}  // namespace

BoardWithVerdicts read_board_with_verdicts(store::StatementRunner& runner, TimePoint now,
                                           const std::optional<std::string>& query,
                                           const std::optional<std::string>& since_visit_label) {
    // Taken before anything is read: a commit after it changes the next
    // stamp, so a kept answer is never newer than what its stamp promises.
    auto* connection = dynamic_cast<store::Connection*>(&runner);
    const std::optional<store::Connection::ChangeStamp> stamp =
        connection ? std::optional(connection->change_stamp()) : std::nullopt;
    BoardWithVerdicts result;
    result.sources = readmodel::read_board_sources(runner, now, query);
    result.board = domain::assemble_board(result.sources, std::nullopt, since_visit_label, now);
    const AiSettings settings = read_ai_settings(runner);
    if (!settings.enabled || result.board.digest.items.empty()) return result;
    std::string key = verdict_key(settings.model, result.sources, result.board.digest);
    std::optional<TurnVerdictsResult> known = stamp ? verdict_memo().find(*stamp, key) : std::nullopt;
    if (!known) {
        known = stored_turn_verdicts(runner, board_turn_inputs(runner, result.sources, result.board.digest),
                                     settings.model);
        if (stamp) verdict_memo().keep(*stamp, std::move(key), *known);
    }
    TurnVerdictsResult verdicts = std::move(*known);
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
