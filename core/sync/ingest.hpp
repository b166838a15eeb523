#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/database.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::sync {

inline constexpr const char* kProfileId = "local";
inline constexpr const char* kBoardId = "default-board";
inline constexpr const char* kBoardName = "Default";

struct IngestOutcome {
    std::string pull_request_id;  // the stored id (the one of the first insert)
    bool written = false;         // false: skipped as older, equal or detail-less
};

// Writes one full snapshot (as the GitHub listing produces it) into the
// pull-request graph, with its account enrichment and board item, in one
// transaction of its own: a failure or a crash leaves the pull request with
// either all its old children or all its new ones. Snapshots older than the
// stored version, equal to the stored raw payload, or already stored and
// lacking their detail (the detail fetch failed) are not written.
// `viewer_login` empty means "viewer". Throws Error; nothing of this snapshot
// is written then.
IngestOutcome ingest_snapshot(store::Database& database, const Json& snapshot, std::string_view viewer_login,
                              const Clock& clock);

// The statements of ingest_snapshot without its transaction: every statement
// runs on `runner` as it comes. ingest_snapshot wraps this in one transaction;
// a caller passing a Connection must hold a transaction itself to keep the
// all-or-nothing promise.
IngestOutcome write_snapshot(store::StatementRunner& runner, const Json& snapshot, std::string_view viewer_login,
                             const Clock& clock);

// How many snapshots a sync commits at once: a commit costs as much as the
// pages it touches, and each pull request touches its own pages, so batching
// is what makes a sync of hundreds of pull requests fast.
inline constexpr std::size_t kIngestBatchSize = 50;

// Calls `write(runner, index)` for each index below `count`, in order, each
// call inside a savepoint of its own, committing every `batch_size` calls.
// A call that throws leaves nothing of itself; the calls before it are
// committed and its error is rethrown. A crash loses at most the uncommitted
// batch, never part of one call's writes.
void write_in_batches(store::Database& database, std::size_t count, std::size_t batch_size,
                      const std::function<void(store::StatementRunner& runner, std::size_t index)>& write);

// The local profile (with its account) and the default board.
void upsert_profile(store::StatementRunner& runner, std::string_view login, std::string_view now);
void upsert_board(store::StatementRunner& runner, std::string_view now);

// Replaces the default board's memberships under `filter_fingerprint` with
// `pull_request_ids`, in order, matched at `matched_at`.
void replace_filter_memberships(store::Database& database, std::string_view filter_fingerprint, std::string_view query,
                                const std::vector<std::string>& pull_request_ids, std::string_view matched_at);

}  // namespace quorvane::sync
