/*
 * Runs the command line program through run_cli and checks exit codes and printed text. A
 * temporary home carries state from one call to the next: settings saved by one call and rows
 * written by a sync are what later status and board calls print. A fake GitHub server supplies the
 * pull requests, so it has to be filled and the settings saved before a sync can find them. The
 * later tests check that text from GitHub loses its control characters on the way to the terminal.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "tests/fakes/fake_github.hpp"
#include "tests/support/cli_runner.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::sync {
namespace {

TEST(SyncCli, PrintsTheResultStatusAndProgressOrOneErrorSentence) {
    testing::TempDir home;
    auto nothing = testing::run_cli(home, "sync");
    // Having nothing to sync is no failure and exits with 0. Wrong usage gives 2, and a failed
    // run, tested further down, gives 1.
    EXPECT_EQ(nothing.exit_code, 0);
    EXPECT_EQ(nothing.output, "no-credentials\n");

    auto wrong = testing::run_cli(home, "sync --query");
    EXPECT_EQ(wrong.exit_code, 2);
    EXPECT_EQ(wrong.output, "The option --query needs a value.\n");

    auto fixtures = testing::GithubFixtures::load(QUORVANE_FIXTURES_DIR "/github");
    testing::FakeGithub fake;
    fake.set_user(fixtures.user);
    fake.put_pull_request("octo/widgets",
                          testing::make_fake_pull_request(fixtures, "octo/widgets", 1, "open", "2026-12-01T00:00:00Z",
                                                          "2026-12-10T00:00:00Z"));
    const std::string cli = "--github-api-base " + fake.base_url() + " ";
    ASSERT_EQ(testing::run_cli(home, cli + "call saveDesktopGithubSettings "
                                           "'{\"repositories\":\"octo/widgets\",\"token\":\"ghp_secret\"}'")
                  .exit_code,
              0);
    auto synced = testing::run_cli(home, cli + "sync");
    EXPECT_EQ(synced.exit_code, 0) << synced.output;
    EXPECT_NE(synced.output.find("listing pull requests\n"), std::string::npos) << synced.output;
    EXPECT_NE(synced.output.find("ingested 1 of 1\n"), std::string::npos) << synced.output;
    EXPECT_NE(synced.output.find("synced\n"), std::string::npos) << synced.output;
    // A new start remembers the stored success; the operation gives the same answer.
    EXPECT_EQ(testing::run_cli(home, cli + "call syncDesktopGithubData '{}'").output,
              "{\n  \"status\": \"already-fresh\"\n}\n");
    // No server address is passed: the time of the last sync is read from the home.
    EXPECT_NE(testing::run_cli(home, "call getDesktopSyncStatus").output.find("\"lastSyncedAt\""), std::string::npos);
}

// The pattern has to match a whole line, leading spaces included, and parentheses or brackets
// meant literally need escaping. getline takes the line break off first, and empty output gives
// false.
bool has_line(const std::string& output, const std::string& pattern) {
    std::istringstream lines(output);
    std::string line;
    const std::regex expected(pattern);
    while (std::getline(lines, line))
        if (std::regex_match(line, expected)) return true;
    return false;
}

// Each test gets its own home and a server with one open pull request, number 1. SetUp saves no
// settings, so a test can look at an unconfigured home; the others call configure() before they
// sync.
class StatusCli : public ::testing::Test {
protected:
    void SetUp() override {
        fixtures_ = testing::GithubFixtures::load(QUORVANE_FIXTURES_DIR "/github");
        fake_.set_user(fixtures_.user);
        fake_.put_pull_request("octo/widgets",
                               testing::make_fake_pull_request(fixtures_, "octo/widgets", 1, "open",
                                                               "2026-12-01T00:00:00Z", "2026-12-10T00:00:00Z"));
    }
    testing::CliResult cli(const std::string& arguments) {
        return testing::run_cli(home_, "--github-api-base " + fake_.base_url() + " " + arguments);
    }
    void configure() {
        ASSERT_EQ(cli("call saveDesktopGithubSettings "
                      "'{\"repositories\":\"octo/widgets\",\"token\":\"ghp_secret\"}'")
                      .exit_code,
                  0);
    }

    testing::TempDir home_;
    testing::GithubFixtures fixtures_;
    testing::FakeGithub fake_;
};

TEST_F(StatusCli, AFreshHomeHasNoSyncNoFilterAndAnUnknownQuota) {
    auto status = testing::run_cli(home_, "status");
    ASSERT_EQ(status.exit_code, 0) << status.output;
    const std::string database = (home_.path() / ".config/app.quorvane.desktop/vellicor.sqlite").string();
    // Compared as an exact prefix that stops at the opening parenthesis, since the database size
    // after it varies. The pattern below checks just the form of that size.
    const std::string expected_start =
        "Last sync: never\n"
        "Last successful sync: never\n"
        "Repositories: none\n"
        "Board filter: none synced\n"
        "Database: " +
        database + " (";
    EXPECT_EQ(status.output.substr(0, expected_start.size()), expected_start) << status.output;
    EXPECT_TRUE(has_line(status.output, R"(Database: .* \([0-9.]+ (bytes|KiB|MiB)\))")) << status.output;
    EXPECT_NE(status.output.find("\nGitHub REST quota: unknown\nGitHub GraphQL quota: unknown\n"), std::string::npos)
        << status.output;
}

TEST_F(StatusCli, AfterSyncsShowsTheRunTheFilterAndTheQuotaTheyLeft) {
    configure();
    ASSERT_EQ(cli("sync").exit_code, 0);
    // The search hit carries the update time already stored, 2026-12-10. The filtered run
    // therefore counts it as unchanged, which gives the "1 scanned, 0 ingested, 1 unchanged"
    // expected below.
    fake_.set_search_items(Json::array(
        {testing::make_fake_search_item(fixtures_, fake_.base_url(), "octo/widgets", 1, "2026-12-10T00:00:00Z")}));
    // The query has a space on each side; status prints it trimmed as "is:open".
    ASSERT_EQ(cli("sync --query ' is:open '").exit_code, 0);

    // A new process: everything shown comes from the database.
    auto status = testing::run_cli(home_, "status");
    ASSERT_EQ(status.exit_code, 0) << status.output;
    const std::string& out = status.output;
    const std::string time = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)";
    EXPECT_TRUE(has_line(out, "Last sync: succeeded at " + time)) << out;
    EXPECT_TRUE(has_line(out, R"(  pull requests: 1 scanned, 0 ingested, 1 unchanged; 0 reviews ingested)")) << out;
    EXPECT_TRUE(has_line(out, "Last successful sync: " + time)) << out;
    EXPECT_TRUE(has_line(out, "Repositories: octo/widgets")) << out;
    EXPECT_TRUE(has_line(out, "Board filter: \"is:open\" \\(1 pull request matched at " + time + "\\)")) << out;
    EXPECT_TRUE(has_line(out, "GitHub REST quota: 4999 left \\(seen at " + time + "\\)")) << out;
    EXPECT_TRUE(has_line(out, "GitHub GraphQL quota: 4999 left \\(seen at " + time + "\\)")) << out;
    EXPECT_EQ(out.find("error:"), std::string::npos) << out;
}

// Texts from GitHub reach the terminal without control characters: an error
// message printed by a failed sync, and the same error shown by status.
TEST_F(StatusCli, AFailedSyncPrintsGithubsMessageWithoutControlCharacters) {
    configure();
    // The literal is split because a hex escape takes in all hex digits that follow: "\x07failed"
    // would swallow the f and the a, and "\x9b6n" the 6. In the cleaned text ESC, BEL, DEL and
    // U+009B vanish, while the tab and the line break each turn into a space.
    const std::string hostile =
        "Validation \x1b[2J\x1b]0;owned\x07"
        "failed\x7f\xc2\x9b"
        "6n\ttwice\nover";
    fake_.add_fault(testing::FakeGithubFault("/repos/", "", 422, {}, Json{{"message", hostile}}.dump(), -1));
    auto failed = cli("sync --force");
    EXPECT_EQ(failed.exit_code, 1);
    const std::string cleaned = "Validation [2J]0;ownedfailed6n twice over";
    EXPECT_NE(failed.output.find(cleaned), std::string::npos) << failed.output;
    for (const std::string control : {"\x1b", "\x07", "\x7f", "\xc2\x9b", "\t"})
        EXPECT_EQ(failed.output.find(control), std::string::npos) << failed.output;

    auto status = testing::run_cli(home_, "status");
    ASSERT_EQ(status.exit_code, 0) << status.output;
    EXPECT_TRUE(has_line(status.output, "Last sync: failed at .*")) << status.output;
    // A line break left in the message would cut it in two for has_line, so this match also shows
    // that it became a space.
    EXPECT_TRUE(has_line(status.output, "  error: .*Validation \\[2J\\]0;ownedfailed6n twice over.*")) << status.output;
    EXPECT_TRUE(has_line(status.output, "Last successful sync: never")) << status.output;
    EXPECT_EQ(status.output.find('\x1b'), std::string::npos) << status.output;
}

// Pull-request titles come from GitHub: the board prints them without any
// control character, so a title cannot drive the user's terminal.
TEST_F(StatusCli, BoardPrintsTitlesFromGithubWithoutControlCharacters) {
    struct Case {
        const char* name;
        std::string title;
        std::string printed;
    };
    // Control characters go but the printable rest of a sequence stays, so "\x1b[31mred" prints as
    // "[31mred". Tab, carriage return and line feed become one space each, hence two spaces
    // between "three" and "four". The NUL case passes its length, 4 + 1 + 1 + 5 = 11, because a
    // plain C string would end at the NUL.
    const Case cases[] = {
        {"CSI colours", "Paint \x1b[31mred\x1b[0m now", "Paint [31mred[0m now"},
        {"OSC title ended by BEL", "Rename \x1b]0;owned\x07window", "Rename ]0;ownedwindow"},
        {"OSC hyperlink ended by ST", "Link \x1b]8;;https://evil\x1b\\here", "Link ]8;;https://evil\\here"},
        {"C1 CSI U+009B in UTF-8",
         "Clear \xc2\x9b"
         "2J screen",
         "Clear 2J screen"},
        {"DEL and bells", "Ring\x07\x07 and\x7f rub", "Ring and rub"},
        {"tabs and line breaks", "One\ttwo\nthree\r\nfour", "One two three  four"},
        {"NUL and backspace", std::string("Hide\0\x08 this", 11), "Hide this"},
    };
    // Numbers follow the order of the cases and are counted again from 1 in both checks below,
    // which pairs each title with its case. The first case takes the place of the pull request
    // from SetUp.
    int number = 1;
    for (const Case& c : cases) {
        auto pull = testing::make_fake_pull_request(fixtures_, "octo/widgets", number++, "open", "2026-12-01T00:00:00Z",
                                                    "2026-12-10T00:00:00Z");
        // A fake pull request holds its title in two forms, item and node. Setting both keeps the
        // result the same whichever one the sync reads.
        pull.item["title"] = c.title;
        pull.node["title"] = c.title;
        fake_.put_pull_request("octo/widgets", pull);
    }
    configure();
    ASSERT_EQ(cli("sync").exit_code, 0);

    auto board = testing::run_cli(home_, "board");
    ASSERT_EQ(board.exit_code, 0) << board.output;
    number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(board.output.find("octo/widgets#" + std::to_string(number++) + "  " + c.printed + "\n"),
                  std::string::npos)
            << board.output;
    }
    // The NUL is built by count, since "\0" as a C string is empty and find reports an empty
    // string as present in any text.
    const std::vector<std::string> controls = {"\x1b", "\x07", "\x7f", "\xc2\x9b", "\t", "\r", std::string(1, '\0'),
                                               "\x08"};
    for (const std::string& control : controls)
        EXPECT_EQ(board.output.find(control), std::string::npos) << board.output;

    // JSON keeps every character, escaped: the same titles, no raw control byte.
    auto json = testing::run_cli(home_, "board --json");
    ASSERT_EQ(json.exit_code, 0) << json.output;
    // Among control characters JSON demands escapes only below U+0020, so this asks more of the
    // output: DEL and U+009B must be escaped too.
    for (const std::string& control : controls) EXPECT_EQ(json.output.find(control), std::string::npos) << json.output;
    std::map<long long, std::string> titles;
    const Json parsed = Json::parse(json.output);
    for (const Json& item : parsed["items"]) titles[item["number"].get<long long>()] = item["title"].get<std::string>();
    number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A number missing from the output yields an empty string through operator[], which then
        // fails against the title of the case.
        EXPECT_EQ(titles[number++], c.title);
    }
}

}  // namespace
}  // namespace quorvane::sync
