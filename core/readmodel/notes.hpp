#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/database.hpp"
#include "core/util/clock.hpp"

namespace quorvane::readmodel {

inline constexpr std::size_t kNotesMaxCharacters = 100'000;
inline constexpr const char* kNotesTooLongMessage = "Notes can hold at most 100,000 characters.";

// Notes as stored: nothing for absent or blank text; otherwise every CR LF
// pair and every lone CR becomes LF. Nothing is trimmed, so indentation and
// trailing lines the user typed survive.
std::optional<std::string> normalize_notes(const std::optional<std::string>& text);

// The private notes of a pull request on the default board ("" when none),
// after the board-scope check. Throws Error "Pull request not found." outside
// the scope.
std::string read_pull_request_notes(store::StatementRunner& runner, std::string_view pull_request_id,
                                    const std::optional<std::string>& query);

// Normalises and stores the notes (updated_at = the clock's time) after the
// board-scope check; returns them as stored ("" when cleared). Throws Error
// "Pull request not found." outside the scope or when the board item has gone,
// and kNotesTooLongMessage (nothing stored) past kNotesMaxCharacters.
std::string save_pull_request_notes(store::StatementRunner& runner, const Clock& clock,
                                    std::string_view pull_request_id, const std::optional<std::string>& notes,
                                    const std::optional<std::string>& query);

}  // namespace quorvane::readmodel
