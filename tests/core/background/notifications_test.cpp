/*
 * Follows the baseline that decides which moves a user is told about, first in memory and then
 * through the store. Each selection returns the moves to tell and the baseline to hand to the next
 * selection, so the tests thread it from one call to the next. With no baseline, or one of another
 * scope, a selection records the board and tells nothing. The store tests write the baseline, read
 * it back and select again, also after reopening the file and over records that cannot be read.
 */
#include "core/background/notifications.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/store/settings.hpp"
#include "core/store/store.hpp"
#include "core/util/time.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::background {
namespace {

MoveItem move(const std::string& id) {
    return {id, "acme/widgets", 1, "Title of " + id, "Review requested", "2026-03-10T12:00:00Z"};
}

std::vector<MoveItem> moves(const std::vector<std::string>& ids) {
    std::vector<MoveItem> items;
    for (const auto& id : ids) items.push_back(move(id));
    return items;
}

std::vector<std::string> ids_of(const std::vector<MoveItem>& items) {
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.id);
    return ids;
}

// Board states as consecutive cycles read them, each compared with the
// baseline the one before it kept.
TEST(NotificationSelection, ToldAreOnlyTheMovesThatWereNotTheUsersAtThePreviousCycle) {
    struct Cycle {
        const char* name;
        std::string scope;
        std::vector<std::string> your_moves;
        // Ids expected in the order of the board, not in the sorted order of the baseline: with
        // pr1 to pr3 known, a board of pr9, pr1, pr2, pr3, pr4 tells pr9, then pr4.
        std::vector<std::string> told;
    };
    const Cycle cycles[] = {
        {"the first cycle only records the baseline", "filter-a", {"pr1", "pr2"}, {}},
        {"newly yours", "filter-a", {"pr3", "pr1", "pr2"}, {"pr3"}},
        {"still yours", "filter-a", {"pr1", "pr2", "pr3"}, {}},
        {"no longer yours", "filter-a", {"pr2", "pr3"}, {}},
        {"yours again, as after a repeated review request", "filter-a", {"pr1", "pr2", "pr3"}, {"pr1"}},
        {"several at once keep the board's order", "filter-a", {"pr9", "pr1", "pr2", "pr3", "pr4"}, {"pr9", "pr4"}},
        {"a new filter only records the baseline", "filter-b", {"pr1", "pr5", "pr6"}, {}},
        {"then the new filter tells what is new to it", "filter-b", {"pr7", "pr1", "pr5", "pr6"}, {"pr7"}},
        {"nobody's move", "filter-b", {}, {}},
        {"after an empty board everything is new", "filter-b", {"pr1"}, {"pr1"}},
    };
    std::optional<NotificationBaseline> baseline;
    for (const Cycle& cycle : cycles) {
        MoveSelection selection = select_new_moves(baseline, cycle.scope, moves(cycle.your_moves));
        EXPECT_EQ(ids_of(selection.newly_yours), cycle.told) << cycle.name;
        EXPECT_EQ(selection.baseline.scope, cycle.scope) << cycle.name;
        // Replaces the baseline even when nothing was told, so that a move that went away counts
        // as new when it returns: pr1 is missing in the fourth cycle and told in the fifth.
        baseline = selection.baseline;
    }
    EXPECT_EQ(baseline, (NotificationBaseline{"filter-b", {"pr1"}}));
}

TEST(NotificationSelection, TheBaselineIsSortedAndAPullRequestListedTwiceIsToldOnce) {
    // An empty baseline of the same scope is not a missing one: it says nothing was the user's
    // move, so each id is new.
    MoveSelection selection = select_new_moves(NotificationBaseline{"s", {}}, "s", moves({"b", "a", "b"}));
    EXPECT_EQ(ids_of(selection.newly_yours), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(selection.baseline.pull_request_ids, (std::vector<std::string>{"a", "b"}));
}

class NotificationBaselineStore : public ::testing::Test {
protected:
    quorvane::testing::TempDir temp_;
    ManualClock clock_{*parse_iso_time("2026-03-10T12:00:00.000Z")};
};

TEST_F(NotificationBaselineStore, ARestartComparesWithTheStoredBaselineSoNothingIsToldTwice) {
    {
        // The inner block closes this store before the same file is opened again.
        store::Store store(temp_.path() / "store.sqlite");
        EXPECT_EQ(read_notification_baseline(store.database()), std::nullopt);
        MoveSelection first = select_new_moves(std::nullopt, "filter-a", moves({"pr1"}));
        write_notification_baseline(store.database(), first.baseline, clock_);
        MoveSelection second =
            select_new_moves(read_notification_baseline(store.database()), "filter-a", moves({"pr1", "pr2"}));
        EXPECT_EQ(ids_of(second.newly_yours), (std::vector<std::string>{"pr2"}));
        write_notification_baseline(store.database(), second.baseline, clock_);
    }
    // The app restarts: what was told before stays told.
    store::Store reopened(temp_.path() / "store.sqlite");
    auto stored = read_notification_baseline(reopened.database());
    EXPECT_EQ(stored, (NotificationBaseline{"filter-a", {"pr1", "pr2"}}));
    // The board lists the ids in another order than the stored baseline, which must not make them
    // new.
    EXPECT_TRUE(select_new_moves(stored, "filter-a", moves({"pr2", "pr1"})).newly_yours.empty());
    EXPECT_EQ(ids_of(select_new_moves(stored, "filter-a", moves({"pr2", "pr3"})).newly_yours),
              (std::vector<std::string>{"pr3"}));

    forget_notification_baseline(reopened.database());
    EXPECT_EQ(read_notification_baseline(reopened.database()), std::nullopt);
}

TEST_F(NotificationBaselineStore, ADamagedRecordStartsANewBaselineInsteadOfTellingEverything) {
    store::Store store(temp_.path() / "store.sqlite");
    // Broken JSON, an array instead of an object, no id list, an id that is a number and a scope
    // that is a number.
    const char* damaged[] = {"{nope", "[]", R"({"scope":"s"})", R"({"scope":"s","pullRequestIds":[1]})",
                             R"({"scope":3,"pullRequestIds":[]})"};
    for (const char* text : damaged) {
        // Writes past write_notification_baseline() to plant the text, and replaces the row on a
        // repeated key so that each turn of the loop sees its own text.
        store.database().execute(
            "insert into app_settings (key, value_json, updated_at) values ($1, $2, 'x') "
            "on conflict(key) do update set value_json = excluded.value_json",
            Json::array({store::kNotificationBaselineKey, text}));
        auto stored = read_notification_baseline(store.database());
        EXPECT_EQ(stored, std::nullopt) << text;
        EXPECT_TRUE(select_new_moves(stored, "s", moves({"pr1"})).newly_yours.empty()) << text;
    }
}

}  // namespace
}  // namespace quorvane::background
