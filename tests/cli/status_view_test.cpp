/*
 * Checks the status text that render_status builds from a sync status, a status report and a given
 * time, and the JSON text of terminal_json. Control characters are planted in the inputs: the
 * status text must lose them, while the JSON must escape them and still parse to the same value.
 */
#include "cli/status_view.hpp"

#include <gtest/gtest.h>

#include "cli/terminal.hpp"
#include "core/util/time.hpp"

namespace quorvane::cli {
namespace {

// Fixed, so that whether a quota reset has passed does not depend on when the test runs.
const TimePoint kNow = *parse_iso_time("2026-12-16T10:00:00Z");

TEST(StatusView, ShowsEveryPartAndTheUnreadableCountWhenTheSyncStatusHasOne) {
    // The unreadable count comes from this object, not from the report's last run.
    const Json sync_status =
        Json::parse(R"({"lastSyncedAt": "2026-12-16T09:30:00.000Z", "unreadablePullRequests": 2})");
    const Json report = Json::parse(R"({
        "lastRun": {"status": "succeeded", "startedAt": "2026-12-16T09:29:00.000Z",
                    "finishedAt": "2026-12-16T09:30:00.000Z", "scannedPullRequests": 42,
                    "ingestedPullRequests": 3, "ingestedReviews": 1, "ignoredPullRequests": 39},
        "repositories": ["acme/widgets", "acme/gad\u001b[2Jgets"],
        "boardFilter": {"githubSearchQuery": "is:open\u0007", "matchedAt": "2026-12-16T09:28:00.000Z",
                        "matchedPullRequests": 5},
        "database": {"path": "/home/u/.config/app.quorvane.desktop/vellicor.sqlite", "sizeBytes": 1887437},
        "githubRateLimits": {
            "rest": {"remaining": 4873, "reset": 1797418800, "seenAt": "2026-12-16T09:30:00.000Z"},
            "graphql": {"remaining": 12, "reset": 1797415200, "seenAt": "2026-12-16T08:59:00.000Z"}}})");
    // The whole text is compared, so line order counts too. ESC and BEL vanish but the printable
    // "[2J" stays; 1887437 / 1048576 rounds to 1.8 MiB. The GraphQL reset equals kNow exactly and
    // already counts as passed, while the REST one is 3600 seconds later and does not.
    EXPECT_EQ(render_status(sync_status, report, kNow),
              "Last sync: succeeded at 2026-12-16T09:30:00.000Z\n"
              "  pull requests: 42 scanned, 3 ingested, 39 unchanged; 1 review ingested\n"
              "  unreadable pull requests: 2\n"
              "Last successful sync: 2026-12-16T09:30:00.000Z\n"
              "Repositories: acme/widgets, acme/gad[2Jgets\n"
              "Board filter: \"is:open\" (5 pull requests matched at 2026-12-16T09:28:00.000Z)\n"
              "Database: /home/u/.config/app.quorvane.desktop/vellicor.sqlite (1.8 MiB)\n"
              "GitHub REST quota: 4873 left, resets at 2026-12-16T11:00:00.000Z (seen at 2026-12-16T09:30:00.000Z)\n"
              "GitHub GraphQL quota: 12 left, resets at 2026-12-16T10:00:00.000Z (passed: full again) "
              "(seen at 2026-12-16T08:59:00.000Z)\n");
}

TEST(StatusView, ARunStillGoingOrFailedSaysSo) {
    const Json running = Json::parse(R"({"lastRun": {"status": "running", "startedAt": "2026-12-16T09:59:00.000Z",
        "scannedPullRequests": 0, "ingestedPullRequests": 0, "ingestedReviews": 0, "ignoredPullRequests": 0}})");
    std::string text = render_status(Json::object(), running, kNow);
    EXPECT_EQ(text.substr(0, text.find('\n')), "Last sync: running, started at 2026-12-16T09:59:00.000Z");
    EXPECT_EQ(text.find("unreadable"), std::string::npos);

    const Json failed = Json::parse(R"({"lastRun": {"status": "failed", "startedAt": "2026-12-16T09:59:00.000Z",
        "finishedAt": "2026-12-16T09:59:01.000Z", "scannedPullRequests": 0, "ingestedPullRequests": 0,
        "ingestedReviews": 0, "ignoredPullRequests": 0, "error": "Bad\u001b]0;x\u0007 credentials\nhere"}})");
    // The line break in the error becomes a space, so the message stays on its one line. Without
    // githubRateLimits in the report the quota reads as unknown, and a failed last run alone
    // brings no "Sync failing" line.
    text = render_status(Json::object(), failed, kNow);
    EXPECT_NE(text.find("  error: Bad]0;x credentials here\n"), std::string::npos) << text;
    EXPECT_NE(text.find("GitHub REST quota: unknown\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Sync failing"), std::string::npos) << text;

    const Json failing = Json::parse(R"({"lastSyncedAt": "2026-12-16T09:00:00.000Z", "lastFailure": {
        "failedAt": "2026-12-16T09:59:01.000Z", "failingSince": "2026-12-16T09:40:00.000Z",
        "error": "No GitHub token is saved.\u001b[2J"}})");
    // The same report, now with a lastFailure in the sync status: the line gives failingSince
    // (09:40), not the latest failure (09:59:01).
    text = render_status(failing, failed, kNow);
    EXPECT_NE(text.find("Sync failing since 2026-12-16T09:40:00.000Z: No GitHub token is saved.[2J\n"),
              std::string::npos)
        << text;
}

TEST(TerminalJson, EscapesDelAndC1ControlsAndKeepsTheValue) {
    // The literal is split because a hex escape takes in every hex digit after it, and b, c, d and
    // e are hex digits.
    const Json value = {{"title",
                         "a\x7f"
                         "b\xc2\x9b"
                         "c\xc2\x85"
                         "d\xc2\xa0"
                         "e\x1b"}};
    const std::string text = terminal_json(value);
    // The bytes c2 9b and c2 85 are U+009B and U+0085, inside the C1 range; c2 a0 is U+00A0, just
    // past its end at U+009F, and stays as it is.
    EXPECT_EQ(text,
              "{\n  \"title\": \"a\\u007fb\\u009bc\\u0085d\xc2\xa0"
              "e\\u001b\"\n}");
    EXPECT_EQ(Json::parse(text), value);
}

}  // namespace
}  // namespace quorvane::cli
