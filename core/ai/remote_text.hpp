#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::ai {

// The most of a remote party's own text (an OpenRouter error message, a line
// Codex printed) that a failure sentence quotes.
inline constexpr std::size_t kRemoteTextMaxCharacters = 500;

// A remote text made fit to quote inside one of our sentences: valid UTF-8,
// one line (every run of white space and control characters becomes one
// blank), without bidirectional controls (removed, so the quote cannot
// reorder the sentence around it), trimmed, and at most
// kRemoteTextMaxCharacters characters, the last of them an ellipsis when it
// was cut. Errors travel to the screen, the terminal and the log, where a
// remote party must not be able to forge lines, reorder them or flood them.
std::string remote_text_excerpt(std::string_view text);

}  // namespace quorvane::ai
