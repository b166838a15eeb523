/*
 * The reviewer inbox, the board, single pull request views and notes are read for one viewer, with
 * and without a search query. A query is trimmed and combined with the GitHub settings into a
 * fingerprint, and the membership rows stored under it decide what is in scope. Without a query,
 * the inbox uses the default set, while notes and single views use the unarchived board. Most
 * tests share three pull requests and differ in the settings, memberships or board rows they add.
 */
#include "core/readmodel/reviewer_inbox.hpp"

#include <gtest/gtest.h>

#include "core/accounts/scope_keys.hpp"
#include "core/readmodel/actors.hpp"
#include "core/readmodel/board.hpp"
#include "core/readmodel/board_scope.hpp"
#include "core/readmodel/notes.hpp"
#include "core/readmodel/pull_request_records.hpp"
#include "tests/core/readmodel/readmodel_test_support.hpp"

namespace quorvane::readmodel {
namespace {

using testing::days_ago;
using testing::error_of;
using testing::fixed_now;
using testing::PullRequestSeed;
using testing::ReadModelTest;

// The two settings differ only by one followed repository, which is enough to change the
// fingerprint and detach memberships stored under the first.
constexpr const char* kSettingsA = R"({"repositories":["acme/widgets"],"viewerLogin":"vera","tokenConfigured":false})";
constexpr const char* kSettingsB =
    R"({"repositories":["acme/widgets","acme/gears"],"viewerLogin":"vera","tokenConfigured":false})";

std::vector<std::string> ids_of(const std::vector<domain::ReviewStateEntry>& entries) {
    std::vector<std::string> ids;
    for (const auto& entry : entries) ids.push_back(entry.pull_request.id);
    return ids;
}

class ReviewerInboxRead : public ReadModelTest {
protected:
    // Three pull requests cover the combinations the tests need: open and on the board with notes,
    // closed and on the board without notes, and open but not on the board. They were updated one,
    // two and three days ago, so newest first is also the order they are written in.
    ReviewerInboxRead() {
        write_.setting("github-settings", kSettingsA);
        open_ = write_.pull_request({.number = 1, .title = "Open one", .updated_at = days_ago(1)});
        // The request says "Vera" while the settings say "vera". Tests that find the request
        // addressed to the viewer depend on logins matching whatever their case.
        write_.user_review_request(open_, "Vera", "2026-03-09T08:00:00Z", "2026-03-09 08:00:00");
        closed_ =
            write_.pull_request({.number = 2, .title = "Closed one", .state = "closed", .updated_at = days_ago(2)});
        off_board_ = write_.pull_request({.number = 3, .title = "Not on the board", .updated_at = days_ago(3)});
        write_.board_item(open_, "remember the cache");
        write_.board_item(closed_);
    }

