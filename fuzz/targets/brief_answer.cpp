// The model's answer for a pull-request brief, and a stored brief read back.
#include "core/ai/brief.hpp"
#include "core/util/error.hpp"
#include "core/util/text.hpp"
#include "support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

namespace {

// Parses the input strictly, passes it to validate_pr_brief with a fixed list of three locations,
// and aborts through require when an accepted brief breaks a bound. Input that is not JSON, or
// that the validator refuses with an Error, ends the run quietly. An accepted brief is then
// written as compact JSON, validated again against the same list and compared with the first
// result.
void require_within(const std::string& text, size_t limit, const char* what) {
    // A cut text keeps `limit` characters and an ellipsis.
    require(code_point_count(text) <= limit + 1, what, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_logs();
    std::optional<Json> parsed = json_of(data, size);
    if (!parsed) return 0;
    const Json& answer = *parsed;
    static const std::vector<std::string> kAllowed{"src/main.cpp:12", "README.md", "src/util.hpp:3"};
    ai::PrBrief brief;
    try {
        brief = ai::validate_pr_brief(answer, kAllowed);
    } catch (const Error&) {
        // A refusal is a legal outcome, so nothing is checked; only a brief the validator returned
        // is held to the rules below.
        return 0;
    }
    // The conversation text is left out here, so a brief with an empty one passes.
    require(!brief.your_move.empty() && !brief.what_this_does.empty(), "validate_pr_brief: kept an empty narrative");
    require_within(brief.your_move, ai::kBriefNarrativeMaxCharacters, "validate_pr_brief: your-move too long");
    require_within(brief.what_this_does, ai::kBriefNarrativeMaxCharacters, "validate_pr_brief: overview too long");
    require_within(brief.conversation, ai::kBriefNarrativeMaxCharacters, "validate_pr_brief: conversation too long");
    require(brief.threads.size() <= ai::kBriefThreadNoteLimit, "validate_pr_brief: too many thread notes");
    require(brief.since_you_looked.size() <= ai::kBriefSinceLimit, "validate_pr_brief: too many changes");
    std::set<std::string> files;
    for (const auto& thread : brief.threads) {
        require(std::find(kAllowed.begin(), kAllowed.end(), thread.file) != kAllowed.end(),
                "validate_pr_brief: a thread note on a location the pull request does not have", thread.file);
        // insert gives false in second when the location is already in the set, so two notes on
        // README.md abort at the second one.
        require(files.insert(thread.file).second, "validate_pr_brief: two notes on one location", thread.file);
        require_within(thread.note, ai::kBriefNoteMaxCharacters, "validate_pr_brief: thread note too long");
    }
    static const std::set<std::string> kKinds{"commit", "comment", "review", "thread", "check", "other"};
    for (const auto& change : brief.since_you_looked) {
        require(kKinds.contains(change.kind), "validate_pr_brief: unknown change kind", change.kind);
        require(!change.text.empty(), "validate_pr_brief: an empty change kept");
        require_within(change.text, ai::kBriefNoteMaxCharacters, "validate_pr_brief: change text too long");
    }
    // A stored brief is validated again when read; it must come back as it was stored.
    const std::string stored = to_compact_text(ai::to_json(brief));
    ai::PrBrief reread;
    try {
        reread = ai::validate_pr_brief(parse_json_strict(stored), kAllowed);
    } catch (const Error& failure) {
        // The same Error that is accepted above counts as a broken contract here, because this
        // input is the validator's own output.
        contract_broken("validate_pr_brief refuses a brief it produced", failure.what());
    }
    // A text already cut to limit + 1 characters must therefore survive the second validation
    // without being cut again.
    require(reread == brief, "validate_pr_brief: stored round trip changed the brief", stored);
    return 0;
}
