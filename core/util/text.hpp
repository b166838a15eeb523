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
// Trims ASCII and Unicode white space at both ends.
std::string trim(std::string_view text);

}  // namespace quorvane
