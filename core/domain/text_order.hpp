#pragma once

#include <string_view>

namespace quorvane::domain {

// Orders texts the way people expect names in a list: letters compare
// ignoring case first (punctuation before digits, digits before letters), and
// only texts equal in that sense fall back to lower case before upper case,
// then to their raw bytes. Returns <0, 0 or >0. A close stand-in for a
// locale-aware comparison of repository names, which are ASCII in practice.
int compare_locale_text(std::string_view left, std::string_view right);

}  // namespace quorvane::domain
