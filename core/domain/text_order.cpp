#include "core/domain/text_order.hpp"

#include <string>
#include <utility>
#include <vector>

#include "core/util/text.hpp"

namespace quorvane::domain {

namespace {

// ASCII punctuation and symbols in the order the common root collation
// gives them (so "_" and "-" come before "/", unlike in byte order).
constexpr std::u32string_view kPunctuationOrder = U"_-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$";

// (group, weight): white space and controls, then punctuation and symbols,
// then digits, then letters, then everything beyond ASCII by code point.
std::pair<int, char32_t> primary_weight(char32_t point) {
    if (point <= U' ') return {0, point};
    if (point >= U'0' && point <= U'9') return {2, point};
    if (point >= U'a' && point <= U'z') return {3, point};
    if (point >= U'A' && point <= U'Z') return {3, point - U'A' + U'a'};
    if (point < 0x80) {
        size_t position = kPunctuationOrder.find(point);
        return {1, static_cast<char32_t>(position == std::u32string_view::npos ? point : position)};
    }
    return {4, point};
}

int tertiary_weight(char32_t point) {
    return (point >= U'A' && point <= U'Z') ? 1 : 0;
}

}  // namespace

int compare_locale_text(std::string_view left, std::string_view right) {
    const std::u32string a = code_points(left);
    const std::u32string b = code_points(right);
    const size_t common = std::min(a.size(), b.size());
    for (size_t index = 0; index < common; ++index) {
        auto wa = primary_weight(a[index]);
        auto wb = primary_weight(b[index]);
        if (wa != wb) return wa < wb ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t index = 0; index < common; ++index) {
        int ta = tertiary_weight(a[index]);
        int tb = tertiary_weight(b[index]);
        if (ta != tb) return ta < tb ? -1 : 1;
    }
    int raw = left.compare(right);
    return raw < 0 ? -1 : raw > 0 ? 1 : 0;
}

}  // namespace quorvane::domain
