/*
 * Turns git's standard error into one sentence for the user by searching the lower-cased text for
 * known phrases. The order of the rules decides when several match: access, then network, then a
 * missing git. What matches no rule is passed on behind "git failed: ", and an empty text gets a
 * fixed sentence.
 */
#include "core/git/git_errors.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "core/util/text.hpp"

namespace quorvane::review {
namespace {

bool contains_any(const std::string& text, std::initializer_list<const char*> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](const char* needle) { return text.find(needle) != std::string::npos; });
}

bool is_word_char(char c) {
    // std::isalnum is undefined for negative values other than EOF, which a plain char above 0x7f
    // can be.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Checks both neighbours of an occurrence: "spawn git enoent" matches, "enoent_log" does not,
// because the underscore counts as part of a word.
bool contains_word(const std::string& text, const std::string& word) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        bool starts = at == 0 || !is_word_char(text[at - 1]);
        bool ends = at + word.size() == text.size() || !is_word_char(text[at + word.size()]);
        if (starts && ends) return true;
    }
    return false;
}

}  // namespace

std::string git_error_message(std::string_view standard_error) {
    std::string text = trim(standard_error);
    // The runner's own sentence for a run it ended at its limit.
    if (text.rfind("git did not finish within ", 0) == 0) return text;
    std::string folded = ascii_lower(text);
    if (contains_any(folded, {"authentication failed", "could not read username", "terminal prompts disabled", "403",
                              "401", "remote: not found", "repository not found", "404"}))
        return "git could not access the repository. Check that your GitHub token has access to it.";
    // "Operation too slow" is git's own stall limit giving a transfer up.
    if (contains_any(folded, {"could not resolve host", "couldn't resolve", "network", "timed out", "timeout",
                              "failed to connect", "connection reset", "operation too slow"}))
        return "git could not reach GitHub. Check your connection and try again.";
    if (contains_any(folded, {"command not found", "cannot run git", "is not recognized"}) ||
        contains_word(folded, "enoent"))
        return "Install git to enable local repository mirrors.";
    // Uses the trimmed text, not the folded copy, so git's own capitals survive.
    if (!text.empty()) return "git failed: " + text;
    return "git failed without an error message.";
}

}  // namespace quorvane::review
