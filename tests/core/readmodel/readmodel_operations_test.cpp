/*
 * Read-model operations are called by name through the operation table, with JSON in and JSON out,
 * against a temporary store that the tests also write to directly. A shared manual clock sets the
 * time the operations see, so visits and stalled turns have exact answers. The tests cover how
 * settings are normalised, what is remembered between runs, how notes and board calls are scoped,
 * and when stored AI verdicts change the board.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "core/ai/turns.hpp"
#include "core/readmodel/insights_visit.hpp"
#include "core/service/operations.hpp"
#include "core/store/store.hpp"
#include "tests/core/readmodel/readmodel_test_support.hpp"

namespace quorvane::readmodel {
namespace {

using testing::error_of;
using testing::fixed_now;

// The operations as the bridge and the CLI call them: by name, with one
// object of named arguments, against the store of a service context.
class ReadModelOperations : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, and each one here uses earlier ones,
    // so the declarations must keep this order. The database opens at the path derived from the
    // same paths the context gets, which is how fixture rows and operations meet in one store.
    ReadModelOperations()
        : paths_(platform::AppPaths::under_root(temp_.path())),
          database_(testing::open_fixture_database(store::database_path(paths_))),
          write_(*database_),
          clock_(std::make_shared<ManualClock>(fixed_now())),
          context_(paths_, clock_, std::make_shared<ManualSleeper>(*clock_)),
          table_(service::make_operation_table(context_)) {}

    Json call(const std::string& name, const Json& arguments = Json::object()) { return table_.call(name, arguments); }

    // Declared first and so destroyed last: the directory outlives the database opened inside it.
    quorvane::testing::TempDir temp_;
    platform::AppPaths paths_;
    std::shared_ptr<store::Database> database_;
    testing::FixtureWriter write_;
    // Shared with the context, so advancing it in a test moves time for the operations too.
    std::shared_ptr<ManualClock> clock_;
    service::ServiceContext context_;
    service::OperationTable table_;
};

TEST_F(ReadModelOperations, AttentionThresholdsAreNormalisedNeverRefused) {
    // Nothing has been saved yet, so these are the defaults.
    EXPECT_EQ(call("getDesktopAttentionSettings"), Json::parse(R"({"elevatedAfterHours":24,"overdueAfterHours":72})"));
    struct Case {
        const char* submitted;
        const char* stored;
    };
    // 0.4 and "x" are both unusable and give the defaults 24 and 72. An overdue value below the
    // elevated one is raised to it, so 30 and 10 become 30 and 30. 2.5 is rounded to 3, and the
    // missing overdue value becomes 72.
    const Case cases[] = {
        {R"({"elevatedAfterHours":0.4,"overdueAfterHours":"x"})",
         R"({"elevatedAfterHours":24,"overdueAfterHours":72})"},
        {R"({"elevatedAfterHours":30,"overdueAfterHours":10})", R"({"elevatedAfterHours":30,"overdueAfterHours":30})"},
        {R"({"elevatedAfterHours":2.5})", R"({"elevatedAfterHours":3,"overdueAfterHours":72})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.submitted);
        EXPECT_EQ(call("saveDesktopAttentionSettings", Json::parse(c.submitted)), Json::parse(c.stored));
        // Reading again shows that the normalised values were stored, not just returned.
        EXPECT_EQ(call("getDesktopAttentionSettings"), Json::parse(c.stored));
    }
    // Written past the save operation, since saving can't produce such text. Reading it gives the
    // defaults and raises nothing.
    write_.setting("attention_thresholds", "{broken");
    EXPECT_EQ(call("getDesktopAttentionSettings"), Json::parse(R"({"elevatedAfterHours":24,"overdueAfterHours":72})"));
}

TEST_F(ReadModelOperations, InsightsVisitRemembersThePreviousRunsVisitForTheWholeRun) {
    // The first visit, at 12:00, has no earlier one to report.
    EXPECT_EQ(call("visitDesktopInsights"), Json::object());
    clock_->advance(std::chrono::hours(1));
    // Still the first reading of this run: no previous visit.
    EXPECT_EQ(call("visitDesktopInsights"), Json::object());

    // A new start reads the latest visit of the last one and keeps it.
    InsightsVisit next_run;
    // It is now 14:00. The new object shares only the store with the first run, and it reports
    // 13:00, so the first run's second visit was recorded although its reply did not change.
    clock_->advance(std::chrono::hours(1));
    const Json expected = Json{{"previousVisitAt", "2026-03-10T13:00:00.000Z"}};
    EXPECT_EQ(next_run.visit(*database_, *clock_), expected);
    // At 15:00 the reply is still 13:00, not the 14:00 of this run's own first visit.
    clock_->advance(std::chrono::hours(1));
    EXPECT_EQ(next_run.visit(*database_, *clock_), expected);

    write_.setting("insights-visit", "not json");
    // Needs a fresh object, because next_run already holds its answer. Unlike the thresholds, a
    // stored visit that can't be parsed raises an Error.
    InsightsVisit broken_run;
    EXPECT_NE(error_of([&] { broken_run.visit(*database_, *clock_); }), "");
}

TEST_F(ReadModelOperations, BoardAndNotesOperationsTakeNamedArguments) {
    const std::string pr = write_.pull_request({.number = 3, .title = "Tidy up"});
    // Without a query the notes operations accept only pull requests on the board, so this row is
    // what lets the calls below succeed.
    write_.board_item(pr);

    Json saved = call("saveDesktopPullRequestNotes", {{"pullRequestId", pr}, {"notes", "one\r\ntwo"}});
    EXPECT_EQ(saved, (Json{{"notes", "one\ntwo"}}));
    // A query of only blanks counts as no query, so the scope is still the board.
    EXPECT_EQ(call("getDesktopPullRequestNotes", {{"pullRequestId", pr}, {"githubSearchQuery", " "}}), saved);
    EXPECT_EQ(call("getDesktopBoardState")["localQueueState"][pr]["notes"], "one\ntwo");
    // Null clears the notes, and the reply gives an empty string, not null.
    EXPECT_EQ(call("saveDesktopPullRequestNotes", {{"pullRequestId", pr}, {"notes", nullptr}}), (Json{{"notes", ""}}));
    EXPECT_EQ(error_of([&] {
                  call("assertPullRequestInBoardScope", {{"pullRequestId", "github:a~b:1"}});
              }),
              "Pull request not found.");

    Json board = call("getDesktopBoard", {{"sinceVisitLabel", "2d ago"}});
    ASSERT_EQ(board["items"].size(), 1u);
    EXPECT_EQ(board["items"][0]["id"], pr);
    // The label is passed through to the metrics as given.
    EXPECT_EQ(board["digest"]["metrics"]["sinceVisitLabel"], "2d ago");
    EXPECT_TRUE(board["trayQueue"].is_array());

    Json inbox = call("getDesktopReviewerInbox");
    EXPECT_EQ(inbox["viewer"]["login"], "viewer");
    EXPECT_EQ(inbox["items"].size(), 1u);
    EXPECT_EQ(call("getDesktopPullRequest", {{"pullRequestId", pr}})["item"]["pullRequest"]["title"], "Tidy up");
}

}  // namespace
}  // namespace quorvane::readmodel

namespace quorvane::readmodel {
namespace {

// Stored turn verdicts reach the board only with AI on, and the digest the
// board returns equals the plain digest with the verdicts applied.
TEST_F(ReadModelOperations, BoardOverlaysValidStoredTurnVerdictsWhenAiIsOn) {
    // Only the first of the two gets a stored verdict, so the second shows that nothing spreads to
    // its neighbour.
    const std::string first = write_.pull_request({.number = 1, .title = "One"});
    const std::string second = write_.pull_request({.number = 2, .title = "Two"});
    write_.board_item(first);
    write_.board_item(second);
    // The verdict below names this comment as its evidence.
    write_.conversation_comment(first, "c1", "alice", "2026-03-09T11:00:00Z");

    // Taken before any verdict exists. It is the source of the turn inputs and later the baseline
    // for the board with AI off.
    const Json plain = call("getDesktopBoard");
    const domain::BoardDigest digest = plain["digest"].get<domain::BoardDigest>();
    // The inputs come from the digest the board itself returned, so the fingerprint stored below
    // matches what the operations compute for the same rows.
    const std::vector<ai::TurnInput> inputs = ai::read_turn_inputs(*database_, digest, clock_->now());
    ASSERT_EQ(inputs.size(), 2u);
    const Json verdict{{"owner", "author"},
                       {"sinceEventAt", "2026-03-05T09:00:00Z"},
                       {"rationale", "Alice said she will fix it."},
                       {"evidence", {"c1"}},
                       {"confidence", "low"}};
    for (const auto& input : inputs)
        if (input.id == first)
            database_->execute(
                "insert into ai_turn_verdicts (pull_request_id, fingerprint, model, verdict_json) "
                "values ($1, $2, 'm/x', $3)",
                Json::array({input.id, ai::turn_input_fingerprint(input, "m/x"), verdict.dump()}));
    // Stored while AI is still off, so the equality with the plain board below also shows that the
    // error stays hidden.
    write_.setting("ai-turn-inference-last-failure",
                   R"({"message":"Turn inference failed for changed pull requests."})");

    // AI off: nothing is applied and no error is shown.
    write_.setting("ai-settings", R"({"enabled":false,"provider":"openrouter","model":"m/x","apiKeyConfigured":true})");
    EXPECT_EQ(call("getDesktopBoard"), plain);
    const Json off = call("getDesktopAiTurnVerdicts", Json{{"digest", plain["digest"]}});
    EXPECT_EQ(off, (Json{{"turns", Json::object()}}));

    // Only the enabled flag differs from the setting above; the verdict row is untouched.
    write_.setting("ai-settings", R"({"enabled":true,"provider":"openrouter","model":"m/x","apiKeyConfigured":true})");
    const Json board = call("getDesktopBoard");
    EXPECT_EQ(board["turnInferenceError"], "Turn inference failed for changed pull requests.");
    const Json turns = call("getDesktopAiTurnVerdicts", Json{{"digest", plain["digest"]}});
    ASSERT_EQ(turns["turns"].size(), 1u);
    EXPECT_EQ(turns["turns"][first], verdict);

    // Applies the verdicts to the plain digest by hand, which must lead to the same result as the
    // board's own overlay.
    const Json applied = call("applyTurnVerdicts", Json{{"digest", plain["digest"]}, {"turns", turns["turns"]}});
    EXPECT_EQ(applied["metrics"], board["digest"]["metrics"]);
    // Keyed by id, so the comparison covers the content of the items and not their order.
    auto by_id = [](const Json& items) {
        std::map<std::string, Json> out;
        for (const auto& item : items) out[item["id"].get<std::string>()] = item;
        return out;
    };
    EXPECT_EQ(by_id(applied["items"]), by_id(board["digest"]["items"]));
    EXPECT_EQ(by_id(applied["items"])[first]["waitingOn"], "author");
    // The verdict dates the turn from 5 March 09:00, five days and three hours before the fixed
    // now.
    EXPECT_EQ(by_id(applied["items"])[first]["isStalled"], true);

    // A model switch leaves the row stale.
    write_.setting("ai-settings", R"({"enabled":true,"provider":"openrouter","model":"m/y","apiKeyConfigured":true})");
    // The fingerprint was made for "m/x", so with "m/y" selected the stored row no longer matches.
    EXPECT_TRUE(call("getDesktopAiTurnVerdicts", Json{{"digest", plain["digest"]}})["turns"].empty());

    // ASSERT comes first because the next line dereferences the pointer.
    ASSERT_NE(table_.find("inferTurnVerdicts"), nullptr);
    // Inferring verdicts is classed as long work, while reading stored ones is quick.
    EXPECT_EQ(table_.find("inferTurnVerdicts")->work, service::WorkClass::Long);
    EXPECT_EQ(table_.find("getDesktopAiTurnVerdicts")->work, service::WorkClass::Quick);
}

}  // namespace
}  // namespace quorvane::readmodel
