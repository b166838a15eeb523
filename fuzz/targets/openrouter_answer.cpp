// OpenRouter's answers: the status, the error body and the model's message,
// read for a structured call and for a chat reply.
#include "core/ai/openrouter.hpp"
#include "core/util/error.hpp"
#include "core/util/text.hpp"
#include "support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

namespace {

// A failure sentence quotes the remote party: one line, no controls, no
// reordering of the sentence around the quote.
void require_quotable(std::string_view sentence) {
    bool valid = false;
    const std::u32string points = decode_strict(sentence, valid);
    require(valid, "openrouter: failure sentence is not valid UTF-8", sentence);
    for (char32_t point : points)
        require(!is_control(point) && !is_bidi(point), "openrouter: control or bidirectional character in a sentence",
                sentence);
}

ai::OpenRouterClient client_for(std::string_view script) {
    ai::OpenRouterOptions options;
    options.base_url = "https://openrouter.test";
    return ai::OpenRouterClient(std::make_shared<ScriptedHttp>(script), options);
}

}  // namespace

// Input: the answer to a structured call, "%%", the answer to a chat call
// (each as ScriptedHttp reads it).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_logs();
    const auto parts = split_records(text_of(data, size));
    const Json schema{{"type", "object"}};
    try {
        (void)to_compact_text(client_for(parts[0]).request_structured("key", "model/x", "S", "U", "answer", schema));
    } catch (const Error& failure) {
        require_quotable(failure.what());
    }
    if (parts.size() < 2) return 0;
    try {
        const std::string reply = client_for(parts[1]).request_chat("key", "model/x", "S", {{"user", "hi"}});
        require(!reply.empty() && reply == trim(reply), "openrouter: chat reply empty or not trimmed", reply);
    } catch (const Error& failure) {
        require_quotable(failure.what());
    }
    return 0;
}
