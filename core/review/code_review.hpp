#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/git/pull_request_diff.hpp"
#include "core/github/credentials.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::store {
class Store;
}
namespace quorvane::ai {
class AiProvider;
}

namespace quorvane::review {

class Mirrors;

inline constexpr const char* kReviewNeedsGithubMessage =
    "Reviewing needs GitHub access to fetch the diff. Configure GitHub in Settings first.";
inline constexpr const char* kReviewNeedsMirrorMessage =
    "A local git mirror is required to review a pull request. Install git and make sure the repository is "
    "reachable, then try again.";
inline constexpr const char* kReviewNeedsMirrorDiffMessage =
    "Could not compute this pull request's diff from the local mirror.";
inline constexpr const char* kReviewAlreadyRunningMessage = "A review of this pull request is already running.";

// What review runs need from the rest of the service.
struct CodeReviewServices {
    store::Store& store;
    const Mirrors& mirrors;
    const ai::AiProvider& provider;
    const Clock& clock;
    // The GitHub credentials, or nothing when GitHub is not configured.
    std::function<std::optional<github::GithubCredentials>()> credentials;
    // Further secrets an answer must never carry back (the AI key); the
    // GitHub token is added by the run itself.
    std::function<std::vector<std::string>()> secrets = {};
};

// Local code reviews of pull requests by the Codex agent in throw-away
// worktrees.
//
// One run per pull request: a second start in this process joins the run in
// flight (so a reloaded screen finds it); a start while another process
// runs one fails with kReviewAlreadyRunningMessage (a file lock). Runs of
// different pull requests may overlap, each in its own worktree; at most
// ai::kMaxConcurrentReviews of them run their agents at once, the others
// wait (status() says so). Every run sweeps the review-worktrees directory
// of what no run holds, before it starts and after it ends.
//
// Thread safe. The destructor waits for the runs it started; quitting the
// app ends their agents first.
class CodeReviews {
public:
    explicit CodeReviews(CodeReviewServices services);
    ~CodeReviews();
    CodeReviews(const CodeReviews&) = delete;
    CodeReviews& operator=(const CodeReviews&) = delete;

    // Starts (or joins) the run of a pull request on a thread of its own.
    // The future holds the ReviewRun, or the failure's Error. The caller's
    // board scope is checked first, a joining caller's too (throws Error).
    std::shared_future<Json> start(const std::string& pull_request_id, const std::optional<std::string>& query);
    // generateDesktopAiReview. Throws Error.
    Json generate(const std::string& pull_request_id, const std::optional<std::string>& query) {
        return start(pull_request_id, query).get();
    }
    // listDesktopAiReviews: the stored runs with their current staleness.
    // The current diff is computed (git, maybe GitHub) only when the head
    // moved since some stored run. Throws Error.
    Json list(const std::string& pull_request_id, const std::optional<std::string>& query) const;
    // getDesktopAiReviewStatus: { state, statusText } of the pull request's
    // run in this process: "idle" (none), "running", or "waiting" for a
    // review slot with statusText ai::kWaitingForReviewMessage (else null).
    Json status(const std::string& pull_request_id) const;

private:
    enum class Phase { Running, Waiting };

    Json run(const std::string& pull_request_id);
    void set_phase(const std::string& pull_request_id, Phase phase);

    CodeReviewServices services_;
    mutable std::mutex mutex_;
    std::condition_variable finished_;
    std::map<std::string, std::shared_future<Json>> in_flight_;
    std::map<std::string, Phase> phases_;
    std::size_t running_ = 0;
};

}  // namespace quorvane::review
