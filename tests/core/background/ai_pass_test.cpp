/*
 * Runs AiPass against a fake AI and checks which generations it attempts, in what order, and when
 * it skips, stops, fails or pauses. FakeAi supplies the callbacks that the pass is built from;
 * they read and change the fake's own fields, so a successful generation makes the next freshness
 * answer cleaner. PassRecorder takes the progress and event reports as lines of text and can ask
 * for a stop. The tests compare the returned report, the fake's calls and the recorder's log.
 * Several tests run one AiPass more than once, because the pause after a fatal failure lives in
 * that object between runs.
 */
#include "core/background/ai_pass.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/util/error.hpp"
#include "tests/core/background/pass_recorder.hpp"

namespace quorvane::background {
namespace {

using testing::PassRecorder;

// The AI a pass talks to: a board of five pull requests whose freshness the
// test sets, and generations that clear what they wrote unless told to fail.
struct FakeAi {
    bool active = true;
    std::string settings_version = "v1";
    bool briefs = true;
    std::vector<std::string> ids{"a", "b", "c", "d", "e"};
    bool dashboard_stale = false;
    // Ids whose brief counts as out of date. An id is reported only if it is also in ids, and it
    // stays here after a failed generation.
    std::set<std::string> stale;
    // Digest reads and generation attempts in one sequence, kept across runs of the same fake. An
    // attempt is logged before it can throw, so failed ones count too.
    std::vector<std::string> calls;
    // Failures by what is generated ("dashboard" or a pull-request id).
    std::map<std::string, std::string> failures;
    // Runs after a successful brief, letting a test change the board or the settings in the middle
    // of a walk. Left empty, it is not called.
    std::function<void(const std::string&)> after_brief;

    // The callbacks capture this, so the fake must outlive the pass and stay at its address. They
    // read the fields when called, not when built, so a test can change active, stale or failures
    // after constructing the pass.
    AiPassDependencies dependencies() {
        AiPassDependencies deps;
        deps.ai_active = [this] { return active; };
        deps.ai_settings_version = [this] { return settings_version; };
        deps.read_digest = [this](const std::string& query) {
            calls.push_back("digest " + query);
            domain::BoardDigest digest;
            for (const auto& id : ids) {
                domain::BoardDigestItem item;
                item.id = id;
                digest.items.push_back(item);
            }
            return digest;
        };
        deps.briefs_enabled = [this] { return briefs; };
        deps.freshness = [this](const domain::BoardDigest&) {
            ai::AiFreshness freshness;
            freshness.dashboard_stale = dashboard_stale;
            // Walks ids rather than the set, so the stale list follows board order. With ids a to
            // e and stale {d, b} the answer is b, d.
            for (const auto& id : ids)
                if (stale.contains(id)) freshness.stale_pr_brief_ids.push_back(id);
            return freshness;
        };
        deps.generate_dashboard = [this](const domain::BoardDigest&) {
            calls.push_back("dashboard");
            // Throws before the flag is cleared, so a failed dashboard is still stale on the next
            // run.
            if (auto failure = failures.find("dashboard"); failure != failures.end()) throw Error(failure->second);
            dashboard_stale = false;
        };
        deps.generate_brief = [this](const std::string& id, const std::string& query) {
            calls.push_back("brief " + id + " for " + query);
            if (auto failure = failures.find(id); failure != failures.end()) throw Error(failure->second);
            // Cleared before the hook runs, so after_brief sees this brief as already fresh and
            // may edit stale further.
            stale.erase(id);
            if (after_brief) after_brief(id);
        };
        return deps;
    }

