#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/git/code_context.hpp"
#include "core/git/diff_reader.hpp"
#include "core/git/mirror.hpp"
#include "core/github/credentials.hpp"
#include "core/store/database.hpp"
#include "core/util/json.hpp"

namespace quorvane::review {

// GitHub's changed-file list of a pull request ({path, status, additions,
// deletions, patch?} records), or nothing. Supplied by the GitHub client;
// the credentials' repository list already includes the pull request's
// repository. May throw.
using GithubFileLister = std::function<std::optional<Json>(const github::GithubCredentials&, const StoredPullRequest&)>;

// The mirror diff when there is a handle and it gives files; otherwise
// GitHub's changed-file list; nothing when neither gives a non-empty list.
// Throws only what the GitHub lister throws.
std::optional<std::vector<ChangedFile>> list_pull_request_files(const Mirrors& mirrors,
                                                                const StoredPullRequest& pull_request,
                                                                const github::GithubCredentials& credentials,
                                                                const std::optional<MirrorHandle>& handle,
                                                                const GithubFileLister& github_files);

// The review threads the diff shows: each stored thread (most recently active
// first) with its comments oldest first, then one "orphan:" pseudo-thread per
// review comment that belongs to no stored thread. Throws Error on a store
// failure.
Json read_diff_review_threads(store::StatementRunner& runner, std::string_view pull_request_id);

// The unresolved locations of the stored threads, for code context.
std::vector<ThreadLocation> read_thread_locations(store::StatementRunner& runner, std::string_view pull_request_id);

// Patches above this size are left out of the diff sent to the screen
// (`patchOmitted` true instead), so one generated file cannot swamp the view.
inline constexpr std::size_t kMaxScreenPatchBytes = std::size_t{1024} * 1024;

// The screen's form of a file list: each patch over kMaxScreenPatchBytes is
// replaced by "patchOmitted": true.
Json files_for_screen(const std::vector<ChangedFile>& files);

// How much patch text one part of a diff sent in parts holds. The page takes
// in an answer in one go on its only thread, so a 50,000-line diff sent whole
// stalls it for about a tenth of a second; parts of this size cost a few
// milliseconds each.
inline constexpr std::size_t kDiffPartBytes = std::size_t{1024} * 1024;

// The part of a screen diff ({headSha, files, reviewThreads}) that starts at
// file `from_file`: the files whose paths and patches fit in `budget` bytes
// (always at least one), "nextFile" (the index the next part starts at) when
// files remain, and the review threads only in the first part (later parts
// carry an empty list). Past the last file: no files and no "nextFile".
Json diff_part(const Json& diff, std::size_t from_file, std::size_t budget = kDiffPartBytes);

inline constexpr const char* kDiffNeedsGithubMessage =
    "Viewing the diff needs GitHub access. Configure GitHub in Settings first.";

}  // namespace quorvane::review
