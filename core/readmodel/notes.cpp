/*
 * Reads and saves the private notes kept on default-board items. Both paths run the board-scope
 * check before touching the notes, and saving then normalises, measures and updates in that order.
 * A missing row reads as empty text but makes a save fail.
 */
#include "core/readmodel/notes.hpp"

#include "core/readmodel/board_scope.hpp"
#include "core/util/error.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace quorvane::readmodel {

std::optional<std::string> normalize_notes(const std::optional<std::string>& text) {
    if (!text || trim(*text).empty()) return std::nullopt;
    std::string normalized;
    normalized.reserve(text->size());
    for (size_t index = 0; index < text->size(); ++index) {
        char c = (*text)[index];
        if (c != '\r') {
            normalized += c;
            continue;
        }
        normalized += '\n';
        // Skipping the LF after a CR keeps a pair from becoming two breaks: "a\r\n\rb" turns into
        // "a\n\nb".
        if (index + 1 < text->size() && (*text)[index + 1] == '\n') ++index;
    }
    return normalized;
}

std::string read_pull_request_notes(store::StatementRunner& runner, std::string_view pull_request_id,
                                    const std::optional<std::string>& query) {
    assert_pull_request_in_board_scope(runner, pull_request_id, query);
    store::Rows rows = runner.select("select notes from board_items where board_id = $1 and pull_request_id = $2",
                                     Json::array({kDefaultBoardId, std::string(pull_request_id)}));
    if (rows.empty() || !rows.front()["notes"].is_string()) return "";
    return rows.front()["notes"].get<std::string>();
}

std::string save_pull_request_notes(store::StatementRunner& runner, const Clock& clock,
                                    std::string_view pull_request_id, const std::optional<std::string>& notes,
                                    const std::optional<std::string>& query) {
    assert_pull_request_in_board_scope(runner, pull_request_id, query);
    const std::optional<std::string> normalized = normalize_notes(notes);
    // Counted after normalisation and in code points, so a CR LF pair uses one character of the
    // limit and a multi-byte character also counts once.
    if (normalized && code_point_count(*normalized) > kNotesMaxCharacters) throw Error(kNotesTooLongMessage);
    const Json stored = normalized ? Json(*normalized) : Json(nullptr);
    store::ExecuteResult result = runner.execute(
        "update board_items set notes = $1, updated_at = $2 where board_id = $3 and pull_request_id = $4",
        Json::array({stored, format_iso_time(clock.now()), kDefaultBoardId, std::string(pull_request_id)}));
    // With a query the scope check looks at filter membership, so a pull request can pass it
    // without having a default-board row to update.
    if (result.rows_affected == 0) throw Error(kPullRequestNotFound);
    return normalized.value_or("");
}

}  // namespace quorvane::readmodel
