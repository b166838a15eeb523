#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

bool is_valid_utf8(std::string_view text);
// Invalid sequences become U+FFFD.
std::string to_valid_utf8(std::string_view text);
// Unicode scalar values of UTF-8 text (invalid sequences read as U+FFFD).
std::u32string code_points(std::string_view text);
std::string from_code_points(std::u32string_view points);
// The first `count` scalar values, never cutting inside a character.
std::string first_code_points(std::string_view text, size_t count);
size_t code_point_count(std::string_view text);
// ASCII letters in lower case, every other byte as it is: the case folding
// of logins, label names, host names and tool messages.
std::string ascii_lower(std::string_view text);
// The parts with the separator between each two.
std::string join(const std::vector<std::string>& parts, std::string_view separator);
// Trims ASCII and Unicode white space at both ends.
std::string trim(std::string_view text);
// Trims only ASCII white space (space, tab, CR, LF, VT, FF): the set of HTTP
// header values and of GitHub's machine-made fields.
std::string trim_ascii_space(std::string_view text);

// What happens to tabs and line breaks when text is made safe for a terminal.
enum class LineBreaks {
    // Tab and line feed stay; carriage return goes (it would let a text
    // overwrite what was printed before it on the same line).
    Keep,
    // Tab, line feed and carriage return each become one space: a field such
    // as a pull-request title stays on its line.
    AsSpace,
};

// The characters that set or override the direction of text around them:
// ALM U+061C, LRM and RLM U+200E-U+200F, the embeddings and overrides
// U+202A-U+202E and the isolates U+2066-U+2069. A remote text quoting one
// could reorder the sentence it is quoted in.
bool is_bidi_control(char32_t point);

// Text from outside (GitHub, a model, a stored record) made safe to print on
// a terminal: the C0 controls, DEL and the C1 controls (U+0080-U+009F,
// which some terminals read as ESC sequences, e.g. U+009B as CSI) are
// removed, so no escape sequence, window-title change or bell can reach the
// user's terminal; so are the bidirectional controls, so the text cannot
// reorder the line it is printed on. Invalid UTF-8 becomes U+FFFD first, so
// a lone 0x9B byte cannot act as a control either.
std::string terminal_safe_text(std::string_view text, LineBreaks line_breaks = LineBreaks::AsSpace);

}  // namespace quorvane
