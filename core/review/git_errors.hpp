#pragma once

#include <string>
#include <string_view>

namespace quorvane::review {

// The sentence a user sees for a failed git command, from its standard error
// (matched case-insensitively after trimming; the first matching rule wins).
std::string git_error_message(std::string_view standard_error);

}  // namespace quorvane::review
