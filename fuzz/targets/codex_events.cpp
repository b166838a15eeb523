// What the Codex CLI prints: its JSON-line event stream, its standard error,
// and the agent message inside.
#include "core/ai/codex.hpp"
#include "core/ai/remote_text.hpp"
#include "core/util/error.hpp"
#include "support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

namespace {

void require_quotable(const std::string& sentence, const char* what) {
    bool valid = false;
    const std::u32string points = decode_strict(sentence, valid);
    require(valid, what, sentence);
    for (char32_t point : points) {
        require(!is_control(point) || point == U'\n' || point == U'\t', what, sentence);
        require(!is_bidi(point), what, sentence);
    }
}

}  // namespace

// Input: standard output, then optionally a "%%" record with standard error.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_logs();
    const auto parts = split_records(text_of(data, size));
    const std::string_view standard_output = parts[0];
    const std::string_view standard_error = parts.size() > 1 ? parts[1] : "";

    const ai::CodexEvents events = ai::read_codex_events(standard_output);
    (void)ai::codex_run_failed(events, 0);
    (void)ai::codex_refused_ephemeral(standard_error);

    // The failure sentence quotes the remote party; it must not forge lines or reorder the sentence.
    const std::string failure = ai::codex_failure_message(events, standard_error);
    require_quotable(failure, "codex_failure_message: control or bidirectional characters in the sentence");
    require(failure.find('\n') == std::string::npos, "codex_failure_message: a sentence of several lines", failure);

    if (events.agent_message) {
        try {
            (void)to_compact_text(ai::parse_codex_json(*events.agent_message, "pr_brief"));
        } catch (const Error& error) {
            require(std::string(error.what()) == ai::kCodexInvalidJsonMessage, "parse_codex_json: another error",
                    error.what());
        }
        (void)ai::strip_code_fence(*events.agent_message);
    }
    return 0;
}
