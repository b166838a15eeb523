#pragma once

#include <string>

#include "core/util/json.hpp"

namespace quorvane::cli {

// A JSON value as printed on standard output: indented, and safe for a
// terminal. The JSON writer already escapes the C0 controls; DEL and the C1
// controls (U+0080-U+009F) it writes as they are, so they become \u escapes
// here: the same JSON value, but no byte a terminal could act on.
std::string terminal_json(const Json& value);

// A text member of `object` made safe to print on one line (its text may come
// from GitHub); empty when missing or not a text.
std::string text_member(const Json& object, const char* name);

}  // namespace quorvane::cli
