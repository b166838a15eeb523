#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/git/diff_reader.hpp"
#include "core/util/json.hpp"

namespace quorvane::review {

inline constexpr const char* kMissingReviewSummaryMessage = "The model response was missing the review summary.";
inline constexpr std::size_t kMaxFindings = 200;

enum class DiffSide { Old, New };

// The changed lines of one side of a patch, read from its hunks: the new-file
// numbers of the added lines, or the old-file numbers of the deleted lines.
std::set<long long> changed_lines(std::string_view patch, DiffSide side);

// The agent's answer made into a review the screen can trust (ReviewContent:
// overallCorrectness, overallExplanation, overallConfidence, findings): only
// known words, numbers within range, at most kMaxFindings findings, and a
// location only where it names a changed line of a reviewed file. Every
// occurrence of one of `secrets` (the GitHub token, the AI key) in a text is
// replaced by "[redacted]", since the agent could read them back to us.
// Throws Error(kMissingReviewSummaryMessage) without a summary.
Json validate_review(const Json& answer, const std::vector<ChangedFile>& files,
                     const std::vector<std::string>& secrets = {});

}  // namespace quorvane::review
