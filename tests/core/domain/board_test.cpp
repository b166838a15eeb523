/*
 * Assembles a board from fixture pull requests at a fixed time and checks its items, digest, tray
 * queue and snoozed list. The sources come from fixture_board(); a test then adds snoozes,
 * comments or turn verdicts and assembles again. Snoozed items leave the first three parts and
 * appear in the last until a time or new activity wakes them, while verdicts change whose turn it
 * is.
 */
#include "core/domain/board.hpp"

#include <gtest/gtest.h>

#include "tests/core/domain/domain_test_support.hpp"

namespace quorvane::domain {
namespace {

using namespace quorvane::domain::testing;

std::vector<PullRequestRecord> fixture_records() {
    std::vector<PullRequestRecord> records;
    for (const Json& json : load_fixture("pull_requests.json")) records.push_back(json.get<PullRequestRecord>());
    return records;
}

BoardSources fixture_board() {
    InboxInput input;
    input.viewer = {kViewer, kViewer, std::nullopt, std::nullopt};
    // The viewer is listed as an actor too, next to alice, whose display name the board shows for
    // an author.
    input.actors = {input.viewer, {"alice", "alice", "Alice A", std::nullopt}};
    input.pull_requests = fixture_records();
    input.now = fixed_now();
    // pr-d is not among these ids, so the tests can use it as a pull request that is off the
    // board.
    return BoardSources{build_reviewer_inbox(input), {"pr-a", "pr-b", "pr-c", "pr-e"}, {}, {}};
}

std::vector<std::string> item_ids(const std::vector<ReviewerInboxItem>& items) {
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.id);
    return ids;
}

TEST(Board, AssemblesItemsDigestAndTrayQueueWithoutVerdicts) {
    Board board = assemble_board(fixture_board(), std::nullopt, std::nullopt, fixed_now());
    EXPECT_EQ(item_ids(board.items), (std::vector<std::string>{"pr-a", "pr-b", "pr-e", "pr-c"}));

    const ReviewerInboxItem& requested = board.items[0];
    EXPECT_EQ(requested.workflow_state, WorkflowState::NeedsReview);
    EXPECT_EQ(requested.waiting_age, "30h");
    // Thirty hours of waiting count as elevated; the 16 hours in the verdict test do not.
    EXPECT_EQ(requested.waiting_urgency, WaitingUrgency::Elevated);
    EXPECT_EQ(requested.author_name, "Alice A");
    const ReviewerInboxItem& waiting = board.items[1];
    EXPECT_EQ(waiting.workflow_state, WorkflowState::WaitingOnAuthor);
    EXPECT_EQ(waiting.waiting_on, TurnOwner::Author);
    EXPECT_FALSE(waiting.turn_inferred);

    EXPECT_EQ(board.digest.metrics.open_review_count, 3);
    EXPECT_EQ(board.digest.metrics.repository_count, 3);
    EXPECT_EQ(board.digest.metrics.your_move_count, 1);
    EXPECT_EQ(board.digest.metrics.waiting_on_author_count, 1);
    EXPECT_EQ(board.digest.metrics.active_since_last_visit_count, 2);
    // No label was passed in, yet the activity count above is filled.
    EXPECT_FALSE(board.digest.metrics.since_visit_label.has_value());
    ASSERT_EQ(board.tray_queue.size(), 1u);
    EXPECT_EQ(board.tray_queue[0].number, 11);

    Json json = board;
    std::vector<std::string> keys;
    for (const auto& member : json.items()) keys.push_back(member.key());
    // Pins the order of the keys as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"items", "digest", "trayQueue", "snoozed"}));
    EXPECT_TRUE(board.snoozed.empty());
}

std::vector<std::string> snoozed_ids(const Board& board) {
    std::vector<std::string> ids;
    for (const auto& snoozed : board.snoozed) ids.push_back(snoozed.item.id);
    return ids;
}

std::vector<std::string> digest_ids(const Board& board) {
    std::vector<std::string> ids;
    for (const auto& item : board.digest.items) ids.push_back(item.id);
    return ids;
}

// pr-a is the viewer's move and the tray's one entry; its last activity was
// at 08:00, before every snooze here began.
TEST(Board, SnoozedItemsLeaveItemsDigestAndTrayQueueUntilTheyWake) {
    // Three hours ago is 09:00, an hour after pr-a's last activity, so that activity does not wake
    // it.
    const std::string snoozed_at = hours_ago(3);
    const std::string in_one_hour = format_iso_time(fixed_now() + std::chrono::hours(1));
    const std::string in_two_days = format_iso_time(fixed_now() + std::chrono::hours(48));
    BoardSources sources = fixture_board();
    sources.snoozes = {
        {"pr-a", {snoozed_at, in_two_days}},  {"pr-e", {snoozed_at, std::nullopt}},
        {"pr-c", {snoozed_at, in_one_hour}},  {"pr-b", {snoozed_at, hours_ago(1)}},  // already woken by its time
        {"pr-d", {snoozed_at, std::nullopt}},                                        // not on the board: listed nowhere
    };
    Board board = assemble_board(sources, std::nullopt, std::nullopt, fixed_now());
    EXPECT_EQ(item_ids(board.items), (std::vector<std::string>{"pr-b"}));
    EXPECT_EQ(digest_ids(board), (std::vector<std::string>{"pr-b"}));
    // pr-a was the only move of the viewer, so the count falls from 1 to 0 with it.
    EXPECT_EQ(board.digest.metrics.your_move_count, 0);
    EXPECT_TRUE(board.tray_queue.empty());
    // Soonest to wake first; waiting for activity only, last.
    EXPECT_EQ(snoozed_ids(board), (std::vector<std::string>{"pr-c", "pr-a", "pr-e"}));
    EXPECT_EQ(board.snoozed[1].snooze.wakes_at, in_two_days);
    // A snoozed entry carries its whole item, with the turn still worked out.
    EXPECT_EQ(board.snoozed[1].item.waiting_on, TurnOwner::Viewer);
    Json json = board;
    EXPECT_EQ(json["snoozed"][1]["item"]["number"], 11);
    EXPECT_EQ(json["snoozed"][1]["snooze"], (Json{{"snoozedAt", snoozed_at}, {"wakesAt", in_two_days}}));

    // The author answers on pr-a: it is back, with its tray entry, at once.
    for (auto* list : {&sources.inbox.items, &sources.inbox.inactive_items})
        for (auto& entry : *list)
            if (entry.pull_request.id == "pr-a") entry.pull_request.comments.push_back(comment("alice", hours_ago(1)));
    // The comment of an hour ago is later than the snooze of three hours ago, so pr-a wakes
    // although its time is two days away. Its snooze stays in the sources: waking is worked out on
    // each assembly.
    board = assemble_board(sources, std::nullopt, std::nullopt, fixed_now());
    EXPECT_EQ(item_ids(board.items), (std::vector<std::string>{"pr-a", "pr-b"}));
    ASSERT_EQ(board.tray_queue.size(), 1u);
    EXPECT_EQ(board.tray_queue[0].number, 11);
    EXPECT_EQ(snoozed_ids(board), (std::vector<std::string>{"pr-c", "pr-e"}));

    // An hour later pr-c's time has come.
    board = assemble_board(sources, std::nullopt, std::nullopt, fixed_now() + std::chrono::hours(1));
    // The time now equals pr-c's wake time exactly, and that already counts as awake.
    EXPECT_EQ(snoozed_ids(board), (std::vector<std::string>{"pr-e"}));
    EXPECT_EQ(item_ids(board.items), (std::vector<std::string>{"pr-a", "pr-b", "pr-c"}));
}

TEST(Board, VerdictsChangeOnlyTheTurnsOfTheirPullRequests) {
    // pr-b is waiting on its author without a verdict, and this one gives the turn to the viewer.
    // pr-d is off the board, so its verdict must add nothing.
    TurnVerdictMap verdicts = {
        {"pr-b",
         {TurnOwner::Viewer, "2026-03-09T20:00:00Z", "Dora answered inline and asked for a look.", {"c-2"}, "high"}},
        {"pr-d", {TurnOwner::Viewer, std::nullopt, "Off the board.", {"pr-d"}, "high"}},
    };
    Board board = assemble_board(fixture_board(), verdicts, "2d ago", fixed_now());
    EXPECT_EQ(item_ids(board.items), (std::vector<std::string>{"pr-a", "pr-b", "pr-e", "pr-c"}));

    const ReviewerInboxItem& answered = board.items[1];
    EXPECT_EQ(answered.waiting_on, TurnOwner::Viewer);
    // Counted from the time in the verdict: 20:00 the day before to 12:00 is 16 hours.
    EXPECT_EQ(answered.waiting_age, "16h");
    EXPECT_EQ(answered.waiting_urgency, WaitingUrgency::None);
    EXPECT_TRUE(answered.turn_inferred);
    EXPECT_EQ(answered.turn_confidence, "high");
    // The verdict moves the turn only; the workflow state and the lane stay as they were.
    EXPECT_EQ(answered.workflow_state, WorkflowState::WaitingOnAuthor);
    EXPECT_EQ(answered.lane_id, "waiting_on_author");
    EXPECT_FALSE(board.items[0].turn_inferred);

    // Without verdicts these two counts are 1 and 1; pr-b moves from one to the other.
    EXPECT_EQ(board.digest.metrics.your_move_count, 2);
    EXPECT_EQ(board.digest.metrics.waiting_on_author_count, 0);
    EXPECT_EQ(board.digest.metrics.since_visit_label, "2d ago");
    EXPECT_EQ(board.digest.items.at(1).turn_rationale, "Dora answered inline and asked for a look.");
    ASSERT_EQ(board.tray_queue.size(), 2u);
    EXPECT_EQ(board.tray_queue[0].number, 11);
    // The tray follows the turn, so pr-b joins it although its workflow state still waits on the
    // author.
    EXPECT_EQ(board.tray_queue[1].number, 5);

    // An empty answer leaves the board exactly as without verdicts.
    EXPECT_EQ(Json(assemble_board(fixture_board(), TurnVerdictMap{}, std::nullopt, fixed_now())).dump(),
              Json(assemble_board(fixture_board(), std::nullopt, std::nullopt, fixed_now())).dump());
}

}  // namespace
}  // namespace quorvane::domain
