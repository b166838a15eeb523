/*
 * Checks the desktop preferences against a real store in a temporary directory. A change holds
 * only the members it names; saving lays it over the stored record, normalises the result and
 * returns the preferences before and after. A hand-over does the same but takes effect once per
 * store, leaving a mark that makes later ones do nothing. Reading falls back to defaults for what
 * it cannot use, while the checks on incoming arguments refuse wrong values with a message. Some
 * tests open a second store on the same file to show that the values were written there.
 */
#include "core/background/desktop_preferences.hpp"

#include <gtest/gtest.h>

#include "core/store/settings.hpp"
#include "core/store/store.hpp"
#include "core/util/time.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::background {
namespace {

class DesktopPreferencesTest : public ::testing::Test {
protected:
    store::Database& database() { return store_.database(); }

    // Declared before the store, so that the directory exists when the file is opened and is
    // destroyed only after the store.
    testing::TempDir temp_;
    store::Store store_{temp_.path() / "store.sqlite"};
    ManualClock clock_{*parse_iso_time("2026-03-10T12:00:00.000Z")};
};

TEST(PreviewFeatures, ADependentSwitchReadsOffWhileTheOneItNeedsIsOff) {
    struct Case {
        Json stored;
        PreviewFeatures expected;
    };
    // The expected values stand in the order pullRequestDetail, codeReviewDetail,
    // automaticCodeReview, boardChat. The first three form a chain, each needing the one before
    // it, so codeReviewDetail without pullRequestDetail reads off and takes automaticCodeReview
    // with it; boardChat depends on none of them.
    const Case cases[] = {
        {Json(), {}},
        {Json("x"), {}},
        {Json{{"pullRequestDetail", true}}, {true, false, false, false}},
        {Json{{"codeReviewDetail", true}, {"automaticCodeReview", true}}, {false, false, false, false}},
        {Json{{"pullRequestDetail", true}, {"automaticCodeReview", true}}, {true, false, false, false}},
        {Json{{"pullRequestDetail", true}, {"codeReviewDetail", true}, {"automaticCodeReview", true}},
         {true, true, true, false}},
        // Only the value true turns a switch on.
        {Json{{"pullRequestDetail", "true"}, {"boardChat", 1}}, {false, false, false, false}},
        {Json{{"boardChat", true}}, {false, false, false, true}},
    };
    for (const Case& c : cases) EXPECT_EQ(normalise_preview_features(c.stored), c.expected) << c.stored.dump();
}

TEST_F(DesktopPreferencesTest, AFreshStoreReadsAsTheDefaults) {
    // Nothing has been saved yet. Comparing the whole JSON also pins down the member names and
    // their nesting.
    EXPECT_EQ(to_json(read_desktop_preferences(database())), (Json{{"boardFilterQuery", ""},
                                                                   {"runInBackground", true},
                                                                   {"notifyWhenMyMove", true},
                                                                   {"previews",
                                                                    {{"pullRequestDetail", false},
                                                                     {"codeReviewDetail", false},
                                                                     {"automaticCodeReview", false},
                                                                     {"boardChat", false}}},
                                                                   {"handedOver", false},
                                                                   {"theme", "system"}}));
    // A record that does not read as JSON reads as the defaults too.
    database().execute(
        "insert into app_settings (key, value_json, updated_at) values ('desktop-preferences', '{nope', 'x')");
    EXPECT_EQ(read_desktop_preferences(database()), DesktopPreferences{});
}

TEST_F(DesktopPreferencesTest, SavesKeepWhatTheyDoNotGiveAndRoundTripThroughANewStore) {
    PreferencesChange filter;
    // The blanks around the filter are cut off on saving; the one inside stays.
    filter.board_filter_query = "  is:open label:bug ";
    SavedPreferences saved = save_desktop_preferences(database(), filter, clock_);
    EXPECT_EQ(saved.before, DesktopPreferences{});
    EXPECT_EQ(saved.after.board_filter_query, "is:open label:bug");

    PreferencesChange switches;
    switches.run_in_background = false;
    // A switch with an unknown name is accepted and has no effect on the four that are known.
    switches.previews = Json{{"pullRequestDetail", true}, {"codeReviewDetail", true}, {"somethingElse", true}};
    saved = save_desktop_preferences(database(), switches, clock_);
    EXPECT_EQ(saved.before.board_filter_query, "is:open label:bug");
    EXPECT_EQ(saved.after.board_filter_query, "is:open label:bug");
    EXPECT_FALSE(saved.after.run_in_background);
    EXPECT_EQ(saved.after.previews, (PreviewFeatures{true, true, false, false}));

    // One switch given: merged over the stored ones, then normalised, so
    // turning the detail screen off takes its dependants with it.
    PreferencesChange one;
    // On its own automaticCodeReview would read off. It stays on here because the two switches it
    // needs are already stored as true, which shows that the merge comes before the normalising.
    one.previews = Json{{"automaticCodeReview", true}};
    EXPECT_EQ(save_desktop_preferences(database(), one, clock_).after.previews,
              (PreviewFeatures{true, true, true, false}));
    one.previews = Json{{"pullRequestDetail", false}};
    EXPECT_EQ(save_desktop_preferences(database(), one, clock_).after.previews, PreviewFeatures{});

    // A second store object on the same file, opened while the first still exists, so the values
    // read below cannot come from the first one's memory.
    store::Store reopened(temp_.path() / "store.sqlite");
    const DesktopPreferences read = read_desktop_preferences(reopened.database());
    EXPECT_EQ(read.board_filter_query, "is:open label:bug");
    EXPECT_FALSE(read.run_in_background);
    EXPECT_EQ(read.previews, PreviewFeatures{});
    EXPECT_FALSE(read.handed_over);
}

TEST_F(DesktopPreferencesTest, TheNotificationSwitchIsOnUntilTurnedOffAndKeepsTheOtherMembers) {
    PreferencesChange filter;
    filter.board_filter_query = "is:open";
    save_desktop_preferences(database(), filter, clock_);
    EXPECT_TRUE(read_desktop_preferences(database()).notify_when_my_move);

    // This change names one switch and nothing else, so the filter saved before it has to survive.
    PreferencesChange off = preferences_change_from_json(Json{{"notifyWhenMyMove", false}});
    SavedPreferences saved = save_desktop_preferences(database(), off, clock_);
    EXPECT_TRUE(saved.before.notify_when_my_move);
    EXPECT_FALSE(saved.after.notify_when_my_move);
    EXPECT_EQ(saved.after.board_filter_query, "is:open");
    // A save that does not name the switch leaves it off.
    PreferencesChange background;
    background.run_in_background = false;
    EXPECT_FALSE(save_desktop_preferences(database(), background, clock_).after.notify_when_my_move);
    store::Store reopened(temp_.path() / "store.sqlite");
    EXPECT_FALSE(read_desktop_preferences(reopened.database()).notify_when_my_move);

    // Only a boolean false turns it off in a stored record.
    EXPECT_TRUE(normalise_desktop_preferences(Json{{"notifyWhenMyMove", "false"}}).notify_when_my_move);
    // The preview switches work the other way round: they start off, and a value of the wrong type
    // leaves them off.
    EXPECT_TRUE(normalise_desktop_preferences(Json{{"notifyWhenMyMove", 0}}).notify_when_my_move);
    EXPECT_FALSE(normalise_desktop_preferences(Json{{"notifyWhenMyMove", false}}).notify_when_my_move);
}

TEST_F(DesktopPreferencesTest, TheHandOverAppliesThePagesValuesOnceAndNeverAgain) {
    PreferencesChange earlier;
    // An ordinary save does not mark the store as handed over, so the hand-over below still
    // applies and replaces this filter.
    earlier.board_filter_query = "is:open";
    save_desktop_preferences(database(), earlier, clock_);

    PreferencesChange found;
    found.board_filter_query = "user-review-requested:@me";
    found.run_in_background = false;
    found.previews = Json{{"pullRequestDetail", true}, {"boardChat", true}};
    SavedPreferences first = hand_over_desktop_preferences(database(), found, clock_);
    EXPECT_FALSE(first.before.handed_over);
    EXPECT_EQ(first.after.board_filter_query, "user-review-requested:@me");
    EXPECT_FALSE(first.after.run_in_background);
    EXPECT_EQ(first.after.previews, (PreviewFeatures{true, false, false, true}));
    EXPECT_TRUE(first.after.handed_over);

    // The store is the truth from now on: a second hand-over (another
    // window, an old page) changes nothing.
    PreferencesChange stale;
    stale.board_filter_query = "is:closed";
    // Differs from the stored false, as the filter above differs too, so the comparisons below
    // would fail if either member were applied.
    stale.run_in_background = true;
    SavedPreferences second = hand_over_desktop_preferences(database(), stale, clock_);
    EXPECT_EQ(second.after, first.after);
    EXPECT_EQ(read_desktop_preferences(database()), first.after);

    // Later saves still apply.
    PreferencesChange later;
    later.run_in_background = true;
    EXPECT_TRUE(save_desktop_preferences(database(), later, clock_).after.run_in_background);
    // The mark survives an ordinary save. Without it another hand-over could overwrite what was
    // saved later.
    EXPECT_TRUE(read_desktop_preferences(database()).handed_over);
}

TEST_F(DesktopPreferencesTest, AHandOverWithNothingFoundStillMarksTheStore) {
    SavedPreferences saved = hand_over_desktop_preferences(database(), {}, clock_);
    DesktopPreferences expected;
    expected.handed_over = true;
    EXPECT_EQ(saved.after, expected);
    PreferencesChange found;
    found.run_in_background = false;
    // Stays at the default true: the empty hand-over has already marked the store, so the false
    // found afterwards comes too late.
    EXPECT_TRUE(hand_over_desktop_preferences(database(), found, clock_).after.run_in_background);
}

TEST_F(DesktopPreferencesTest, TheThemeIsKeptByNameAndAnUnknownStoredOneReadsAsSystem) {
    PreferencesChange dark;
    dark.theme = Theme::Dark;
    EXPECT_EQ(to_json(save_desktop_preferences(database(), dark, clock_).after)["theme"], "dark");
    // A change that does not name the theme keeps it.
    PreferencesChange other;
    other.run_in_background = false;
    EXPECT_EQ(save_desktop_preferences(database(), other, clock_).after.theme, Theme::Dark);
    store::Store reopened(temp_.path() / "store.sqlite");
    EXPECT_EQ(read_desktop_preferences(reopened.database()).theme, Theme::Dark);

    struct Case {
        Json stored;
        Theme expected;
    };
    // Names have to match exactly, so "Dark" with a capital reads as System, as do a number and a
    // missing member.
    const Case cases[] = {
        {Json{{"theme", "light"}}, Theme::Light},   {Json{{"theme", "dark"}}, Theme::Dark},
        {Json{{"theme", "system"}}, Theme::System}, {Json{{"theme", "Dark"}}, Theme::System},
        {Json{{"theme", 1}}, Theme::System},        {Json::object(), Theme::System},
    };
    for (const Case& c : cases) EXPECT_EQ(normalise_desktop_preferences(c.stored).theme, c.expected) << c.stored.dump();
}

TEST(PreferencesArguments, ReadTheGivenMembersAndRefuseASwitchThatIsNotABoolean) {
    PreferencesChange change = preferences_change_from_json(
        Json{{"boardFilterQuery", "q"}, {"runInBackground", false}, {"previews", {{"boardChat", true}}}});
    EXPECT_EQ(change.board_filter_query, "q");
    EXPECT_EQ(change.run_in_background, false);
    EXPECT_EQ(change.previews, (Json{{"boardChat", true}}));
    PreferencesChange none = preferences_change_from_json(Json::object());
    // Tests the optionals for presence, not for their value. A member left out must stay unset,
    // since unset means keep what is stored, while false would switch it off.
    EXPECT_FALSE(none.board_filter_query || none.run_in_background || none.previews);

    EXPECT_EQ(previews_refusal(Json{{"boardChat", "yes"}}), "the switch boardChat must be true or false");
    // A switch with an unknown name is passed over whatever its value, in line with saving, where
    // it has no effect either.
    EXPECT_EQ(previews_refusal(Json{{"unknown", "yes"}, {"pullRequestDetail", true}}), std::nullopt);

    EXPECT_EQ(preferences_change_from_json(Json{{"theme", "light"}}).theme, Theme::Light);
    EXPECT_EQ(theme_refusal(Json("dark")), std::nullopt);
    // Arguments are held to more than stored records: an unknown theme in the store reads as
    // System, but given as an argument it is refused.
    EXPECT_EQ(theme_refusal(Json("dim")), "the theme must be system, light or dark");
    EXPECT_EQ(theme_refusal(Json("")), "the theme must be system, light or dark");
}

}  // namespace
}  // namespace quorvane::background
