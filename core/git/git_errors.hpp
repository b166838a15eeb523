#pragma once

#include <string>
#include <string_view>

namespace quorvane::review {

// The sentence a user sees for a failed git command, from its standard error
// (matched case-insensitively after trimming; the first matching rule wins).
// The tool runner's "git did not finish within …" sentence is kept as it is.
std::string git_error_message(std::string_view standard_error);

}  // namespace quorvane::review
