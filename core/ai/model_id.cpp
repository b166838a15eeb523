/*
 * Tests a string's first byte, then its length, then each code point, and turns a failed test into
 * an Error for callers that must stop.
 */
#include "core/ai/model_id.hpp"

#include "core/ai/settings.hpp"
#include "core/util/error.hpp"
#include "core/util/text.hpp"

namespace quorvane::ai {

namespace {

bool is_blank_control_or_bidi(char32_t point) {
    if (point < 0x20 || point == 0x7f || (point >= 0x80 && point < 0xa0)) return true;
    if (point == 0x2028 || point == 0x2029 || point == 0x200b || point == 0xfeff || is_bidi_control(point)) return true;
    // Whatever trim strips to nothing counts as blank, so ids refuse the same white space that
    // trim removes.
    return trim(from_code_points(std::u32string(1, point))).empty();
}

}  // namespace

bool is_model_id_word(std::string_view model) {
    if (model.empty() || model.front() == '-') return false;
    const std::u32string points = code_points(model);
    // The limit counts code points, not bytes.
    if (points.size() > kModelIdMaxCharacters) return false;
    for (char32_t point : points)
        if (is_blank_control_or_bidi(point)) return false;
    return true;
}

void check_model_id(std::string_view model) {
    if (!is_model_id_word(model)) throw Error(kModelIdShapeMessage);
}

}  // namespace quorvane::ai
