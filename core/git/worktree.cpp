/*
 * Creates and removes review worktrees by running git in the mirror's directory, and clears up
 * directories that git has lost track of. Adding and both git removals hold the mirror's lock for
 * their whole sequence of commands, so the prune, the listing and the deletion see one consistent
 * state. A directory is deleted directly only after git's own listing no longer names it and its
 * resolved path is found inside the review-worktrees directory. Removing a bare entry involves
 * neither git nor the lock and relies on the path check alone.
 */
#include "core/git/worktree.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <string_view>

#include "core/git/git_errors.hpp"
#include "core/git/mirror.hpp"
#include "core/util/error.hpp"

namespace quorvane::review {
namespace fs = std::filesystem;
namespace {

// Whether git lists `path` among the mirror's worktrees.
bool git_knows(const Mirrors& mirrors, const MirrorHandle& handle, const fs::path& path) {
    ToolRunResult listed =
        mirrors.tools().run_tool("git", {"-C", handle.dir.string(), "worktree", "list", "--porcelain"});
    if (listed.code != 0) return true;  // unsure: leave the directory alone
    std::error_code error;
    // Both sides are resolved, so a path reached through a link still matches; the weak form also
    // accepts a worktree whose directory is already gone.
    fs::path wanted = fs::weakly_canonical(path, error);
    size_t start = 0;
    const std::string& text = listed.stdout_text;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        // In porcelain output each record starts with "worktree " and the path, which runs to the
        // end of the line, so spaces in it are kept. The record's other lines are skipped.
        if (line.substr(0, 9) != "worktree ") continue;
        std::error_code ignored;
        if (fs::weakly_canonical(fs::path(std::string(line.substr(9))), ignored) == wanted) return true;
    }
    return false;
}

// Removes a directory git no longer knows, confined to review-worktrees: the
// canonical path must lie strictly inside the canonical review-worktrees
// directory, so a link or ".." never reaches anything else.
void remove_stale_directory(const Mirrors& mirrors, const fs::path& path) {
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link passes here; canonical then
    // fails on it and it is left alone.
    if (!fs::exists(fs::symlink_status(path, error))) return;
    fs::path root = fs::canonical(mirrors.review_worktrees_dir(), error);
    if (error) return;
    fs::path target = fs::canonical(path, error);
    if (error) return;
    // Compares whole path components. With root /d/review-worktrees, the target
    // /d/review-worktrees/a passes, /d/review-worktrees-old differs in the last component, and the
    // root itself leaves target_it at the end; the last two are refused.
    auto [root_end, target_it] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    if (root_end != root.end() || target_it == target.end()) {
        spdlog::warn("Leaving {} in place: it is not inside the review-worktrees directory.", path.string());
        return;
    }
    fs::remove_all(target, error);
    if (error) spdlog::warn("Could not remove the stale review worktree {}: {}", path.string(), error.message());
}

// REQUIRES: the mirror's lock is held.
ToolRunResult remove_locked(const Mirrors& mirrors, const MirrorHandle& handle, const fs::path& path) {
    // Only this command's result is returned. It may fail because the path is no worktree at all;
    // the steps below still clear the directory then.
    ToolRunResult result =
        mirrors.tools().run_tool("git", {"-C", handle.dir.string(), "worktree", "remove", "--force", path.string()});
    mirrors.tools().run_tool("git", {"-C", handle.dir.string(), "worktree", "prune"});
    // Must come after the prune, which drops records of worktrees whose directories are gone. If
    // git still lists the path, for instance because the removal failed, the directory stays.
    if (!git_knows(mirrors, handle, path)) remove_stale_directory(mirrors, path);
    return result;
}

}  // namespace

void remove_review_worktree_entry(const Mirrors& mirrors, const fs::path& entry) {
    std::error_code error;
    fs::path root = fs::canonical(mirrors.review_worktrees_dir(), error);
    if (error) return;
    // The entry's own name is not resolved: a link is removed, not followed.
    fs::path parent = fs::canonical(entry.parent_path(), error);
    // The parent must equal the root, so deeper paths are refused too. An empty name comes from a
    // trailing slash, and "." or ".." would address the root or its parent.
    if (error || parent != root || entry.filename().empty() || entry.filename() == "." || entry.filename() == "..") {
        spdlog::warn("Leaving {} in place: it is not inside the review-worktrees directory.", entry.string());
        return;
    }
    // The path is rebuilt from the resolved root, and remove_all does not follow links, so a
    // link's target survives.
    fs::remove_all(root / entry.filename(), error);
    if (error) spdlog::warn("Could not remove the leftover review worktree {}: {}", entry.string(), error.message());
}

fs::path review_worktree_path(const Mirrors& mirrors, const MirrorHandle& handle, long long number) {
    std::string stem = handle.name;
    // A name that is only ".git" is left whole, so the stem is never cut to nothing. "acme.git"
    // with number 12 and head abc gives "acme__12__abc".
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".git") == 0) stem.resize(stem.size() - 4);
    return mirrors.review_worktrees_dir() / (stem + "__" + std::to_string(number) + "__" + handle.head_sha);
}

void add_review_worktree(const Mirrors& mirrors, const MirrorHandle& handle, const fs::path& path) {
    MirrorLock lock = MirrorLock::for_mirror(mirrors.locks_dir(), handle.name);
    // Git refuses to add a worktree at a path it still has on record, even when the directory is
    // missing, so stale records go first.
    mirrors.tools().run_tool("git", {"-C", handle.dir.string(), "worktree", "prune"});
    if (!git_knows(mirrors, handle, path)) remove_stale_directory(mirrors, path);
    ToolRunOptions options;
    // The checkout downloads the file contents of a blob-less mirror: for a
    // large repository, most of it.
    options.authorization = handle.auth();
    options.kind = ToolRunKind::Transfer;
    ToolRunResult result = mirrors.tools().run_tool(
        "git", {"-C", handle.dir.string(), "worktree", "add", "--detach", path.string(), handle.head_sha}, options);
    // A run ended by a time-out or the output cap has code -1 and so throws here as well.
    if (result.code != 0) throw Error(git_error_message(result.stderr_text));
}

ToolRunResult remove_review_worktree(const Mirrors& mirrors, const MirrorHandle& handle, const fs::path& path) {
    MirrorLock lock = MirrorLock::for_mirror(mirrors.locks_dir(), handle.name);
    return remove_locked(mirrors, handle, path);
}

std::optional<ToolRunResult> remove_review_worktree_if_free(const Mirrors& mirrors, const MirrorHandle& handle,
                                                            const fs::path& path) {
    auto lock = MirrorLock::for_mirror_now(mirrors.locks_dir(), handle.name);
    // An empty optional means nothing was tried, which a caller can tell apart from a git command
    // that ran and failed.
    if (!lock) return std::nullopt;
    return remove_locked(mirrors, handle, path);
}

}  // namespace quorvane::review
