/*
 * Checks how text from a remote service is cut down to a quote: controls and blanks fold into
 * single blanks, direction marks vanish, and the length is limited.
 */
#include "core/ai/remote_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::ai {
namespace {

TEST(RemoteTextTest, AQuoteIsOneTrimmedLineWithoutControlsOrDirectionChanges) {
    struct Case {
        const char* name;
        std::string remote;
        std::string quoted;
    };
    // In the second case CR, LF and tab fold into one blank, and ESC turns into a blank while the
    // "[31m" after it stays as ordinary text.
    const std::vector<Case> cases{
        {"plain text stays", "Rate limit exceeded.", "Rate limit exceeded."},
        {"line breaks and controls become one blank", "  one\r\n\ttwo\x1b[31m three\u0085 ", "one two [31m three"},
        {"a right-to-left override cannot flip what follows", "key \u202etpircs\u202c invalid", "key tpircs invalid"},
        {"every embedding and override", "a\u202ab\u202bc\u202cd\u202de\u202ef", "abcdef"},
        {"every isolate", "a\u2066b\u2067c\u2068d\u2069e", "abcde"},
        {"LRM, RLM and ALM", "a\u200eb\u200fc\u061cd", "abcd"},
        {"a quote made of direction changes only", "\u202e\u2066\u200f", ""},
        {"text of either direction stays", "\u05e9\u05dc\u05d5\u05dd hello", "\u05e9\u05dc\u05d5\u05dd hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(remote_text_excerpt(c.remote), c.quoted);
    }

    // Removed, not blanked: they neither split a word nor count towards the cut.
    std::string marked;
    // Builds twice the limit in characters, half of them marks, so the full run of x comes back
    // only if the marks go before the cut.
    for (std::size_t i = 0; i < kRemoteTextMaxCharacters; ++i) marked += "x\u200f";
    EXPECT_EQ(remote_text_excerpt(marked), std::string(kRemoteTextMaxCharacters, 'x'));
}

}  // namespace
}  // namespace quorvane::ai