    std::string open_, closed_, off_board_;
};

TEST_F(ReviewerInboxRead, FilterFingerprintIsTheCompactSettingsAndQuery) {
    // Viewer login and API address are unset here, and the text leaves them out instead of writing
    // nulls.
    accounts::GithubSettings settings;
    settings.repositories = {"acme/widgets"};
    EXPECT_EQ(accounts::filter_fingerprint(settings, "is:open"),
              R"({"settings":{"repositories":["acme/widgets"]},"githubSearchQuery":"is:open"})");
    settings.viewer_login = "vera";
    settings.api_base_url = "https://ghe.example.com/api/v3";
    // Set to true, yet absent from the expected text: whether a token is configured must not
    // change which memberships match.
    settings.token_configured = true;
    EXPECT_EQ(accounts::filter_fingerprint(settings, ""),
              R"({"settings":{"repositories":["acme/widgets"],"viewerLogin":"vera",)"
              R"("apiBaseUrl":"https://ghe.example.com/api/v3"},"githubSearchQuery":""})");
}

TEST_F(ReviewerInboxRead, WithoutAQueryTheDefaultSetIsDerivedForTheViewer) {
    // An absent query and one of only blanks must behave alike.
    for (const std::optional<std::string>& query : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
        domain::ReviewerInbox inbox = read_reviewer_inbox(database(), fixed_now(), query);
        EXPECT_EQ(inbox.viewer.login, "vera");
        // The inbox without a query is not limited to the board, so the third pull request appears
        // too.
        EXPECT_EQ(ids_of(inbox.items), (std::vector<std::string>{open_, off_board_}));
        EXPECT_EQ(ids_of(inbox.inactive_items), (std::vector<std::string>{closed_}));
        // Guards the call to front() on the next line.
        ASSERT_FALSE(inbox.items.empty());
        EXPECT_TRUE(inbox.items.front().unanswered_review_request);
    }
}

TEST_F(ReviewerInboxRead, ANeverSyncedQueryHasNoMembershipAndFindsNothing) {
    const std::optional<std::string> query = "is:open label:never-synced";
    // A query without stored memberships finds nothing; it does not fall back to the default set.
    EXPECT_TRUE(read_reviewer_inbox(database(), fixed_now(), query).items.empty());
    // The pull request is on the board, but under a query that doesn't count, and reading the view
    // or the notes and saving notes fail with the same sentence.
    EXPECT_EQ(error_of([&] { read_pull_request_view(database(), fixed_now(), open_, query); }),
              "Pull request not found.");
    EXPECT_EQ(error_of([&] { read_pull_request_notes(database(), open_, query); }), "Pull request not found.");
    EXPECT_EQ(error_of([&] { save_pull_request_notes(database(), clock_, open_, "x", query); }),
              "Pull request not found.");
    // Without the query the same pull request is in scope.
    EXPECT_EQ(read_pull_request_notes(database(), open_, std::nullopt), "remember the cache");
}

TEST_F(ReviewerInboxRead, MembershipsStopMatchingWhenTheFollowedRepositoriesChange) {
    // Parsed from the text the constructor stored, so the fingerprints made here equal those the
    // readers compute.
    accounts::GithubSettings settings = accounts::github_settings_from_stored_text(std::string(kSettingsA));
    const std::string query = "review-requested:@me";
    // The last argument is the position within the query's result, here the reverse of the update
    // order.
    write_.membership(accounts::filter_fingerprint(settings, query), query, off_board_, 0);
    write_.membership(accounts::filter_fingerprint(settings, query), query, open_, 1);

    // The query is trimmed before it is fingerprinted.
    EXPECT_EQ(read_filter_membership_ids(database(), query), (std::vector<std::string>{off_board_, open_}));
    auto inbox = read_reviewer_inbox(database(), fixed_now(), "  " + query + " ");
    // Membership decides what is included but not the order: the inbox puts the one updated a day
    // ago first, although its position is 1.
    EXPECT_EQ(ids_of(inbox.items), (std::vector<std::string>{open_, off_board_}));
    // error_of returns an empty string when nothing is raised, so this means in scope.
    EXPECT_EQ(error_of([&] { assert_pull_request_in_board_scope(database(), off_board_, query); }), "");
    // Under the query the scope is the membership, not the board.
    EXPECT_EQ(error_of([&] { assert_pull_request_in_board_scope(database(), closed_, query); }),
              "Pull request not found.");

    // The membership rows are still stored, but the new settings give another fingerprint and no
    // longer lead to them.
    write_.setting("github-settings", kSettingsB);
    EXPECT_TRUE(read_reviewer_inbox(database(), fixed_now(), query).items.empty());
    EXPECT_EQ(error_of([&] { assert_pull_request_in_board_scope(database(), off_board_, query); }),
              "Pull request not found.");
}

TEST_F(ReviewerInboxRead, BoardScopeWithoutAQueryIsTheUnarchivedBoard) {
    const std::string archived = write_.pull_request({.number = 4, .updated_at = days_ago(1)});
    // The third argument is the archive time; having one takes the item out of scope.
    write_.board_item(archived, std::nullopt, "2026-03-09T00:00:00.000Z");
    struct Case {
        std::string id;
        bool in_scope;
    };
    // Being closed does not take a pull request out of scope; having no board item does, and so
    // does an unknown id.
    const Case cases[] = {
        {open_, true}, {closed_, true}, {off_board_, false}, {archived, false}, {"github:x~y:1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(error_of([&] { assert_pull_request_in_board_scope(database(), c.id, std::nullopt); }),
                  c.in_scope ? "" : "Pull request not found.");
    }
}

TEST_F(ReviewerInboxRead, OnePullRequestCarriesViewerActorsAndItsEntry) {
    // Supplies the display name and avatar, which the settings don't hold.
    write_.account("vera", "Vera Reviewer", "https://avatars.test/vera");
    PullRequestView view = read_pull_request_view(database(), fixed_now(), open_, std::nullopt);
    EXPECT_EQ(view.item.pull_request.id, open_);
    // The review was requested from the viewer and has not been given.
    EXPECT_EQ(view.item.workflow_state, domain::WorkflowState::NeedsReview);
    EXPECT_EQ(view.viewer.name, "Vera Reviewer");
    Json json = view;
    EXPECT_EQ(json["viewer"]["avatarUrl"], "https://avatars.test/vera");
    // The viewer first, then the author and the requested reviewer, each once
    // by exact text (the request spells the viewer "Vera").
    std::vector<std::string> actors;
    for (const auto& actor : view.actors) actors.push_back(actor.login);
    // "vera" and "Vera" are kept as two actors because this list compares exact text, while
    // matching a request to the viewer ignores case.
    EXPECT_EQ(actors, (std::vector<std::string>{"vera", "alice", "Vera"}));

    // Closed on the board, so in scope, but inactive: not shown.
    EXPECT_EQ(error_of([&] { read_pull_request_view(database(), fixed_now(), closed_, std::nullopt); }),
              "Pull request not found.");
}

TEST_F(ReviewerInboxRead, ViewerIsConfiguredElseTheProfileElseViewer) {
    // The configured login wins while there is one.
    EXPECT_EQ(accounts::read_viewer_login(database()), "vera");
    write_.setting("github-settings", R"({"repositories":["acme/widgets"],"tokenConfigured":false})");
    // With viewerLogin gone from the settings, the result is "viewer".
    EXPECT_EQ(accounts::read_viewer_login(database()), "viewer");
    // An empty recorded login names nobody.
    write_.local_profile_login("");
    EXPECT_EQ(accounts::read_viewer_login(database()), "viewer");
    // A recorded profile login is used only because the settings still name no viewer.
    write_.local_profile_login("octo");
    EXPECT_EQ(accounts::read_viewer_login(database()), "octo");
    // The inbox follows the same order of choice.
    EXPECT_EQ(read_reviewer_inbox(database(), fixed_now(), std::nullopt).viewer.login, "octo");
}

TEST_F(ReviewerInboxRead, BoardStateListsEveryUnarchivedItemWhateverTheFilter) {
    const std::string archived = write_.pull_request({.number = 4});
    write_.board_item(archived, "gone", "2026-03-09T00:00:00.000Z");
    // An item without notes is an empty object, with no null member, and the archived item is
    // missing although it has notes.
    EXPECT_EQ(board_state_json(read_board_items(database())),
              Json::parse(R"({"localQueueState":{")" + open_ + R"(":{"notes":"remember the cache"},")" + closed_ +
                          R"(":{}}})"));
}

TEST_F(ReviewerInboxRead, BoardHoldsOnlyBoardMembersActiveFirst) {
    // Updated on the same day as the open one, so the two are not told apart by age.
    const std::string draft =
        write_.pull_request({.number = 5, .title = "Draft", .is_draft = true, .updated_at = days_ago(1)});
    write_.board_item(draft);
    // An empty optional means that no verdicts are applied.
    const std::optional<domain::TurnVerdictMap> no_verdicts;
    domain::Board board = read_board(database(), fixed_now(), std::nullopt, "3h ago", no_verdicts);
    std::vector<std::string> ids;
    for (const auto& item : board.items) ids.push_back(item.id);
    // The closed item comes last, and the pull request without a board item is left out although
    // the inbox would show it.
    EXPECT_EQ(ids, (std::vector<std::string>{open_, draft, closed_}));
    EXPECT_EQ(board.items.front().waiting_on, domain::TurnOwner::Viewer);
    // The open one and the draft count; the closed one doesn't.
    EXPECT_EQ(board.digest.metrics.open_review_count, 2);
    EXPECT_EQ(board.digest.metrics.since_visit_label, "3h ago");
    // The tray holds only the pull request waiting on the viewer, so the draft is not in it.
    ASSERT_EQ(board.tray_queue.size(), 1u);
    EXPECT_EQ(board.tray_queue.front().number, 1);

    // A verdict reaches the items through the same read.
    domain::TurnVerdict verdict;
    verdict.owner = domain::TurnOwner::Author;
    verdict.rationale = "The author promised a fix.";
    verdict.confidence = "high";
    domain::Board with_verdict =
        read_board(database(), fixed_now(), std::nullopt, std::nullopt, domain::TurnVerdictMap{{open_, verdict}});
    // The same item waited on the viewer above. The verdict hands the turn to the author, marks it
    // as inferred and so empties the tray queue.
    EXPECT_EQ(with_verdict.items.front().waiting_on, domain::TurnOwner::Author);
    EXPECT_TRUE(with_verdict.items.front().turn_inferred);
    EXPECT_TRUE(with_verdict.tray_queue.empty());
}

TEST(Notes, NormalisationTurnsEveryLineBreakIntoLineFeedAndBlankIntoNothing) {
    struct Case {
        std::optional<std::string> input;
        std::optional<std::string> stored;
    };
    // A CR LF pair is one line break and a lone CR is another, so "a\r\r\nb\n" keeps two breaks
    // between a and b. Spaces around real text are kept; only text that is blank throughout
    // becomes absent.
    const Case cases[] = {
        {"a\r\nb", "a\nb"},          {"a\rb", "a\nb"},   {"a\r\r\nb\n", "a\n\nb\n"},   {"  keep  \n", "  keep  \n"},
        {"   \r\n\t", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // The trace needs text to print, so an absent input gets a placeholder.
        SCOPED_TRACE(c.input.value_or("<absent>"));
        EXPECT_EQ(normalize_notes(c.input), c.stored);
    }
}

TEST_F(ReviewerInboxRead, NotesAreSavedNormalisedAndClearedToNull) {
    // The reply is the normalised text, so a caller can show what was stored without reading
    // again.
    EXPECT_EQ(save_pull_request_notes(database(), clock_, closed_, "a\r\nb", std::nullopt), "a\nb");
    EXPECT_EQ(read_pull_request_notes(database(), closed_, std::nullopt), "a\nb");
    // Queries on each call, so every check sees the row as it is at that moment. Taking the first
    // row relies on closed_ having a board item.
    auto stored = [&] {
        return database().select("select notes, updated_at from board_items where pull_request_id = $1",
                                 Json::array({closed_}))[0];
    };
    // The time comes from the manual clock passed to the save, so it can be compared exactly.
    EXPECT_EQ(stored()["updated_at"], "2026-03-10T12:00:00.000Z");

    EXPECT_EQ(save_pull_request_notes(database(), clock_, closed_, "   ", std::nullopt), "");
    // Cleared notes are null in the table but an empty string to callers.
    EXPECT_TRUE(stored()["notes"].is_null());
    EXPECT_EQ(read_pull_request_notes(database(), closed_, std::nullopt), "");

    // In the query's scope but without a board item: nothing to update.
    accounts::GithubSettings settings = accounts::github_settings_from_stored_text(std::string(kSettingsA));
    // The membership puts this pull request in the query's scope without giving it a board item.
    write_.membership(accounts::filter_fingerprint(settings, "q"), "q", off_board_, 0);
    // Reading needs only the scope, so the missing row reads as empty notes. Saving updates an
    // existing board item and fails without one.
    EXPECT_EQ(read_pull_request_notes(database(), off_board_, "q"), "");
    EXPECT_EQ(error_of([&] { save_pull_request_notes(database(), clock_, off_board_, "x", "q"); }),
              "Pull request not found.");
}

TEST_F(ReviewerInboxRead, NotesPastTheLimitAreRefusedAndTheSavedTextStays) {
    save_pull_request_notes(database(), clock_, closed_, "kept", std::nullopt);
    // Counted in characters after line breaks are normalised: "x" and 99,999
    // CR LF pairs become 100,000 characters and fit; one more does not.
    std::string lines = "x";
    // Before normalising this is 1 + 2 × 99,999 = 199,999 characters, so a limit checked on the
    // raw text would refuse it.
    for (int i = 0; i < 99'999; ++i) lines += "\r\n";
    // The stored text is plain ASCII, so the byte count from size() equals the number of
    // characters.
    EXPECT_EQ(save_pull_request_notes(database(), clock_, closed_, lines, std::nullopt).size(), 100'000u);
    std::string accented;
    // One character over the limit. Each of these takes two bytes in UTF-8.
    for (int i = 0; i < 100'001; ++i) accented += "\u00e9";
    EXPECT_EQ(error_of([&] { save_pull_request_notes(database(), clock_, closed_, accented, std::nullopt); }),
              "Notes can hold at most 100,000 characters.");
    // Still the text of the last accepted save, so the refused one changed nothing.
    EXPECT_EQ(read_pull_request_notes(database(), closed_, std::nullopt).size(), 100'000u);
}

}  // namespace
}  // namespace quorvane::readmodel
