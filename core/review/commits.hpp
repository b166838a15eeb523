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

// Reads "git log" output written with unit separators between the fields and
// a record separator after each commit.
std::vector<MirrorCommit> parse_commit_log(std::string_view output);

// The pull request's newest 30 commits on the head side, oldest first.
// Nothing without a base range, on failure (logged "Skipping commit
// context:") or when there are none. Never throws.
std::optional<std::vector<MirrorCommit>> read_mirror_commits(const Mirrors& mirrors, const MirrorHandle& handle);

}  // namespace quorvane::review
