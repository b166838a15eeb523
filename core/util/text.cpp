/*
 * Handles UTF-8 text by decoding it to code points, working on those and encoding the result
 * again, so no cut or filter can split a character. Decoding repairs invalid input first, which
 * means such bytes come back as U+FFFD. The ASCII helpers and the join work on bytes directly and
 * leave the other bytes as they are.
 */
#include "core/util/text.hpp"

#include <utf8.h>

#include <cctype>

namespace quorvane {

bool is_valid_utf8(std::string_view text) {
    return utf8::is_valid(text.begin(), text.end());
}

std::string to_valid_utf8(std::string_view text) {
    std::string result;
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(result), 0xFFFD);
    return result;
}

std::u32string code_points(std::string_view text) {
    // Repaired before decoding because utf8to32 throws on invalid sequences.
    std::string valid = to_valid_utf8(text);
    std::u32string points;
    utf8::utf8to32(valid.begin(), valid.end(), std::back_inserter(points));
    return points;
}

std::string from_code_points(std::u32string_view points) {
    std::string text;
    utf8::utf32to8(points.begin(), points.end(), std::back_inserter(text));
    return text;
}

std::string first_code_points(std::string_view text, size_t count) {
    std::u32string points = code_points(text);
    // Only ever shortens: a bare resize would pad a shorter text with null characters.
    if (points.size() > count) points.resize(count);
    return from_code_points(points);
}

size_t code_point_count(std::string_view text) {
    return code_points(text).size();
}

namespace {
bool is_space(char32_t c) {
    return c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
}  // namespace

std::string trim(std::string_view text) {
    // Decoded first because white space such as U+00A0 takes more than one byte in UTF-8.
    std::u32string points = code_points(text);
    size_t begin = 0, end = points.size();
    while (begin < end && is_space(points[begin])) ++begin;
    while (end > begin && is_space(points[end - 1])) --end;
    return from_code_points(std::u32string_view(points).substr(begin, end - begin));
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string joined;
    for (size_t index = 0; index < parts.size(); ++index) {
        // The separator goes before each part but the first, so an empty list gives an empty text
        // and empty parts still get their separators.
        if (index > 0) joined += separator;
        joined += parts[index];
    }
    return joined;
}

std::string trim_ascii_space(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return std::string(text.substr(begin, end - begin));
}

bool is_bidi_control(char32_t point) {
    return point == 0x061C || point == 0x200E || point == 0x200F || (point >= 0x202A && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069);
}

std::string terminal_safe_text(std::string_view text, LineBreaks line_breaks) {
    std::u32string kept;
    for (char32_t point : code_points(text)) {
        // Handled before the control filter below, which would otherwise drop these three.
        // "a\r\nb" becomes "a", two spaces, "b" with AsSpace, and keeps just the line feed with
        // Keep.
        if (point == U'\t' || point == U'\n' || point == U'\r') {
            if (line_breaks == LineBreaks::AsSpace)
                kept.push_back(U' ');
            else if (point != U'\r')
                kept.push_back(point);
            continue;
        }
        if (point < 0x20 || (point >= 0x7F && point <= 0x9F) || is_bidi_control(point)) continue;
        kept.push_back(point);
    }
    return from_code_points(kept);
}

std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    // Bytes of multi-byte characters are all 0x80 or above, so they never match A to Z and the
    // UTF-8 stays intact.
    for (char& character : lowered)
        if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
    return lowered;
}

}  // namespace quorvane
