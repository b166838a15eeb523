#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/domain/digest.hpp"
#include "core/store/database.hpp"

namespace quorvane::ai {

// The discussion of one pull request in time order, oldest first: issue
// comments, review comments (with file path and line) and reviews with a
// non-empty body. A missing author reads as "unknown". Entries of the same
// time keep a fixed order (source, then id), so a prompt built from them is
// stable. Throws Error when the database fails.
std::vector<domain::DiscussionExcerpt> read_discussion(store::StatementRunner& runner,
                                                       const std::string& pull_request_id);

// The last `count` entries of each item's discussion, in time order, set as
// the item's discussion excerpts.
void enrich_digest_with_discussion(store::StatementRunner& runner, domain::BoardDigest& digest, size_t count = 5);

}  // namespace quorvane::ai
