/*
 * Runs the `board` command against a prepared home directory and checks the text, the JSON and the
 * exit codes it gives. The fixture writes four pull requests of one repository into the store file
 * below that home, each in a different state, and the tests then reach the data through command
 * lines alone. Ages are taken from the system clock, so expected texts such as "waiting 30h" hold
 * at whatever time the tests run. The snooze test changes the store through `call` and reads the
 * effect back with further `board` runs.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "core/platform/paths.hpp"
#include "tests/core/readmodel/readmodel_test_support.hpp"
#include "tests/support/cli_runner.hpp"

namespace quorvane::readmodel {
namespace {

using quorvane::testing::CliResult;
using quorvane::testing::run_cli;

// Whole hours back from the real clock: 80 hours come out as "waiting 3d", since 80 / 24 leaves
// three full days, and 30 hours as "waiting 30h".
std::string recent(long long hours) {
    return format_iso_time(std::chrono::system_clock::now() - std::chrono::hours(hours));
}

class BoardCli : public ::testing::Test {
protected:
    // The members below are already built when this body runs, so the home directory exists. The
    // database handle is local and goes out of scope before a test starts the command on the same
    // file.
    BoardCli() {
        auto database = testing::open_fixture_database(home_.path() / ".config" / platform::kApplicationIdentifier /
                                                       "vellicor.sqlite");
        testing::FixtureWriter write(*database);
        // The viewer is vera: the review on #1 and the request on #3 carry the same login, which
        // makes the one wait on its author and the other on the viewer.
        write.setting("github-settings", R"({"repositories":["acme/widgets"],"viewerLogin":"vera",)"
                                         R"("tokenConfigured":false})");
        // Waiting on the author: the viewer requested changes on the head.
        const std::string waiting =
            write.pull_request({.number = 1, .title = "Waiting for a fix", .updated_at = recent(30), .head_sha = "h1"});
        write.review(waiting, "r1", "vera", "changes_requested", recent(30), "h1");
        // Watching: nothing asked of anyone.
        const std::string quiet = write.pull_request({.number = 2, .title = "Quiet one", .updated_at = recent(1)});
        // The viewer's move, requested 80 hours ago: overdue.
        const std::string mine =
            write.pull_request({.number = 3, .title = "Please review me", .updated_at = recent(2)});
        write.user_review_request(mine, "vera", recent(80), "2026-01-01 00:00:00");
        // Closed but still put on the board: it is listed under the rest, yet left out of the open
        // count, so four items give "3 open".
        const std::string merged = write.pull_request({.number = 4,
                                                       .title = "Already merged",
                                                       .state = "closed",
                                                       .updated_at = recent(3),
                                                       .merged_at = recent(3)});
        for (const auto& id : {waiting, quiet, mine, merged}) write.board_item(id);
        mine_ = mine;
    }

    std::string mine_;

    quorvane::testing::TempDir home_;
};

TEST_F(BoardCli, PrintsYourMovesThenWaitingOnAuthorsThenTheRest) {
    CliResult result = run_cli(home_, "board");
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const std::string& out = result.output;
    // Not a terminal: no colour codes.
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    // The stalled one is #3, the same that is overdue: the count falls to 0 in the snooze test
    // once #3 is put aside.
    EXPECT_NE(out.find("3 open · 1 your move · 1 waiting on authors · 1 stalled"), std::string::npos) << out;

    const std::vector<std::string> in_order = {
        "Your move (1)",
        "acme/widgets#3  Please review me",
        "your move · waiting 3d · overdue",
        "Your review was requested and you have not responded yet.",
        "Waiting on authors (1)",
        "acme/widgets#1  Waiting for a fix",
        "author's move · waiting 30h · elevated",
        "Everything else (2)",
        "acme/widgets#2  Quiet one",
        "acme/widgets#4  Already merged (merged)",
        "This pull request is no longer open.",
    };
    // Each search starts behind the previous match, so a piece that is printed too early counts as
    // missing.
    size_t position = 0;
    for (const auto& piece : in_order) {
        size_t found = out.find(piece, position);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << piece << "\n" << out;
        position = found + piece.size();
    }
}

TEST_F(BoardCli, JsonIsTheBoardOperationsResult) {
    CliResult result = run_cli(home_, "board --json --query ''");
    ASSERT_EQ(result.exit_code, 0) << result.output;
    Json board = Json::parse(result.output);
    EXPECT_EQ(board["items"].size(), 4u);
    EXPECT_EQ(board["digest"]["metrics"]["openReviewCount"], 3);
    ASSERT_EQ(board["trayQueue"].size(), 1u);
    EXPECT_EQ(board["trayQueue"][0]["number"], 3);

    // A query that was never synced: an empty board.
    CliResult filtered = run_cli(home_, "board --query 'label:nothing'");
    EXPECT_EQ(filtered.exit_code, 0);
    EXPECT_NE(filtered.output.find("Nothing on the board."), std::string::npos) << filtered.output;

    CliResult wrong = run_cli(home_, "board --colour");
    EXPECT_EQ(wrong.exit_code, 2);
    EXPECT_EQ(wrong.output, "Unknown option --colour.\n");
}

TEST_F(BoardCli, SnoozedPullRequestsComeLastWithTheirWakeTime) {
    const std::string wakes_at = format_iso_time(std::chrono::system_clock::now() + std::chrono::hours(48));
    // The single quotes keep the JSON one argument; neither the id nor the time may contain such a
    // quote.
    CliResult snoozed = run_cli(
        home_, "call snoozeDesktopPullRequest '" + Json{{"pullRequestId", mine_}, {"wakesAt", wakes_at}}.dump() + "'");
    ASSERT_EQ(snoozed.exit_code, 0) << snoozed.output;
    const std::string canonical = Json::parse(snoozed.output)["wakesAt"].get<std::string>();

    CliResult result = run_cli(home_, "board");
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const std::string& out = result.output;
    // #3 was the viewer's only move and the only stalled one, so putting it aside takes one off
    // three of the four counts.
    EXPECT_NE(out.find("2 open · 0 your move · 1 waiting on authors · 0 stalled"), std::string::npos) << out;
    EXPECT_EQ(out.find("Your move ("), std::string::npos) << out;
    const std::vector<std::string> in_order = {
        "Waiting on authors (1)",
        "Everything else (2)",
        "acme/widgets#4  Already merged (merged)",
        "Snoozed (1)",
        "acme/widgets#3  Please review me",
        "your move · waiting 3d · overdue",
        "snoozed until " + canonical + " or something new happens",
    };
    size_t position = 0;
    for (const auto& piece : in_order) {
        size_t found = out.find(piece, position);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << piece << "\n" << out;
        position = found + piece.size();
    }

    ASSERT_EQ(run_cli(home_, "call wakeDesktopPullRequest '" + Json{{"pullRequestId", mine_}}.dump() + "'").exit_code,
              0);
    CliResult woken = run_cli(home_, "board");
    EXPECT_NE(woken.output.find("Your move (1)"), std::string::npos) << woken.output;
    EXPECT_EQ(woken.output.find("Snoozed"), std::string::npos) << woken.output;
}

}  // namespace
}  // namespace quorvane::readmodel
