#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/git/diff_reader.hpp"
#include "core/store/database.hpp"
#include "core/util/json.hpp"

namespace quorvane::store {
class Store;
}

namespace quorvane::review {

// Raised whenever the prompt, the schema or the validation changes in a way
// that makes earlier findings incomparable.
inline constexpr int kReviewContractVersion = 8;
inline constexpr const char* kCodexReviewer = "codex";

// Lower-case hexadecimal SHA-256 of the compact JSON list of the files, each
// { path, status, additions, deletions, patch (null when none) }, sorted by
// the UTF-8 bytes of their paths: the same diff gives the same text whatever
// the machine's locale.
std::string diff_fingerprint(std::vector<ChangedFile> files);

// reviewRunFromRow: the ReviewRun (reviewer, model, effort, headSha,
// promptVersion, generatedAt, content, staleReason, isStale) of a stored row
// of ai_review_runs, stale by the first rule that applies: another contract
// version ("review_contract_changed"); no current head, the same head, or
// equal known fingerprints (fresh); otherwise "code_changed". Nothing when
// the row's content does not read as JSON or is not a ReviewContent of the
// current shape (logged), so one odd row never fails a whole list.
std::optional<Json> review_run_from_row(const Json& row, const std::optional<std::string>& current_head,
                                        const std::optional<std::string>& current_fingerprint);

// Whether `content` has the shape the screen reads a ReviewContent with:
// overallCorrectness ("correct" or "incorrect"), overallExplanation (text),
// overallConfidence (number) and findings, each with title and body (text),
// priority and category (known words), confidence (number) and location
// (null, or filePath, lineStart, lineEnd and side "old" or "new"). Further
// members are allowed.
bool is_review_content(const Json& content);

struct ReviewRunRow {
    std::string reviewer = kCodexReviewer;
    std::string model;
    std::string effort;
    std::string head_sha;
    std::optional<std::string> diff_fingerprint;
    int prompt_version = kReviewContractVersion;
    std::string content_json;
    std::string generated_at;
};

// writeAiReviewRunRow: inserts the pull request's row, or replaces every
// column of the one it has, through the store's write queue. Throws Error.
void write_ai_review_run_row(store::Store& store, const std::string& pull_request_id, const ReviewRunRow& row);

// The stored rows of a pull request, newest generated_at first. Throws Error.
store::Rows read_ai_review_run_rows(store::StatementRunner& runner, const std::string& pull_request_id);

}  // namespace quorvane::review
