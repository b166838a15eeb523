#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.hpp"

namespace quorvane::review {

class Mirrors;
struct MirrorHandle;

inline constexpr int kMaxMirrorCommits = 30;

struct MirrorCommit {
    std::string sha;
    std::string author;
    std::string date;  // strict ISO 8601
    std::string subject;
    std::optional<std::string> body;  // absent when empty
};

// { sha, author, date, subject, body? }.
Json to_json(const MirrorCommit& commit);

// Reads "git log --format=%H%x00%aI%x00%an%x00%s%x00%b%x00" output: five
// NUL-terminated fields per commit. A record whose id is not a full
// lower-case hexadecimal commit id, or whose date is not an ISO 8601 time,
// is skipped (logged).
std::vector<MirrorCommit> parse_commit_log(std::string_view output);

// The pull request's newest 30 commits on the head side, oldest first.
// Nothing without a base range, on failure (logged "Skipping commit
// context:") or when there are none. Never throws.
std::optional<std::vector<MirrorCommit>> read_mirror_commits(const Mirrors& mirrors, const MirrorHandle& handle);

}  // namespace quorvane::review
