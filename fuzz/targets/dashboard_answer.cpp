// The model's dashboard answer.
#include "core/ai/dashboard.hpp"
#include "core/util/error.hpp"
#include "core/util/text.hpp"
#include "support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

namespace {

// Hands strictly parsed JSON to validate_dashboard_answer with three known pull request ids, and
// aborts when an accepted answer breaks a rule; a refusal by Error ends the run quietly. The
// agenda is walked before the movements, since the movement loop needs the complete set of agenda
// ids. Cards are then paired with the machine summaries, and the content is written out as JSON.
// Lengths count code points, not bytes, and a text exactly at its limit passes.
void require_within(const std::string& text, size_t limit, const char* what) {
    require(code_point_count(text) <= limit, what, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_logs();
    std::optional<Json> parsed = json_of(data, size);
    if (!parsed) return 0;
    const Json& answer = *parsed;
    static const std::set<std::string> kKnown{"github:octo~repo:1", "github:octo~repo:2", "github:octo~tools:9"};
    ai::DashboardAnswer result;
    try {
        result = ai::validate_dashboard_answer(answer, kKnown);
    } catch (const Error&) {
        return 0;
    }
    const ai::DashboardContent& content = result.content;
    require(!content.start_here.headline.empty(), "validate_dashboard_answer: empty headline kept");
    require_within(content.start_here.headline, ai::kDashboardShortTextMaxCharacters, "headline too long");
    require(content.start_here.entries.size() <= ai::kDashboardAgendaLimit, "too many agenda entries");
    require(content.what_moved.size() <= ai::kDashboardMovementLimit, "too many movement entries");
    require(content.cards.size() <= ai::kDashboardCardLimit, "too many cards");
    std::set<std::string> agenda;
    for (const auto& entry : content.start_here.entries) {
        require(kKnown.contains(entry.pull_request_id), "an agenda entry for an unknown pull request");
        require(agenda.insert(entry.pull_request_id).second, "a pull request twice on the agenda");
        require(!entry.why.empty(), "an agenda entry without a reason");
        require_within(entry.why, ai::kDashboardShortTextMaxCharacters, "agenda reason too long");
    }
    std::set<std::string> moved;
    for (const auto& entry : content.what_moved) {
        require(kKnown.contains(entry.pull_request_id), "a movement for an unknown pull request");
        // The agenda set is complete by now, so an overlap is found whatever the order of the
        // entries. Cards get no such check: a pull request on the agenda or among the movements
        // may also have a card.
        require(!agenda.contains(entry.pull_request_id), "a pull request both on the agenda and moved");
        require(moved.insert(entry.pull_request_id).second, "a pull request moved twice");
        for (const std::string* text : {&entry.actor, &entry.headline, &entry.consequence}) {
            require(!text->empty(), "an empty movement text kept");
            require_within(*text, ai::kDashboardShortTextMaxCharacters, "movement text too long");
        }
    }
    std::set<std::string> carded;
    for (const auto& card : content.cards) {
        require(kKnown.contains(card.pull_request_id), "a card for an unknown pull request");
        require(carded.insert(card.pull_request_id).second, "two cards for one pull request");
        for (const std::string* text : {&card.summary, &card.since_you_looked, &card.next_action}) {
            require(!text->empty(), "an empty card text kept");
            require_within(*text, ai::kDashboardCardTextMaxCharacters, "card text too long");
        }
        auto summary = result.machine_summaries.find(card.pull_request_id);
        // The end() test comes first, so a missing summary stops the && before summary is
        // dereferenced; require then aborts, which keeps the next line from using an end iterator.
        require(summary != result.machine_summaries.end() && !summary->second.empty(), "a card without its summary");
        require_within(summary->second, ai::kDashboardMachineSummaryMaxCharacters, "machine summary too long");
    }
    // The loop has shown that the cards have distinct ids and that each has a summary, so equal
    // sizes leave no room for extras: two cards with three summaries fail here.
    require(result.machine_summaries.size() == content.cards.size(), "a machine summary without a card");
    Json shown;
    // This runs outside the try block, so an exception while writing an accepted answer is not
    // taken for a refusal.
    ai::to_json(shown, content);
    (void)to_compact_text(shown);
    return 0;
}
