/*
 * Runs review passes against a fake set of reviews and checks which pull requests are started, how
 * the pass ends and which failures it remembers. The fake hands the pass callbacks over its own
 * sets and maps; a test edits these between runs to play the user, a failing agent or a changed
 * board. Remembered failures live in the store, so they carry over to a new pass, while run()
 * makes a new pass and recorder. A successful start makes a review current, which keeps later runs
 * from starting it again.
 */
#include "core/background/review_pass.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/store/store.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"
#include "tests/core/background/pass_recorder.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::background {
namespace {

using testing::PassRecorder;

// The code reviews a pass talks to, over a store kept in a temporary
// directory that outlives one "start" of the pass (the fake and its store
// are made again to restart).
struct FakeReviews {
    FakeReviews(const std::filesystem::path& file, ManualClock& clock_in)
        : clock(clock_in), store(std::make_unique<store::Store>(file)) {}

    // Shared with the fixture by reference, so the clock must outlive the fake.
    ManualClock& clock;
    std::unique_ptr<store::Store> store;
    bool enabled = true;
    std::set<std::string> current;  // pull requests with a review that is not stale
    // Error text thrown by start_review, by pull request; an id without an entry succeeds.
    std::map<std::string, std::string> failures;
    std::set<std::string> unlistable;
    std::set<std::string> running;
    // Set by a successful start, or by a test that plays a review written by the user's own run.
    std::map<std::string, TimePoint> written_at;
    std::vector<std::string> started;

    // The callbacks hold this, so the fake must stay in place and outlive the pass that uses them.
    ReviewPassDependencies dependencies() {
        ReviewPassDependencies deps;
        deps.enabled = [this] { return enabled; };
        deps.list_reviews = [this](const std::string& id, const std::optional<std::string>& query) {
            EXPECT_EQ(query, "is:open");
            if (unlistable.contains(id)) throw Error("Could not compute this pull request's diff.");
            Json runs = Json::array();
            if (current.contains(id)) runs.push_back(Json{{"isStale", false}});
            // A stale run is listed for each pull request, so a pass that only looked for a
            // non-empty list would start nothing.
            runs.push_back(Json{{"isStale", true}});
            return runs;
        };
        deps.start_review = [this](const std::string& id, const std::optional<std::string>&) {
            // Noted before a failure is thrown, so started also holds the attempts that fail.
            started.push_back(id);
            clock.advance(Milliseconds(1000));
            if (auto failure = failures.find(id); failure != failures.end()) throw Error(failure->second);
            current.insert(id);
            written_at[id] = clock.now();
            return Json::object();
        };
        deps.review_running = [this](const std::string& id) { return running.contains(id); };
        deps.latest_review_at = [this](const std::string& id) -> std::optional<TimePoint> {
            auto found = written_at.find(id);
            if (found == written_at.end()) return std::nullopt;
            return found->second;
        };
        // Looks the store up at each call, so a replaced store is used from then on.
        deps.database = [this]() -> store::Database& { return store->database(); };
        deps.clock = &clock;
        return deps;
    }
};

std::vector<ReviewItem> items(const std::vector<std::string>& ids, const std::string& updated_at = "t1") {
    std::vector<ReviewItem> made;
    for (const auto& id : ids) made.push_back({id, updated_at});
    return made;
}

class ReviewPassTest : public ::testing::Test {
protected:
    ReviewPassReport run(const std::vector<ReviewItem>& board) {
        ReviewPass pass(fake_.dependencies());
        PassRecorder control;
        ReviewPassReport report = pass.run(board, "is:open", control);
        log_ = control.log;
        return report;
    }

