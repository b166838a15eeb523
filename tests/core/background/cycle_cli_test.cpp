/*
 * Runs the cycle command of the CLI and checks its printed lines, its exit code and how many
 * requests reach the model. Each call is a separate process, so settings, the synced board and the
 * written dashboard carry over only through the home directory. Tests first store settings with
 * "call", queue answers in the fakes, then run a cycle. The output has a fixed order: sync, tray
 * with its moves, AI pass, automatic review.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fakes/fake_github.hpp"
#include "tests/fakes/fake_openrouter.hpp"
#include "tests/support/cli_runner.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::background {
namespace {

using quorvane::testing::FakeOpenRouterAnswer;

// A final newline adds no empty entry: "a\nb\n" gives two lines, so the line counts below are
// exact.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// `quorvane-cli cycle` as a timer runs it: each call a new process over the
// same home, against a fake GitHub and a fake OpenRouter.
class CycleCli : public ::testing::Test {
protected:
    CycleCli() {
        fixtures_ = quorvane::testing::GithubFixtures::load(QUORVANE_FIXTURES_DIR "/github");
        // The fixtures ask hubot for a review: the user's own move.
        Json user = fixtures_.user;
        // The login has to match the requested reviewer, or the tray would have no "your move"
        // line and the later lines would shift up by one.
        user["login"] = "hubot";
        github_.set_user(user);
        github_.put_pull_request(
            "octo/widgets", quorvane::testing::make_fake_pull_request(fixtures_, "octo/widgets", 1, "open",
                                                                      "2026-03-01T00:00:00Z", "2026-03-09T00:00:00Z"));
        // The search answer and the repository must describe the same pull request, so number and
        // update time match those given above.
        github_.set_search_items(Json::array({quorvane::testing::make_fake_search_item(
            fixtures_, github_.base_url(), "octo/widgets", 1, "2026-03-09T00:00:00Z")}));
    }
    // The fake addresses go before the command, so every process in the tests talks to the fakes.
    // Use StdoutOnly where the output is parsed or its lines are counted, since Both adds the
    // error stream.
    quorvane::testing::CliResult cli(const std::string& arguments,
                                     quorvane::testing::Streams streams = quorvane::testing::Streams::Both) {
        return quorvane::testing::run_cli(home_,
                                          "--github-api-base " + github_.base_url() + " --openrouter-base " +
                                              openrouter_.base_url() + " " + arguments,
                                          streams);
    }
    // Returns void because ASSERT macros cannot be used in a function that returns a value.
    void ok(const std::string& arguments) {
        auto result = cli(arguments);
        ASSERT_EQ(result.exit_code, 0) << arguments << ": " << result.output;
    }
    // Reads the id from the board instead of assuming its form. The board needs at least one item,
    // so a cycle must have synced before this is called.
    std::string first_pull_request_id() {
        auto board =
            cli("call getDesktopBoard '{\"githubSearchQuery\":\"is:open\"}'", quorvane::testing::Streams::StdoutOnly);
        return Json::parse(board.output)["items"][0]["id"].get<std::string>();
    }

    // One home for all processes of a test and a new one for each test, so settings do not leak
    // between tests.
    quorvane::testing::TempDir home_;
    quorvane::testing::GithubFixtures fixtures_;
    quorvane::testing::FakeGithub github_;
    quorvane::testing::FakeOpenRouter openrouter_;
};

TEST_F(CycleCli, WithoutGithubItSaysSoAndRunsNoPass) {
    auto fresh = cli("cycle");
    // Having nothing set up is not a failure, so a timer sees success. The passes say "not run"
    // here, while "skipped" comes from a pass that was reached and declined.
    EXPECT_EQ(fresh.exit_code, 0);
    EXPECT_EQ(fresh.output,
              "sync: no-credentials\n"
              "tray: Not synced yet\n"
              "AI pass: not run: no GitHub repositories are set up\n"
              "automatic review: not run: no GitHub repositories are set up\n");
}

TEST_F(CycleCli, SyncsFeedsTheTrayAndWritesTheDashboardOnlyWhenTheBoardChanged) {
    ok("call saveDesktopGithubSettings '{\"repositories\":\"octo/widgets\",\"token\":\"ghp_secret\"}'");
    ok("call saveDesktopPreferences '{\"boardFilterQuery\":\" is:open \"}'");

    auto first = cli("cycle", quorvane::testing::Streams::StdoutOnly);
    ASSERT_EQ(first.exit_code, 0) << first.output;
    const std::vector<std::string> lines = lines_of(first.output);
    // An ASSERT, because the lines are indexed below.
    ASSERT_EQ(lines.size(), 5u) << first.output;
    EXPECT_EQ(lines[0], "sync: synced");
    // The time depends on when the test runs, so just its shape is checked: 9:05 AM and 12:59 PM
    // match, 09:05 AM and 13:00 PM do not.
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(tray: Last synced (1[0-2]|[1-9]):[0-5]\d (AM|PM))")))
        << lines[1];
    EXPECT_EQ(lines[2], "  your move: octo/widgets #1: Change 1");
    EXPECT_EQ(lines[3], "AI pass: skipped: AI is off");
    EXPECT_EQ(lines[4], "automatic review: skipped: the automatic code review preview is off");

    // AI on: the board has no dashboard yet, so one is written (turn
    // inference first, then the dashboard).
    ok("call saveDesktopAiSettings '{\"provider\":\"openrouter\",\"apiKey\":\"sk-or-test\",\"enabled\":true}'");
    // Read before the answers are queued because both of them have to name this pull request.
    const std::string id = first_pull_request_id();
    openrouter_.push_answer(FakeOpenRouterAnswer::completion(Json{
        {"turns", Json::array({Json{{"pullRequestId", id},
                                    {"owner", "viewer"},
                                    {"rationale", "Hubot was asked to review."},
                                    {"evidence", Json::array({id})},
                                    {"confidence", "high"}}})}}.dump()));
    openrouter_.push_answer(FakeOpenRouterAnswer::completion(Json{
        {"startHere", {{"headline", "Review the feature."}, {"entries", Json::array()}}},
        {"whatMoved", {{"entries", Json::array()}}},
        {"cards", Json::array({Json{
                      {"pullRequestId", id},
                      {"summary", "Adds the feature."},
                      {"sinceYouLooked", "Nothing yet."},
                      {"nextAction", "Review it."},
                      {"machineSummary", "The feature."}}})}}.dump()));
    auto with_ai = cli("cycle", quorvane::testing::Streams::StdoutOnly);
    ASSERT_EQ(with_ai.exit_code, 0) << with_ai.output;
    // The board was synced moments ago, so nothing is fetched, yet the AI pass still runs on the
    // stored board.
    EXPECT_EQ(lines_of(with_ai.output).at(0), "sync: already-fresh");
    // Index 3 follows the sync line, the tray line and one move. at() throws if the output is
    // shorter.
    EXPECT_EQ(lines_of(with_ai.output).at(3), "AI pass: dashboard written");
    const std::size_t asked = openrouter_.requests().size();
    EXPECT_EQ(asked, 2u);

    // Nothing changed: the next cycle sends nothing.
    auto unchanged = cli("cycle", quorvane::testing::Streams::StdoutOnly);
    ASSERT_EQ(unchanged.exit_code, 0) << unchanged.output;
    EXPECT_EQ(lines_of(unchanged.output).at(3), "AI pass: nothing to update");
    // An equal count shows that the process sent no model request, which the printed line alone
    // would not prove.
    EXPECT_EQ(openrouter_.requests().size(), asked);
}

TEST_F(CycleCli, AFailedStepExitsWithOneAndItsSentence) {
    ok("call saveDesktopGithubSettings '{\"repositories\":\"octo/widgets\",\"token\":\"ghp_secret\"}'");
    ok("call saveDesktopPreferences '{\"boardFilterQuery\":\"is:open\"}'");
    ok("call saveDesktopAiSettings '{\"provider\":\"openrouter\",\"apiKey\":\"sk-or-bad\",\"enabled\":true}'");
    // A default answer covers every request, so the result does not depend on which one is sent
    // first.
    openrouter_.set_default_answer(FakeOpenRouterAnswer::error(401, "No auth credentials found"));
    auto refused = cli("cycle");
    EXPECT_EQ(refused.exit_code, 1);
    const std::string sentence = "OpenRouter rejected the API key. Check the key in Settings.";
    EXPECT_NE(refused.output.find("AI pass: failed: " + sentence + " (paused until the AI settings change)\n"),
              std::string::npos)
        << refused.output;
    // The sentence must also be the very last line. The start is the size less the sentence less
    // one for the newline: with 100 characters of output and a sentence of 30, it is 69.
    EXPECT_EQ(refused.output.substr(refused.output.size() - sentence.size() - 1), sentence + "\n");

    github_.add_fault(
        quorvane::testing::FakeGithubFault("/search/", "", 422, {}, R"({"message":"Validation Failed"})", -1));
    // Forced because the cycle above has just synced, and an ordinary one could answer
    // already-fresh without reaching the fault.
    auto failed = cli("cycle --force");
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(lines_of(failed.output).at(0).rfind("sync: failed: ", 0), 0u) << failed.output;
    // A failed sync keeps the AI pass from starting, so it does not write about a board that could
    // not be brought up to date.
    EXPECT_NE(failed.output.find("AI pass: not run: the sync failed\n"), std::string::npos) << failed.output;
}

}  // namespace
}  // namespace quorvane::background
