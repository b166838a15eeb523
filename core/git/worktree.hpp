#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/git/tool_runner.hpp"

namespace quorvane::review {

class Mirrors;
struct MirrorHandle;

// The review worktree of one pull request at one head: "review-worktrees"/
// mirror name without ".git" + "__" + number + "__" + head. Two pull requests
// that share a head never share a worktree.
std::filesystem::path review_worktree_path(const Mirrors& mirrors, const MirrorHandle& handle, long long number);

// Checks the head out, detached, at `path`. A directory left at `path` by an
// earlier run that git no longer knows is removed first. Throws Error with the
// git error wording.
void add_review_worktree(const Mirrors& mirrors, const MirrorHandle& handle, const std::filesystem::path& path);

// "git worktree remove --force", returned without judging it; then prunes,
// and when git no longer knows `path`, removes what is left of it (only inside
// the review-worktrees directory). Throws Error only when git cannot be
// started.
ToolRunResult remove_review_worktree(const Mirrors& mirrors, const MirrorHandle& handle,
                                     const std::filesystem::path& path);

// As remove_review_worktree, only when no other work holds the mirror now:
// nothing (and nothing done) while it is busy, so a sweep never waits out
// another repository's clone.
std::optional<ToolRunResult> remove_review_worktree_if_free(const Mirrors& mirrors, const MirrorHandle& handle,
                                                            const std::filesystem::path& path);

// Removes an entry of the review-worktrees directory without git (its mirror
// is gone, or it is no worktree at all): a link goes as a link, a directory
// with all it holds. Anything that is not directly inside that directory is
// left alone. Never throws; a failure is logged.
void remove_review_worktree_entry(const Mirrors& mirrors, const std::filesystem::path& entry);

}  // namespace quorvane::review
