#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::github {

// The one selection through which the system learns everything about a pull
// request. Sent exactly as written; it validates against GitHub's public
// GraphQL schema.
extern const char* const kPullRequestFactsFragment;

// One pull request with its review-thread pages; variables `owner`, `name`,
// `number`, `cursor` (null for the first page).
std::string review_threads_document();

// Whether a repository owner or name may be spliced into a batched document
// as a string literal: plain names only, so no name can change the
// document's shape. Others are read one request each.
bool is_batchable_name(std::string_view text);

struct BatchLookup {
    std::string owner;
    std::string name;
    long long number = 0;
};

// Several pull requests in one request, aliased "pr0", "pr1", … in the
// given order. The owner and name go in as JSON string literals. Variables:
// `cursor`, always null.
// REQUIRES: owner and name hold only ASCII letters, digits, ".", "_", "/", "-".
std::string batched_facts_document(const std::vector<BatchLookup>& lookups);

}  // namespace quorvane::github