    // Members are built in this order and destroyed in reverse: the fake opens its store inside
    // temp_ and refers to clock_, so both come first.
    quorvane::testing::TempDir temp_;
    ManualClock clock_{*parse_iso_time("2026-03-10T12:00:00.000Z")};
    FakeReviews fake_{temp_.path() / "store.sqlite", clock_};
    std::vector<std::string> log_;
};

TEST_F(ReviewPassTest, ReviewsOnlyOpenPullRequestsWithoutACurrentReviewOneAtATime) {
    fake_.current = {"a"};
    fake_.unlistable = {"c"};
    ReviewPassReport report = run(items({"a", "b", "c", "d"}));
    EXPECT_EQ(report.outcome, ReviewPassReport::Outcome::Completed);
    // a has a current review and c cannot be listed; c is passed over without ending the pass.
    EXPECT_EQ(fake_.started, (std::vector<std::string>{"b", "d"}));
    EXPECT_EQ(report.reviewed, (std::vector<std::string>{"b", "d"}));
    // Each review is told to the page as it ends, and shown while it runs.
    EXPECT_EQ(log_, (std::vector<std::string>{"reviewing b", "reviewing nothing", "event review-finished",
                                              "reviewing d", "reviewing nothing", "event review-finished"}));

    fake_.started.clear();
    EXPECT_EQ(run(items({"a", "b", "d"})).outcome, ReviewPassReport::Outcome::Completed);
    EXPECT_TRUE(fake_.started.empty());
}

TEST_F(ReviewPassTest, DoesNothingWhileSwitchedOffOrWithoutItems) {
    fake_.enabled = false;
    ReviewPassReport off = run(items({"a"}));
    EXPECT_EQ(off.outcome, ReviewPassReport::Outcome::Skipped);
    EXPECT_EQ(off.skipped_because, "the automatic code review preview is off");
    fake_.enabled = true;
    EXPECT_EQ(run({}).skipped_because, "no open pull request is on the board");
    EXPECT_TRUE(fake_.started.empty());
}

TEST_F(ReviewPassTest, EndsAfterThreeFailuresInARowOrAtOnceOnAFatalOne) {
    fake_.failures = {{"a", "boom"}, {"b", "boom"}, {"c", "boom"}};
    ReviewPassReport three = run(items({"a", "b", "c", "d"}));
    EXPECT_EQ(three.outcome, ReviewPassReport::Outcome::EndedOnFailures);
    EXPECT_EQ(fake_.started, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(three.failed.size(), 3u);

    quorvane::testing::TempDir other;
    FakeReviews fatal{other.path() / "store.sqlite", clock_};
    fatal.failures = {{"x", "Codex is not signed in. Run codex login."}};
    ReviewPass pass(fatal.dependencies());
    PassRecorder control;
    EXPECT_EQ(pass.run(items({"x", "y"}), "is:open", control).outcome, ReviewPassReport::Outcome::EndedOnFailures);
    // One failure with this message is enough, so y is never tried.
    EXPECT_EQ(fatal.started, (std::vector<std::string>{"x"}));
}

TEST_F(ReviewPassTest, AFailedPullRequestWaitsForAChangeAcrossRestarts) {
    fake_.failures = {{"a", "The agent gave up."}};
    run(items({"a", "b"}));
    EXPECT_EQ(fake_.started, (std::vector<std::string>{"a", "b"}));

    // A new start of the app: a new store object and a new pass over the same file.
    fake_.store = std::make_unique<store::Store>(temp_.path() / "store.sqlite");
    fake_.started.clear();
    ReviewPassReport skipped = run(items({"a", "b"}));
    EXPECT_TRUE(fake_.started.empty());
    // Still at t1, a is held back by its stored failure; b has a current review and is not
    // waiting.
    EXPECT_EQ(skipped.waiting_for_change, (std::vector<std::string>{"a"}));

    // The pull request changed: it is reviewed again (and now succeeds).
    fake_.failures.clear();
    run(items({"a", "b"}, "t2"));
    EXPECT_EQ(fake_.started, (std::vector<std::string>{"a"}));
    // The successful review removes the remembered failure.
    EXPECT_EQ(read_review_failure(fake_.store->database(), "a"), std::nullopt);
}

TEST_F(ReviewPassTest, TheUsersOwnRunReplacesTheRememberedFailure) {
    fake_.failures = {{"a", "boom"}};
    run(items({"a"}));
    ASSERT_TRUE(read_review_failure(fake_.store->database(), "a"));
    fake_.started.clear();

    // The user's run is under way: the pass joins it instead of passing over.
    fake_.running = {"a"};
    // The failure is still stored and a is still at t1, so without the running entry this run
    // would start nothing, as the next one shows.
    run(items({"a"}));
    EXPECT_EQ(fake_.started, (std::vector<std::string>{"a"}));
    fake_.running.clear();
    fake_.started.clear();
    run(items({"a"}));
    EXPECT_TRUE(fake_.started.empty());

    // The user's run wrote a review after the failure (it is stale already:
    // the prompt changed); the pass tries again.
    clock_.advance(Milliseconds(5000));
    // Only the time is set and current is left alone, so a still needs a review, but its latest
    // one is newer than the failure.
    fake_.written_at["a"] = clock_.now();
    run(items({"a"}));
    EXPECT_EQ(fake_.started, (std::vector<std::string>{"a"}));
}

TEST_F(ReviewPassTest, ForgetsPullRequestsThatLeftTheBoardAndStopsWhenAsked) {
    fake_.failures = {{"a", "boom"}};
    run(items({"a", "b"}));
    ASSERT_TRUE(read_review_failure(fake_.store->database(), "a"));
    // A board without a is enough to drop its failure, even though nothing is started here.
    run(items({"b"}));
    EXPECT_EQ(read_review_failure(fake_.store->database(), "a"), std::nullopt);

    fake_.started.clear();
    fake_.current.clear();
    ReviewPass pass(fake_.dependencies());
    PassRecorder control;
    // The first check lets c run, the second asks to stop, so d is never started.
    control.stop_after(1);
    EXPECT_EQ(pass.run(items({"c", "d"}), "is:open", control).outcome, ReviewPassReport::Outcome::Stopped);
    EXPECT_EQ(fake_.started, (std::vector<std::string>{"c"}));
}

}  // namespace
}  // namespace quorvane::background
