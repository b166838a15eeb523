// The model's turn verdicts, and a stored verdict read back.
#include "core/ai/turns.hpp"
#include "core/util/error.hpp"
#include "core/util/text.hpp"
#include "support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

namespace {

// The first input carries a structural turn, a thread and a comment, the second just an id and a
// time, so verdicts are checked against both a full and a nearly bare pull request.
std::vector<ai::TurnInput> make_inputs() {
    std::vector<ai::TurnInput> inputs(2);
    inputs[0].id = "github:octo~repo:1";
    inputs[0].updated_at = "2026-01-02T10:00:00Z";
    inputs[0].structural_turn = {"you", "2026-01-01T09:00:00Z", "review requested"};
    inputs[0].unresolved_threads.push_back({"thread-1", false, "src/a.cpp", 4, "alice", "2026-01-01T12:00:00Z", {}});
    inputs[0].comments.push_back(
        {"comment-1", "bob", "please look", "2026-01-01T13:00:00Z", "issue_comment", {}, {}, {}, {}, {}});
    inputs[1].id = "github:octo~repo:2";
    inputs[1].updated_at = "2026-01-03T10:00:00Z";
    return inputs;
}

}  // namespace

// Reads one parsed value in two ways, first as a stored verdict and then as a model's answer. A
// value that is no stored verdict still goes on to the second reading.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_logs();
    std::optional<Json> parsed = json_of(data, size);
    if (!parsed) return 0;
    const Json& answer = *parsed;
    static const std::vector<ai::TurnInput> inputs = make_inputs();
    // These pointers lead into the static vector, which is const and so never reallocates under
    // them.
    const std::vector<const ai::TurnInput*> pending{&inputs[0], &inputs[1]};

    // Stored verdicts are read with the same care as answers.
    if (auto stored = domain::read_turn_verdict(answer)) {
        // The verdict is written out and read back, then compared member by member, so a member
        // lost in writing shows up here.
        Json written;
        domain::to_json(written, *stored);
        const auto again = domain::read_turn_verdict(written);
        require(again && again->owner == stored->owner && again->rationale == stored->rationale &&
                    again->evidence == stored->evidence && again->confidence == stored->confidence &&
                    again->since_event_at == stored->since_event_at,
                "read_turn_verdict: stored round trip changed the verdict", written.dump());
    }

    domain::TurnVerdictMap verdicts;
    try {
        verdicts = ai::validate_turn_answer(answer, pending);
    } catch (const Error&) {
        return 0;
    }
    for (const auto& [id, verdict] : verdicts) {
        // Stays null when no pending input has this id. The check after the search must come
        // before the input is dereferenced for its evidence and times.
        const ai::TurnInput* input = nullptr;
        for (const ai::TurnInput* candidate : pending)
            if (candidate->id == id) input = candidate;
        require(input != nullptr, "validate_turn_answer: a verdict for a pull request not asked about", id);
        // Length is counted in code points, so a rationale in a non-Latin script is not cut short
        // for its bytes.
        require(!verdict.rationale.empty() && code_point_count(verdict.rationale) <= ai::kTurnRationaleMaxCharacters,
                "validate_turn_answer: rationale empty or too long", verdict.rationale);
        require(verdict.confidence == "high" || verdict.confidence == "low", "validate_turn_answer: confidence");
        require(!verdict.evidence.empty() && verdict.evidence.size() <= 3, "validate_turn_answer: evidence count");
        // The allowed evidence is worked out for this input alone, so evidence belonging to the
        // other pull request fails.
        const auto allowed = ai::allowed_turn_evidence(*input);
        for (const std::string& evidence : verdict.evidence)
            require(std::find(allowed.begin(), allowed.end(), evidence) != allowed.end(),
                    "validate_turn_answer: evidence the input does not hold", evidence);
        // The time is optional. When present it must equal an allowed one as text, so the same
        // instant spelled another way does not pass.
        if (verdict.since_event_at) {
            const auto times = ai::allowed_turn_times(*input);
            require(std::find(times.begin(), times.end(), *verdict.since_event_at) != times.end(),
                    "validate_turn_answer: a sinceEventAt the input does not hold", *verdict.since_event_at);
        }
        // Whatever validation lets through must also be readable once stored, which ties this part
        // to the stored reading above.
        Json written;
        domain::to_json(written, verdict);
        require(domain::read_turn_verdict(written).has_value(), "read_turn_verdict refuses a validated verdict",
                written.dump());
    }
    return 0;
}
