#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/background/pass_control.hpp"
#include "core/store/database.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::background {

// One open board item as the automatic review walks it.
struct ReviewItem {
    std::string pull_request_id;
    // Changes whenever the pull request does; a failed review waits for it.
    std::string updated_at;
    // "owner/name #42", for people reading what the pass did.
    std::string label = {};
};

// What the automatic review reads and calls. Every member is required.
struct ReviewPassDependencies {
    // The "automatic code review" preview (normalised); read live.
    std::function<bool()> enabled;
    // listDesktopAiReviews: the stored runs with their staleness. Throws Error.
    std::function<Json(const std::string& pull_request_id, const std::optional<std::string>& query)> list_reviews;
    // generateDesktopAiReview: runs or joins the pull request's review. Throws Error.
    std::function<Json(const std::string& pull_request_id, const std::optional<std::string>& query)> start_review;
    // A review of the pull request is under way in this process (the user's own, say).
    std::function<bool(const std::string& pull_request_id)> review_running;
    // When the pull request's stored review was written, if it has one.
    std::function<std::optional<TimePoint>(const std::string& pull_request_id)> latest_review_at;
    // The store that keeps the failure memory, and the clock of its times.
    std::function<store::Database&()> database;
    const Clock* clock = nullptr;
};

struct ReviewPassReport {
    enum class Outcome { Skipped, Completed, Stopped, EndedOnFailures };
    Outcome outcome = Outcome::Skipped;
    std::string skipped_because;
    std::vector<std::string> reviewed;
    struct Failure {
        std::string pull_request_id;
        std::string message;
    };
    std::vector<Failure> failed;
    // Pull requests passed over because their last automatic review failed
    // and they have not changed since.
    std::vector<std::string> waiting_for_change;
};

inline constexpr int kReviewFailureLimit = 3;

// The automatic code review: reviews the open pull requests of the board
// that have no current review, one at a time, in board order. Before each
// item the pass ends when the cycle asks it to or the preview went off. A
// pull request whose automatic review failed is passed over until it changes
// (its update time) or the user's own run replaces the failure (a run under
// way, or a review written after the failure), so a few failing pull
// requests at the top cannot starve the rest of the board. That memory is
// kept in the store, so it holds across restarts and processes. A success
// resets the count of failures; a fatal failure, or the 3rd in a row, ends
// the pass. A pull request whose reviews cannot be listed is passed over.
//
// Not thread safe: the cycle runs one pass at a time.
class ReviewPass {
public:
    explicit ReviewPass(ReviewPassDependencies dependencies);

    ReviewPassReport run(const std::vector<ReviewItem>& items, const std::optional<std::string>& query,
                         PassControl& control);

private:
    ReviewPassDependencies dependencies_;
};

// The failure memory as stored: { pullRequestId: { updatedAt, failedAt } }.
// Entries of pull requests that left the board are dropped by the next pass.
struct RememberedReviewFailure {
    std::string updated_at;
    std::string failed_at;
};
std::optional<RememberedReviewFailure> read_review_failure(store::StatementRunner& runner,
                                                           const std::string& pull_request_id);

}  // namespace quorvane::background
