/*
 * Passes one table of strings through terminal_safe_text in both line-break modes and compares
 * whole strings. The cases pair what has to go (escape, other C0 and C1 controls, DEL,
 * bidirectional controls) with close neighbours that have to come through unchanged.
 */
#include "core/util/text.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(TerminalSafeText, RemovesEveryControlATerminalActsOn) {
    struct Case {
        const char* name;
        // A std::string, not a const char*, so that an embedded NUL survives: the case built with
        // length 7 would otherwise end after z and never test the w.
        std::string input;
        std::string as_space;  // LineBreaks::AsSpace
        std::string keep;      // LineBreaks::Keep
    };
    // Some literals are split in two because a hex escape takes in every hex digit after it:
    // "\x7fb" would be read as one escape instead of DEL followed by b.
    const Case cases[] = {
        {"plain text stays", "Fix the parser – naïve ✓", "Fix the parser – naïve ✓", "Fix the parser – naïve ✓"},
        {"CSI colour sequence", "\x1b[31mred\x1b[0m", "[31mred[0m", "[31mred[0m"},
        {"OSC window title ended by BEL", "a\x1b]0;owned\x07z", "a]0;ownedz", "a]0;ownedz"},
        {"OSC ended by ST", "a\x1b]8;;http://x\x1b\\b", "a]8;;http://x\\b", "a]8;;http://x\\b"},
        {"bell, backspace, NUL", std::string("x\x07y\x08z\0w", 7), "xyzw", "xyzw"},
        {"DEL",
         "a\x7f"
         "b",
         "ab", "ab"},
        {"C1 CSI U+009B in UTF-8",
         "a\xc2\x9b"
         "31mb",
         "a31mb", "a31mb"},
        {"C1 OSC U+009D and NEL U+0085",
         "a\xc2\x9d"
         "0;t\xc2\x85z",
         "a0;tz", "a0;tz"},
        {"a lone 0x9B byte is not UTF-8: replaced",
         "a\x9b"
         "b",
         "a\xef\xbf\xbd"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"U+00A0 and later stay",
         "a\xc2\xa0"
         "b",
         "a\xc2\xa0"
         "b",
         "a\xc2\xa0"
         "b"},
        {"tab and line feed", "a\tb\nc", "a b c", "a\tb\nc"},
        {"carriage return never rewinds the line", "safe\rEVIL", "safe EVIL", "safeEVIL"},
        {"embeddings and overrides U+202A-U+202E", "a\u202ab\u202bc\u202cd\u202de\u202ef", "abcdef", "abcdef"},
        {"isolates U+2066-U+2069", "a\u2066b\u2067c\u2068d\u2069e", "abcde", "abcde"},
        {"LRM, RLM and ALM", "a\u200eb\u200fc\u061cd", "abcd", "abcd"},
        {"neighbours of the bidirectional controls stay", "a\u200db\u2029c\u2065d\u202fe",
         "a\u200db\u2029c\u2065d\u202fe", "a\u200db\u2029c\u2065d\u202fe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Called without a mode, so this also pins AsSpace as the default.
        EXPECT_EQ(terminal_safe_text(c.input), c.as_space);
        EXPECT_EQ(terminal_safe_text(c.input, LineBreaks::Keep), c.keep);
    }
}

}  // namespace
}  // namespace quorvane