    // The model calls only, without the reads.
    std::vector<std::string> generations() const {
        std::vector<std::string> made;
        // rfind with position 0 matches at the start only: "digest q" is dropped, "brief a for q"
        // is kept.
        for (const auto& call : calls)
            if (call.rfind("digest", 0) != 0) made.push_back(call);
        return made;
    }
};

TEST(BackgroundAiPass, WritesAStaleDashboardThenTheStaleBriefsInDigestOrder) {
    FakeAi fake;
    fake.dashboard_stale = true;
    fake.stale = {"d", "b"};
    AiPass pass(fake.dependencies());
    PassRecorder control;
    // The filter is passed with blanks around it. The expected calls below end in "for is:open",
    // so the pass trims it before handing it to the brief generator.
    AiPassReport report = pass.run(" is:open ", control, false);

    EXPECT_EQ(report.outcome, AiPassReport::Outcome::Completed);
    EXPECT_TRUE(report.dashboard_written);
    EXPECT_EQ(report.briefs_written, (std::vector<std::string>{"b", "d"}));
    EXPECT_EQ(fake.generations(),
              (std::vector<std::string>{"dashboard", "brief b for is:open", "brief d for is:open"}));
    // The whole log is compared because the order matters to whoever shows it: progress is named
    // before the work and the event follows once it is written. A dashboard raises both ai-updated
    // and board-changed, a brief only ai-updated. The counter runs over the two stale briefs, not
    // the five items on the board.
    EXPECT_EQ(control.log, (std::vector<std::string>{"progress idle", "progress dashboard", "event ai-updated",
                                                     "event board-changed", "progress brief 1/2", "event ai-updated",
                                                     "progress brief 2/2", "event ai-updated", "progress idle"}));
}

TEST(BackgroundAiPass, AnUnchangedBoardSendsNothing) {
    FakeAi fake;
    AiPass pass(fake.dependencies());
    PassRecorder control;
    AiPassReport report = pass.run("is:open", control, false);
    EXPECT_EQ(report.outcome, AiPassReport::Outcome::Completed);
    EXPECT_FALSE(report.dashboard_written);
    EXPECT_TRUE(fake.generations().empty());
    // A run with nothing to do still opens and closes with idle, unlike a skipped run, which
    // reports nothing.
    EXPECT_EQ(control.log, (std::vector<std::string>{"progress idle", "progress idle"}));
}

TEST(BackgroundAiPass, RunsOnlyWithAiActiveAFilterStoredAndABoardThatIsNotEmpty) {
    struct Case {
        const char* name;
        bool active;
        const char* query;
        std::vector<std::string> ids;
        const char* because;
    };
    // Each row breaks one condition and keeps the other two, so the reason can come from that
    // condition alone. A filter of blanks counts as none stored.
    const Case cases[] = {
        {"AI off", false, "is:open", {"a"}, "AI is off"},
        {"no filter", true, "  ", {"a"}, "no board filter is stored"},
        {"an empty board", true, "is:open", {}, "the board is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAi fake;
        fake.active = c.active;
        fake.ids = c.ids;
        // Gives every row work to do, so the absence of generations is due to the skip and not to
        // a fresh board.
        fake.dashboard_stale = true;
        AiPass pass(fake.dependencies());
        PassRecorder control;
        AiPassReport report = pass.run(c.query, control, false);
        EXPECT_EQ(report.outcome, AiPassReport::Outcome::Skipped);
        EXPECT_EQ(report.skipped_because, c.because);
        EXPECT_TRUE(fake.generations().empty());
        EXPECT_TRUE(control.log.empty());
    }
}

TEST(BackgroundAiPass, BriefsNeedTheirPreviewAndTheWalkStopsWhenAskedOrWhenAiGoesOff) {
    {
        FakeAi fake;
        // With briefs off, a stale brief is ignored and the run still counts as Completed, not
        // Skipped.
        fake.briefs = false;
        fake.stale = {"a"};
        AiPass pass(fake.dependencies());
        PassRecorder control;
        EXPECT_EQ(pass.run("q", control, false).outcome, AiPassReport::Outcome::Completed);
        EXPECT_TRUE(fake.generations().empty());
    }
    {
        // The cycle asks for a stop after the second brief began.
        FakeAi fake;
        fake.stale = {"a", "b", "c", "d", "e"};
        AiPass pass(fake.dependencies());
        PassRecorder control;
        control.stop_after(2);
        AiPassReport report = pass.run("q", control, false);
        EXPECT_EQ(report.outcome, AiPassReport::Outcome::Stopped);
        EXPECT_EQ(fake.generations(), (std::vector<std::string>{"brief a for q", "brief b for q"}));
        // A stopped pass also returns to idle, so no unfinished brief is left showing as in
        // progress.
        EXPECT_EQ(control.log.back(), "progress idle");
    }
    {
        // A brief no longer stale when its turn comes is passed over; AI
        // switched off mid-walk ends it.
        FakeAi fake;
        fake.stale = {"a", "b", "c", "d"};
        // After a is written b is no longer stale, so the walk goes to c without a call for b.
        // After c the AI is off, so d stays unwritten although it is still stale. This holds only
        // if the pass asks again about freshness and activity between briefs instead of relying on
        // its first list.
        fake.after_brief = [&](const std::string& id) {
            if (id == "a") fake.stale.erase("b");
            if (id == "c") fake.active = false;
        };
        AiPass pass(fake.dependencies());
        PassRecorder control;
        EXPECT_EQ(pass.run("q", control, false).outcome, AiPassReport::Outcome::Stopped);
        EXPECT_EQ(fake.generations(), (std::vector<std::string>{"brief a for q", "brief c for q"}));
    }
}

TEST(BackgroundAiPass, ThreeFailedBriefsInARowEndThePassButASuccessResetsTheCount) {
    {
        FakeAi fake;
        fake.stale = {"a", "b", "c", "d"};
        // a, b and c fail in a row, which ends the pass before d, although d would succeed. The
        // report carries the last of the three messages.
        fake.failures = {{"a", "Brief a failed."}, {"b", "Brief b failed."}, {"c", "Brief c failed."}};
        AiPass pass(fake.dependencies());
        PassRecorder control;
        AiPassReport report = pass.run("q", control, false);
        EXPECT_EQ(report.outcome, AiPassReport::Outcome::Failed);
        EXPECT_EQ(report.error, "Brief c failed.");
        EXPECT_FALSE(report.paused);
        EXPECT_EQ(fake.generations().size(), 3u);
        EXPECT_EQ(control.log.back(), "progress error Brief c failed.");
        // Not a fatal failure: the next cycle tries again.
        fake.failures.clear();
        EXPECT_EQ(pass.run("q", control, false).outcome, AiPassReport::Outcome::Completed);
    }
    {
        FakeAi fake;
        fake.stale = {"a", "b", "c", "d", "e"};
        // The failures run a, b (two), then c succeeds and the count returns to zero, then d, e
        // (two). Four failures in total never make three in a row, so the pass reaches the end.
        // Completed therefore does not mean that every brief was written; briefs_written names
        // just c.
        fake.failures = {{"a", "no"}, {"b", "no"}, {"d", "no"}, {"e", "no"}};
        AiPass pass(fake.dependencies());
        PassRecorder control;
        AiPassReport report = pass.run("q", control, false);
        EXPECT_EQ(report.outcome, AiPassReport::Outcome::Completed);
        EXPECT_EQ(report.briefs_written, (std::vector<std::string>{"c"}));
        EXPECT_EQ(fake.generations().size(), 5u);
    }
}

TEST(BackgroundAiPass, AFailedDashboardEndsThePassBeforeAnyBrief) {
    FakeAi fake;
    fake.dashboard_stale = true;
    // This brief would succeed if tried, so its absence from the calls shows that one dashboard
    // failure is enough to end the pass.
    fake.stale = {"a"};
    fake.failures = {{"dashboard", "The model response was missing the Start here headline."}};
    AiPass pass(fake.dependencies());
    PassRecorder control;
    AiPassReport report = pass.run("q", control, false);
    EXPECT_EQ(report.outcome, AiPassReport::Outcome::Failed);
    EXPECT_EQ(fake.generations(), (std::vector<std::string>{"dashboard"}));
    EXPECT_EQ(control.log.back(), "progress error The model response was missing the Start here headline.");
}

TEST(BackgroundAiPass, AFatalFailurePausesThePassesUntilTheAiSettingsChange) {
    FakeAi fake;
    fake.stale = {"a", "b"};
    // A fatal message ends the pass at the first failure: b is not tried, where ordinary failures
    // would need three in a row.
    fake.failures = {{"a", "OpenRouter rejected the API key."}};
    AiPass pass(fake.dependencies());
    PassRecorder control;

    AiPassReport failed = pass.run("q", control, false);
    EXPECT_EQ(failed.outcome, AiPassReport::Outcome::Failed);
    EXPECT_TRUE(failed.paused);
    EXPECT_TRUE(pass.paused());
    EXPECT_EQ(fake.generations(), (std::vector<std::string>{"brief a for q"}));

    // Later cycles send nothing and leave the error showing.
    fake.dashboard_stale = true;
    // Taken after the failed run. The paused cycles must add nothing, not even idle, or the error
    // would no longer be the last thing reported.
    const std::size_t logged = control.log.size();
    for (int cycle = 0; cycle < 3; ++cycle) {
        AiPassReport paused = pass.run("q", control, false);
        EXPECT_EQ(paused.outcome, AiPassReport::Outcome::Skipped);
        EXPECT_EQ(paused.skipped_because, "paused after an error until the AI settings change");
    }
    EXPECT_EQ(fake.generations().size(), 1u);
    EXPECT_EQ(control.log.size(), logged);
    EXPECT_EQ(control.log.back(), "progress error OpenRouter rejected the API key.");

    // A new key saved: the next cycle runs the pass again.
    fake.failures.clear();
    // The changed version lifts the pause. The pass compares settings versions and cannot see that
    // the cause of the failure is gone.
    fake.settings_version = "v2";
    AiPassReport resumed = pass.run("q", control, false);
    EXPECT_EQ(resumed.outcome, AiPassReport::Outcome::Completed);
    EXPECT_FALSE(pass.paused());
    // The first entry is the failed attempt from before the pause. The resumed run then takes the
    // dashboard, which went stale meanwhile, before the briefs for a and b.
    EXPECT_EQ(fake.generations(),
              (std::vector<std::string>{"brief a for q", "dashboard", "brief a for q", "brief b for q"}));
}

TEST(BackgroundAiPass, FatalFailuresAreKnownByTheirWordsAndTheUsersSyncRetriesAPausedPass) {
    const std::pair<const char*, bool> messages[] = {
        {"Codex is not signed in. Run codex login.", true},
        {"The usage limit is reached for today.", true},
        {"OPENROUTER REJECTED THE API KEY", true},
        {"Insufficient credits on the account.", true},
        {"Rate limit reached; try later.", true},
        {"The Codex CLI is too old.", true},
        {"The model response was missing the brief.", false},
    };
    // Matching ignores case and a missing full stop, as the upper-case row shows. A badly formed
    // model response is not fatal, since a later attempt may succeed.
    for (const auto& [message, fatal] : messages) EXPECT_EQ(is_fatal_ai_failure(message), fatal) << message;

    FakeAi fake;
    fake.dashboard_stale = true;
    fake.failures = {{"dashboard", "Codex is not signed in. Run codex login."}};
    AiPass pass(fake.dependencies());
    PassRecorder control;
    EXPECT_TRUE(pass.run("q", control, false).paused);
    fake.failures.clear();
    // The cause is gone but the settings version has not changed, so an ordinary cycle stays
    // paused. Passing true as the last argument, below, overrides that.
    EXPECT_EQ(pass.run("q", control, false).outcome, AiPassReport::Outcome::Skipped);
    // The user signed in outside the app and pressed Sync now.
    EXPECT_EQ(pass.run("q", control, true).outcome, AiPassReport::Outcome::Completed);
    // One entry for the failure and one for the forced run; the skipped run between them made no
    // call.
    EXPECT_EQ(fake.generations(), (std::vector<std::string>{"dashboard", "dashboard"}));
}

}  // namespace
}  // namespace quorvane::background
