// Remote texts quoted inside our sentences, and texts printed on a terminal.
#include "core/ai/remote_text.hpp"

#include "core/util/text.hpp"
#include "support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

namespace {

// Lists the blanks that a quoted text must not contain, apart from U+0020 itself. Tab and line
// feed are absent because check_excerpt tests for control characters just before it calls this.
bool is_blank(char32_t point) {
    return point == U' ' || point == 0x85 || point == 0xA0 || point == 0x1680 || (point >= 0x2000 && point <= 0x200A) ||
           point == 0x2028 || point == 0x2029 || point == 0x202F || point == 0x205F || point == 0x3000 ||
           point == 0xFEFF;
}

// Quotes the input once and checks that the result is valid UTF-8, within the length limit, on one
// line and free of stray blanks, then quotes the result again to see that it stays the same.
void check_excerpt(std::string_view input) {
    const std::string excerpt = ai::remote_text_excerpt(input);
    bool valid = false;
    const std::u32string points = decode_strict(excerpt, valid);
    require(valid, "remote_text_excerpt: output is not valid UTF-8", excerpt);
    // The limit counts code points, not bytes, so an excerpt of accented letters may take more
    // bytes than the limit's number.
    require(points.size() <= ai::kRemoteTextMaxCharacters, "remote_text_excerpt: output too long", excerpt);
    for (char32_t point : points) {
        require(!is_control(point), "remote_text_excerpt: a control character is left", excerpt);
        require(!is_bidi(point), "remote_text_excerpt: a bidirectional control is left", excerpt);
        require(point == U' ' || !is_blank(point), "remote_text_excerpt: a blank other than U+0020 is left", excerpt);
    }
    // The loop above leaves U+0020 as the one possible blank, so looking for two of them finds any
    // run of blanks.
    require(excerpt.find("  ") == std::string::npos, "remote_text_excerpt: two blanks in a row", excerpt);
    // An empty excerpt is accepted, and front() and back() must not be called on it.
    if (!points.empty()) {
        require(points.front() != U' ' && points.back() != U' ', "remote_text_excerpt: not trimmed", excerpt);
    }
    // Quoting an excerpt again changes nothing: it is already fit to quote.
    require(ai::remote_text_excerpt(excerpt) == excerpt, "remote_text_excerpt: not idempotent", excerpt);
}

// Checks one line-break mode at a time; the second pass has to use the same mode, since the modes
// differ in what they keep.
void check_terminal_text(std::string_view input, LineBreaks breaks) {
    const std::string safe = terminal_safe_text(input, breaks);
    bool valid = false;
    const std::u32string points = decode_strict(safe, valid);
    require(valid, "terminal_safe_text: output is not valid UTF-8", safe);
    for (char32_t point : points) {
        // Tab and line feed pass in Keep mode alone. A carriage return is refused in both modes.
        const bool kept_break = breaks == LineBreaks::Keep && (point == U'\t' || point == U'\n');
        require(kept_break || !is_control(point), "terminal_safe_text: a control character is left", safe);
        require(!is_bidi(point), "terminal_safe_text: a bidirectional control is left", safe);
    }
    require(terminal_safe_text(safe, breaks) == safe, "terminal_safe_text: not idempotent", safe);
}

}  // namespace

// Sends the same bytes through the excerpt check and through both terminal modes, so one input
// exercises all three.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = text_of(data, size);
    check_excerpt(input);
    check_terminal_text(input, LineBreaks::Keep);
    check_terminal_text(input, LineBreaks::AsSpace);
    return 0;
}
