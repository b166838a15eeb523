/*
 * Recognises failures that end a pass by searching the message for fixed phrases, in any letter
 * case.
 */
#include "core/background/pass_control.hpp"

#include "core/util/text.hpp"

namespace quorvane::background {

bool is_fatal_ai_failure(std::string_view message) {
    // Entries must be lower case, because the message is lowered before the search.
    static constexpr std::string_view kFatalPatterns[] = {
        "codex is not signed in",          "usage limit is reached", "codex cli is too old",
        "openrouter rejected the api key", "insufficient credits",   "rate limit reached",
    };
    const std::string lower = ascii_lower(message);
    for (std::string_view pattern : kFatalPatterns)
        if (lower.find(pattern) != std::string::npos) return true;
    return false;
}

}  // namespace quorvane::background
