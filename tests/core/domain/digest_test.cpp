/*
 * Builds digests from hand-made inbox items and checks what survives the condensing: which items
 * are listed, in what order, how long the inner lists may get and what the metrics count. Metrics
 * are taken over the open items before the list is cut, so they can exceed what is listed. The
 * items start out alike, so an outcome comes from the few fields a case changes. The JSON form is
 * checked as well, where optional values that are unset are left out as members.
 */
#include "core/domain/digest.hpp"

#include <gtest/gtest.h>

#include "tests/core/domain/domain_test_support.hpp"

namespace quorvane::domain {
namespace {

using namespace quorvane::domain::testing;

// Time, state and decision are the same for each caller, so two items differ in sort rank just by
// repository, number or what a case sets afterwards.
ReviewerInboxItem board_item(const std::string& id, const std::string& repository = "acme/widgets",
                             long long number = 1) {
    ReviewerInboxItem item;
    item.id = id;
    item.repository = repository;
    item.number = number;
    item.title = "Title " + id;
    item.url = "https://example.test/" + id;
    item.state = "open";
    item.updated_at_iso = hours_ago(1);
    item.user_last_review_decision = "pending";
    return item;
}

std::vector<std::string> digest_ids(const BoardDigest& digest) {
    std::vector<std::string> ids;
    for (const BoardDigestItem& item : digest.items) ids.push_back(item.id);
    return ids;
}

TEST(Digest, ListsThirtyOfManyAndCountsThemAll) {
    std::vector<ReviewerInboxItem> items;
    for (int index = 0; index < 35; ++index) {
        ReviewerInboxItem item = board_item("pr-" + std::to_string(index), "acme/r" + std::to_string(index % 3), index);
        // Indexes 0 to 34 hold 18 even and 17 odd numbers, which gives the viewer 18 moves and the
        // author 17.
        item.waiting_on = index % 2 == 0 ? TurnOwner::Viewer : TurnOwner::Author;
        item.unseen_event_count = index < 4 ? 1 : 0;
        // Index 7 is stalled by its state and index 8 by its urgency, so the stalled count of 2
        // covers both routes.
        if (index == 7) item.workflow_state = WorkflowState::Stale;
        if (index == 8) item.waiting_urgency = WaitingUrgency::Overdue;
        items.push_back(item);
    }
    // The closed item is on the viewer's turn and has a repository of its own; counting it would
    // give 36 open reviews, 19 moves and 4 repositories.
    ReviewerInboxItem closed = board_item("closed", "other/repo");
    closed.state = "closed";
    closed.waiting_on = TurnOwner::Viewer;
    items.push_back(closed);

    BoardDigest digest = build_board_digest(items, "2d ago");
    EXPECT_EQ(digest.items.size(), 30u);
    EXPECT_EQ(digest.metrics.open_review_count, 35);
    // 35 open items less the 30 listed.
    EXPECT_EQ(digest.metrics.omitted_count, 5);
    EXPECT_EQ(digest.metrics.repository_count, 3);
    EXPECT_EQ(digest.metrics.your_move_count, 18);
    EXPECT_EQ(digest.metrics.waiting_on_author_count, 17);
    EXPECT_EQ(digest.metrics.stalled_count, 2);
    EXPECT_EQ(digest.metrics.active_since_last_visit_count, 4);
    EXPECT_EQ(digest.metrics.since_visit_label, "2d ago");
    for (const BoardDigestItem& item : digest.items) EXPECT_NE(item.id, "closed");
}

TEST(Digest, EmptyBoardGivesEmptyDigest) {
    BoardDigest digest = build_board_digest({});
    EXPECT_TRUE(digest.items.empty());
    // The since-visit label is missing because none was passed, while zero counts and the empty
    // list are still written.
    EXPECT_EQ(Json(digest).dump(),
              R"({"metrics":{"openReviewCount":0,"repositoryCount":0,"yourMoveCount":0,"waitingOnAuthorCount":0,)"
              R"("stalledCount":0,"activeSinceLastVisitCount":0,"omittedCount":0},"items":[]})");
}

TEST(Digest, SortKeysInOrder) {
    auto make = [](const std::string& id, std::function<void(ReviewerInboxItem&)> adjust) {
        ReviewerInboxItem item = board_item(id);
        adjust(item);
        return item;
    };
    const std::vector<ReviewerInboxItem> items = {
        make("none-rest", [](auto& i) { i.waiting_on = TurnOwner::None; }),
        make("you-rest-newer", [](auto& i) { i.waiting_on = TurnOwner::Viewer, i.updated_at_iso = minutes_ago(5); }),
        make("you-rest-unseen", [](auto& i) { i.waiting_on = TurnOwner::Viewer, i.unseen_event_count = 2; }),
        make("you-elevated",
             [](auto& i) { i.waiting_on = TurnOwner::Viewer, i.waiting_urgency = WaitingUrgency::Elevated; }),
        make("you-stale-and-elevated",
             [](auto& i) {
                 i.waiting_on = TurnOwner::Viewer, i.waiting_urgency = WaitingUrgency::Elevated;
                 i.workflow_state = WorkflowState::Stale;
             }),
        make("you-overdue",
             [](auto& i) { i.waiting_on = TurnOwner::Viewer, i.waiting_urgency = WaitingUrgency::Overdue; }),
        make("author-overdue",
             [](auto& i) { i.waiting_on = TurnOwner::Author, i.waiting_urgency = WaitingUrgency::Overdue; }),
        make("unanswered-none", [](auto& i) { i.waiting_on = TurnOwner::None, i.unanswered_review_request = true; }),
        make("you-rest", [](auto& i) { i.waiting_on = TurnOwner::Viewer; }),
    };
    // An unanswered request outranks even the turn: unanswered-none leads although nobody is to
    // move. Next comes the turn, so you-rest precedes author-overdue. Within the viewer's turn,
    // overdue and stale items come before a merely elevated one, and unseen events count before
    // recency: two unseen events at 1h beat none at 5 minutes.
    EXPECT_EQ(
        digest_ids(build_board_digest(items)),
        (std::vector<std::string>{"unanswered-none", "you-overdue", "you-stale-and-elevated", "you-elevated",
                                  "you-rest-unseen", "you-rest-newer", "you-rest", "author-overdue", "none-rest"}));
}

// The items are equal on the earlier sort keys, so repository and then number decide. Numbers
// compare as integers: 9 comes before 10, which text order would reverse.
TEST(Digest, TiesBreakByRepositoryThenNumber) {
    const std::vector<ReviewerInboxItem> items = {
        board_item("b-2", "beta/app", 2),  board_item("a-10", "Alpha/app", 10), board_item("b-1", "beta/app", 1),
        board_item("a-9", "Alpha/app", 9), board_item("a_1", "alpha_x/app", 1), board_item("a-x", "alpha-x/app", 1),
    };
    // Letters compare ignoring case; "_" and "-" sort before "/", as a
    // locale-aware comparison has it (byte order would put them after).
    EXPECT_EQ(digest_ids(build_board_digest(items)),
              (std::vector<std::string>{"a_1", "a-x", "a-9", "a-10", "b-1", "b-2"}));
}

TEST(Digest, ItemKeepsTheLimitsAndCondensesTheItem) {
    ReviewerInboxItem item = board_item("pr-1");
    item.description = "Body";
    item.author_login = "alice";
    item.waiting_on = TurnOwner::Viewer;
    item.waiting_urgency = WaitingUrgency::Overdue;
    item.size = SizeRecord{10, 2, 12, std::nullopt, "S"};
    item.checks = StatusCheckRollup{"failure", 3};
    item.since_you_looked_at_iso = hours_ago(5);
    item.since_last_review =
        SinceLastReview{"approved", "5h ago", {{"c1", "one", "1h ago"}, {"c2", "two", "1h ago"}}, 1, 0};
    // Eight labels against a limit of six: label0 to label5 remain.
    for (int index = 0; index < 8; ++index) item.labels.push_back({"label" + std::to_string(index), "fff", {}});
    item.other_reviewers = {{"bob", "Bob B", "https://avatars.test/bob", "approved"}};
    // Event 2 is not new, leaving eleven new ones for a limit of eight, so position 2 of the
    // result holds "said 3".
    for (int index = 0; index < 12; ++index)
        item.activity_events.push_back(
            {"e" + std::to_string(index), "comment", "bob", "said " + std::to_string(index), "1h ago", index != 2});
    // Thread 0 is resolved. Threads 1 to 5 are unresolved and the first four are kept, so position
    // 2 of the result is thread 3, the one without a last actor.
    for (int index = 0; index < 6; ++index)
        item.review_threads.push_back({"t" + std::to_string(index), index == 0 ? "resolved" : "unresolved",
                                       "file" + std::to_string(index), index % 2 == 1, false,
                                       index == 3 ? std::nullopt : std::optional<std::string>("alice"), std::nullopt});

    BoardDigestItem digest = build_board_digest({item}).items.at(0);
    EXPECT_TRUE(digest.is_stalled);
    EXPECT_FALSE(digest.viewer_never_looked);
    EXPECT_EQ(digest.additions, 10);
    EXPECT_EQ(digest.deletions, 2);
    EXPECT_FALSE(digest.file_count.has_value());
    EXPECT_EQ(digest.checks_state, "failure");
    EXPECT_EQ(digest.labels.size(), 6u);
    EXPECT_EQ(digest.labels.back(), "label5");
    ASSERT_EQ(digest.unseen_events.size(), 8u);
    EXPECT_EQ(digest.unseen_events[0], "bob said 0");
    EXPECT_EQ(digest.unseen_events[2], "bob said 3");
    ASSERT_EQ(digest.unresolved_threads.size(), 4u);
    EXPECT_EQ(digest.unresolved_threads[0].excerpt, "file1");
    EXPECT_FALSE(digest.unresolved_threads[2].last_actor_login.has_value());
    // Threads 1, 3 and 5 await a reply. Thread 5 is past the limit of four, so the count has to be
    // taken before the list is cut.
    EXPECT_EQ(digest.awaiting_your_reply_count, 3);
    ASSERT_TRUE(digest.since_last_review.has_value());
    EXPECT_EQ(digest.since_last_review->commit_count, 2);

    Json json = digest;
    EXPECT_EQ(json["otherReviewers"].dump(), R"([{"login":"bob","decision":"approved"}])");
    EXPECT_EQ(
        json["sinceLastReview"].dump(),
        R"({"decision":"approved","reviewedAt":"5h ago","commitCount":2,"replyCount":1,"threadsResolvedCount":0})");
    EXPECT_FALSE(json.contains("fileCount"));
    EXPECT_FALSE(json.contains("discussionExcerpts"));

    // The digest travels as an operation argument, so it reads back unchanged.
    BoardDigest whole = build_board_digest({item}, "3d ago");
    // The builder leaves the excerpts unset, as checked above, so they are filled in by hand to
    // take part in the round trip too.
    whole.items[0].discussion_excerpts =
        std::vector<DiscussionExcerpt>{{"bob", "Looks fine", hours_ago(1), "review", "src/a.cpp", 4}};
    Json original = whole;
    BoardDigest read_back = original.get<BoardDigest>();
    EXPECT_EQ(Json(read_back).dump(), original.dump());

    ReviewerInboxItem bare = board_item("pr-2");
    BoardDigestItem bare_digest = to_digest_item(bare);
    // Without a since-you-looked time the viewer counts as never having looked.
    EXPECT_TRUE(bare_digest.viewer_never_looked);
    EXPECT_FALSE(bare_digest.additions.has_value());
    EXPECT_FALSE(bare_digest.checks_state.has_value());
}

}  // namespace
}  // namespace quorvane::domain
