/*
 * Makes text from outside fit to quote in one pass over its code points: controls that reorder
 * text are dropped, runs of blanks collapse into one, and the finished line is cut to the limit.
 */
#include "core/ai/remote_text.hpp"

#include "core/util/text.hpp"

namespace quorvane::ai {

namespace {

bool is_blank_or_control(char32_t point) {
    return point < 0x20 || point == 0x7f || (point >= 0x80 && point < 0xa0) || point == 0x2028 || point == 0x2029 ||
           point == 0x85 || point == 0xa0 || point == 0x1680 || (point >= 0x2000 && point <= 0x200a) ||
           point == 0x202f || point == 0x205f || point == 0x3000 || point == 0xfeff || point == ' ';
}

}  // namespace

std::string remote_text_excerpt(std::string_view text) {
    std::u32string points = code_points(text);
    std::u32string line;
    line.reserve(points.size());
    bool pending_blank = false;
    for (char32_t point : points) {
        // Invisible, and meant to join what is around them: removed, not
        // turned into a blank.
        if (is_bidi_control(point)) continue;
        if (is_blank_or_control(point)) {
            // A blank is only noted here and written before the next visible character, so leading
            // and trailing blanks never reach the line.
            pending_blank = !line.empty();
            continue;
        }
        if (pending_blank) line.push_back(U' ');
        pending_blank = false;
        line.push_back(point);
    }
    if (line.size() > kRemoteTextMaxCharacters) {
        // One place is kept for the ellipsis: 501 characters become 499 and the mark.
        line.resize(kRemoteTextMaxCharacters - 1);
        while (!line.empty() && line.back() == U' ') line.pop_back();
        line.push_back(U'\u2026');
    }
    return from_code_points(line);
}

}  // namespace quorvane::ai
