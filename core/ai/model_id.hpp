#pragma once

#include <string_view>

namespace quorvane::ai {

// The shape of a model id, one rule for saving it and for calling with it:
// not empty, at most kModelIdMaxCharacters characters, one word (no ASCII or
// Unicode white space), no control, zero-width or bidirectional control
// character, and not starting with "-" (for Codex it follows "-m" on a
// command line, where it would read as an option).
bool is_model_id_word(std::string_view model);

// Throws Error(kModelIdShapeMessage) unless `model` is a model id word:
// checked before every model call, whatever the stored settings hold.
void check_model_id(std::string_view model);

}  // namespace quorvane::ai
