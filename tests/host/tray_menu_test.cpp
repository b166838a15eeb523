/*
 * Checks the tray's way from review items to menu entries and on to a browser address. TrayState
 * holds the status and the items, build_tray_menu turns them into entries, and tray_menu_action
 * turns an entry's identifier back into an action. For a review entry that action carries an
 * index, which review_item_url resolves against the items held at that moment. Further tests cover
 * the JSON check of an item and the test for web addresses.
 */
#include "host/tray_menu.hpp"

#include <gtest/gtest.h>

#include "host/tray_state.hpp"

namespace quorvane::host {
namespace {

// Item i has number 100 + i and an address ending in the same number, so item 2 is pull/102. The
// two have to agree, as review_item_url yields no address for an item whose number differs from
// its page. Each item depends on i alone, so a shorter list is a prefix of a longer one.
std::vector<TrayReviewItem> numbered_items(std::size_t count) {
    std::vector<TrayReviewItem> items;
    for (std::size_t i = 0; i < count; ++i)
        items.push_back({"owner/repo", 100 + i, "Title " + std::to_string(i),
                         "https://github.com/owner/repo/pull/" + std::to_string(100 + i)});
    return items;
}

TEST(TrayItemLabel, FollowsTheTitleRules) {
    // Sixty characters is the longest title shown whole; with one more, the first sixty are kept
    // and "..." follows.
    const std::string sixty(60, 'a');
    // "é" is two bytes; sixty of them must be cut by characters, not bytes.
    std::string accented;
    // These 61 characters take 122 bytes, and the expected label keeps the first 120, which is
    // exactly sixty characters.
    for (int i = 0; i < 61; ++i) accented += "\u00e9";
    struct Case {
        std::string title;
        std::string label;
    } cases[] = {
        {"Fix the parser", "owner/name #42: Fix the parser"},
        {"  padded\t ", "owner/name #42: padded"},
        {"   ", "owner/name #42"},
        {"", "owner/name #42"},
        {sixty, "owner/name #42: " + sixty},
        {sixty + "b", "owner/name #42: " + sixty + "..."},
        {accented, "owner/name #42: " + accented.substr(0, 120) + "..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tray_item_label({"owner/name", 42, c.title, "https://x"}), c.label) << c.title;
}

TEST(TrayMenu, WithoutItemsHasNoReviewSection) {
    using Kind = TrayMenuEntry::Kind;
    // Without items the header, the rows and their closing separator all go, leaving one separator
    // between "sync-now" and "quit" instead of two in a row.
    std::vector<TrayMenuEntry> expected = {
        {Kind::Item, "status", "Starting\u2026", false}, {Kind::Separator, "", "", false},
        {Kind::Item, "show", "Show Quorvane", true},     {Kind::Item, "settings", "Settings", true},
        {Kind::Item, "sync-now", "Sync now", true},      {Kind::Separator, "", "", false},
        {Kind::Item, "quit", "Quit Quorvane", true},
    };
    EXPECT_EQ(build_tray_menu(kInitialTrayStatus, {}), expected);
}

TEST(TrayMenu, ListsTheStoredItemsUnderTheHeader) {
    TrayState state;
    state.set_status("Syncing with GitHub\u2026");
    // Seven items go in, but five rows are expected below: the list is cut to its first five.
    state.set_review_items(numbered_items(7));
    auto menu = build_tray_menu(state.status(), state.review_items());

    // Separators are written as "-" so that the whole order of the menu can be compared in one
    // list.
    std::vector<std::string> identifiers;
    for (const auto& entry : menu)
        identifiers.push_back(entry.kind == TrayMenuEntry::Kind::Separator ? "-" : entry.identifier);
    EXPECT_EQ(identifiers, (std::vector<std::string>{"status", "-", "show", "settings", "sync-now", "-",
                                                     "review-header", "review-pr-0", "review-pr-1", "review-pr-2",
                                                     "review-pr-3", "review-pr-4", "-", "quit"}));
    EXPECT_EQ(menu[0].label, "Syncing with GitHub\u2026");
    EXPECT_FALSE(menu[0].enabled);
    // Positions: 0 status, 1 separator, 2 to 4 commands, 5 separator, 6 header, 7 to 11 items, 12
    // separator, 13 quit. So entry 11 is item 4, with number 104.
    EXPECT_EQ(menu[6].label, "Your turn - opens in browser");
    EXPECT_FALSE(menu[6].enabled);
    EXPECT_EQ(menu[7].label, "owner/repo #100: Title 0");
    EXPECT_TRUE(menu[11].enabled);
    EXPECT_EQ(menu[11].label, "owner/repo #104: Title 4");
}

// What follows "review-pr-" must be one whole unsigned number. A single plus and leading zeros are
// accepted, so "+3" gives 3 and "007" gives 7, while a minus, a space or a trailing letter gives
// Nothing. 18446744073709551615 is the largest 64-bit value; one more must give Nothing rather
// than wrap round to item 0.
TEST(TrayMenuAction, MapsIdentifiers) {
    using Kind = TrayMenuAction::Kind;
    struct Case {
        std::string identifier;
        TrayMenuAction action;
    } cases[] = {
        {"show", {Kind::Show}},
        {"settings", {Kind::Settings}},
        {"sync-now", {Kind::SyncNow}},
        {"quit", {Kind::Quit}},
        {"status", {Kind::Nothing}},
        {"review-header", {Kind::Nothing}},
        {"review-pr-0", {Kind::OpenReviewItem, 0}},
        {"review-pr-4", {Kind::OpenReviewItem, 4}},
        {"review-pr-+3", {Kind::OpenReviewItem, 3}},
        {"review-pr-007", {Kind::OpenReviewItem, 7}},
        {"review-pr-18446744073709551615", {Kind::OpenReviewItem, 18446744073709551615ull}},
        {"review-pr-", {Kind::Nothing}},
        {"review-pr-+", {Kind::Nothing}},
        {"review-pr--1", {Kind::Nothing}},
        {"review-pr-1x", {Kind::Nothing}},
        {"review-pr- 1", {Kind::Nothing}},
        {"review-pr-++1", {Kind::Nothing}},
        {"review-pr-18446744073709551616", {Kind::Nothing}},
        {"review-pr1", {Kind::Nothing}},
        {"", {Kind::Nothing}},
    };
    for (const auto& c : cases) EXPECT_EQ(tray_menu_action(c.identifier), c.action) << c.identifier;
}

TEST(TrayState, KeepsFirstFiveAndIgnoresIndexesBeyondTheList) {
    TrayState state;
    EXPECT_EQ(state.status(), "Starting\u2026");
    state.set_review_items(numbered_items(3));
    EXPECT_EQ(state.review_item_url(2), "https://github.com/owner/repo/pull/102");
    EXPECT_EQ(state.review_item_url(9), std::nullopt);
    state.set_review_items(numbered_items(7));
    // Compares the stored list itself, so the limit of five is kept by TrayState and not just by
    // the menu.
    EXPECT_EQ(state.review_items(), numbered_items(5));
    // Setting a list replaces the old one, so index 0, valid until here, now finds nothing.
    state.set_review_items({});
    EXPECT_EQ(state.review_item_url(0), std::nullopt);
}

// Each item fails for its own reason: 0 has another host, 1 another scheme, 2 a loopback host that
// was not asked for, and 3 the right host but number 999 where the item says 103.
TEST(TrayState, OpensOnlyTheItemsOwnGithubPage) {
    TrayState state;
    auto items = numbered_items(4);
    items[0].url = "https://evil.example/owner/repo/pull/100";
    items[1].url = "file:///etc/passwd";
    items[2].url = "http://127.0.0.1:9999/owner/repo/pull/102";
    items[3].url = "https://github.com/owner/repo/pull/999";
    state.set_review_items(items);
    // With no web host passed, github.com is the one expected. Passing the loopback host below
    // makes item 2 match, since its path already fits its repository and number.
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(state.review_item_url(i), std::nullopt) << i;
    // The loopback fake of a test run is its web host.
    EXPECT_EQ(state.review_item_url(2, "http://127.0.0.1:9999"), "http://127.0.0.1:9999/owner/repo/pull/102");
}

// All four members are required with their exact types, while unknown ones are ignored and empty
// strings pass. The number must be an unsigned integer: 0 and the largest 64-bit value are
// accepted, but 1.0 is refused although it is whole, because JSON text with a fraction is read as
// a float.
TEST(TrayReviewItemCheck, RefusesMalformedItems) {
    struct Case {
        const char* json;
        bool accepted;
    } cases[] = {
        {R"({"repository":"o/r","number":1,"title":"t","url":"https://x"})", true},
        {R"({"repository":"o/r","number":1,"title":"t","url":"https://x","extra":[1]})", true},
        {R"({"repository":"o/r","number":0,"title":"","url":""})", true},
        {R"({"repository":"o/r","number":18446744073709551615,"title":"t","url":"u"})", true},
        {R"({"number":1,"title":"t","url":"https://x"})", false},
        {R"({"repository":"o/r","title":"t","url":"https://x"})", false},
        {R"({"repository":"o/r","number":1,"url":"https://x"})", false},
        {R"({"repository":"o/r","number":1,"title":"t"})", false},
        {R"({"repository":"o/r","number":-1,"title":"t","url":"u"})", false},
        {R"({"repository":"o/r","number":1.5,"title":"t","url":"u"})", false},
        {R"({"repository":"o/r","number":1.0,"title":"t","url":"u"})", false},
        {R"({"repository":"o/r","number":"1","title":"t","url":"u"})", false},
        {R"({"repository":"o/r","number":1,"title":null,"url":"u"})", false},
        {R"({"repository":7,"number":1,"title":"t","url":"u"})", false},
        {R"(["o/r",1,"t","u"])", false},
    };
    // The check returns a value when it objects to an item, so an empty result means accepted.
    for (const auto& c : cases)
        EXPECT_EQ(!check_tray_review_item(parse_json_strict(c.json)).has_value(), c.accepted) << c.json;
}

TEST(TrayUrl, OnlyWebAddressesGoToTheBrowser) {
    EXPECT_TRUE(is_web_address("https://github.com/o/r/pull/1"));
    // The scheme is compared without regard to case.
    EXPECT_TRUE(is_web_address("HTTP://example.test/"));
    EXPECT_FALSE(is_web_address("file:///etc/passwd"));
    EXPECT_FALSE(is_web_address("mailto:a@b.test"));
    EXPECT_FALSE(is_web_address("javascript:alert(1)"));
    EXPECT_FALSE(is_web_address("/relative/path"));
    // Starting with "https" is not enough; the scheme has to end there.
    EXPECT_FALSE(is_web_address("httpsx://example.test"));
}

}  // namespace
}  // namespace quorvane::host
