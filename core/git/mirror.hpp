#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/git/mirror_lock.hpp"
#include "core/git/tool_runner.hpp"
#include "core/platform/paths.hpp"
#include "core/store/database.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::review {

// What mirror work needs of a stored pull request.
struct StoredPullRequest {
    std::string id;
    std::string repository;  // full name as stored
    long long number = 0;
    std::optional<std::string> head_sha;  // latest_commit_sha
    std::optional<std::string> base_ref;
};

// The stored pull request, or nothing when there is none. Throws Error on a
// store failure.
std::optional<StoredPullRequest> read_stored_pull_request(store::StatementRunner& runner, std::string_view id,
                                                          TimePoint now);

// A mirror prepared for one pull request. Holds the authorisation in memory
// only; never log or serialise it.
struct MirrorHandle {
    std::filesystem::path dir;
    std::string name;      // the mirror name
    std::string head_sha;  // the pull request's stored head
    std::optional<GitAuthorization> authorization;
    std::optional<std::string> base_range;  // "refs/remotes/origin/" + base, when it resolved

    const GitAuthorization* auth() const { return authorization ? &*authorization : nullptr; }
};

inline constexpr const char* kGitMissingMessage = "Install git to enable local repository mirrors.";
inline constexpr const char* kGitTooOldMessage = "Install git 2.32 or newer to enable local repository mirrors.";

// Whether "git --version" output names git 2.32 or newer: older git ignores
// GIT_CONFIG_GLOBAL and GIT_CONFIG_COUNT, so neither the fixed environment
// nor the token's header would reach it. Output that names no version is
// refused too.
bool is_supported_git_version(std::string_view version_text);

// The file a mirror holds once it was cloned and configured completely. A
// clone is made under another name and renamed into place with this mark,
// so a directory at a mirror's name without it is what an interrupted clone
// (or an older version of the app) left, and is cloned again.
inline constexpr const char* kMirrorCompleteMark = "quorvane-mirror-complete";

// Where the mirrors live and how git reaches them: the tool runner, the
// data directory and the testing web base (empty: the web host of the
// configured API). One per service; thread safe.
class Mirrors {
public:
    Mirrors(ToolRunner tools, platform::AppPaths paths, std::string testing_web_base = {});

    const ToolRunner& tools() const { return tools_; }
    const platform::AppPaths& paths() const { return paths_; }
    std::filesystem::path mirrors_dir() const { return paths_.data_dir / "mirrors"; }
    // Clones in progress, beside the mirrors (the same file system, so the
    // finished one is renamed into place).
    std::filesystem::path incoming_dir() const { return paths_.data_dir / "mirror-clones"; }
    std::filesystem::path review_worktrees_dir() const { return paths_.data_dir / "review-worktrees"; }
    std::filesystem::path locks_dir() const { return paths_.data_dir / "mirror-locks"; }
    std::string web_base(const std::optional<std::string>& api_base_url) const;

    // Held by callers that use a mirror for a while (a review in its
    // worktree), so the mirrors cannot be deleted under them.
    MirrorLock lease() const { return MirrorLock::lease(locks_dir()); }

    // Nothing when git can serve mirrors, else the sentence saying why not
    // (kGitMissingMessage, kGitTooOldMessage). A success is remembered; a
    // refusal is asked again next time, so installing git needs no restart.
    std::optional<std::string> git_refusal() const;

private:
    struct GitCheck;

    ToolRunner tools_;
    platform::AppPaths paths_;
    std::string testing_web_base_;
    std::shared_ptr<GitCheck> git_check_;
};

// A head commit names directories and is passed to git: only a full
// lower-case hexadecimal object id (40 or 64 digits) is accepted.
bool is_full_commit_id(std::string_view text);

// Makes sure the repository's mirror exists and holds the pull request's head
// and, when it can, its base branch. A first clone goes to incoming_dir(),
// gets core.symlinks=false (read back) and the completion mark, and only then
// takes the mirror's name; a failed step fails the preparation. Transfers
// have no overall time limit. Never throws: every failure is logged
// ("Skipping local mirror for owner/repo#N: …") and gives nothing.
// `api_base_url` is the configured API (absent: public GitHub); the token is
// sent only to that API's web host. When it gives nothing and
// `failure_cause` is given, the cause (redacted) is put there when known.
std::optional<MirrorHandle> prepare_mirror(const Mirrors& mirrors, const StoredPullRequest& pull_request,
                                           const std::string& token, const std::optional<std::string>& api_base_url,
                                           std::string* failure_cause = nullptr);

// What git prints for "--version", trimmed; nothing when git cannot be run,
// fails or prints nothing.
std::optional<std::string> probe_git_version(const ToolRunner& tools);

// "S KiB" below 1024 KiB, else S/1024 with two decimals + " MiB".
std::string format_mirror_size(long long kibibytes);
// The sum of "size:" and "size-pack:" of "git count-objects -v" output; nothing
// when neither is present.
std::optional<long long> count_objects_kibibytes(std::string_view output);

// getDesktopMirrorStatus: { gitAvailable, gitVersion?, mirrors: [{repository, size}] }.
// A git older than 2.32 is not available (its version is still given).
// Throws Error when the mirrors directory cannot be listed.
Json mirror_status(const Mirrors& mirrors);

inline constexpr const char* kMirrorsBusyMessage =
    "Mirrors are in use by a running diff or review. Try again when it finishes.";

// deleteDesktopMirrors: removes every mirror, clones in progress and review
// worktrees (none can be in use: a review holds a lease for its whole run),
// or nothing at all (throwing kMirrorsBusyMessage) while any mirror work runs.
void delete_mirrors(const Mirrors& mirrors);

}  // namespace quorvane::review
