/*
 * Turns lists of moves into notifications and compares the summary, the escaped body and the
 * target with fixed text. The first test passes one item with an empty reason, so its body is the
 * title alone and shows cleaning, cutting and escaping by themselves. The second varies the number
 * of items from none to four, which decides between no notification, one named pull request and a
 * list of titles.
 */
#include "core/background/notification_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::background {
namespace {

MoveItem move(std::string id, long long number, std::string title, std::string reason = "Review requested") {
    return {std::move(id), "acme/widgets", number, std::move(title), std::move(reason), "2026-03-10T12:00:00Z"};
}

TEST(NotificationText, UntrustedTitlesStayTextAndAreCutTo120Characters) {
    const std::string long_title(130, 'x');
    // 130 two-byte characters: the cut counts characters, not bytes.
    std::string long_accented;
    for (int index = 0; index < 130; ++index) long_accented += "\u00e9";
    struct Case {
        const char* name;
        std::string title;
        std::string body;
    };
    // The ellipsis counts towards the limit of 120, so a longer title keeps 119 characters: 118
    // z's and three ampersands make 121, of which the z's and one ampersand stay.
    const Case cases[] = {
        {"markup", "<b>Bold</b> & <a href=\"x\">link</a>",
         "&lt;b&gt;Bold&lt;/b&gt; &amp; &lt;a href=\"x\"&gt;link&lt;/a&gt;"},
        {"an image", "<img src=\"http://127.0.0.1/t.png\">", "&lt;img src=\"http://127.0.0.1/t.png\"&gt;"},
        {"an entity stays visible", "&amp; &lt;", "&amp;amp; &amp;lt;"},
        {"control characters", "Fix\x1b[31m it\x07\x7f", "Fix[31m it"},
        {"line breaks and tabs", "one\ntwo\tthree\r", "one two three"},
        {"a C1 control", "a\u009bb", "ab"},
        {"bidirectional controls", "abc\u202egnp.exe\u2066x\u2069\u200f", "abcgnp.exex"},
        {"invalid UTF-8", "bad \xff byte", "bad \ufffd byte"},
        {"exactly 120", std::string(120, 'y'), std::string(120, 'y')},
        {"longer", long_title, std::string(119, 'x') + "\u2026"},
        {"longer in characters", long_accented, long_accented.substr(0, 119 * 2) + "\u2026"},
        // Escaping follows the cut, so an entity is never cut in half.
        {"cut before escaping", std::string(118, 'z') + "&&&", std::string(118, 'z') + "&amp;\u2026"},
    };
    for (const Case& c : cases) {
        // An empty reason adds neither a second line nor a line break to the body.
        auto notification = compose_notification({move("pr1", 1, c.title, "")});
        ASSERT_TRUE(notification) << c.name;
        EXPECT_EQ(notification->body, c.body) << c.name;
    }
}

TEST(NotificationText, OnePullRequestNamesItAndSeveralListTheFirstThreeTitles) {
    EXPECT_EQ(compose_notification({}), std::nullopt);

    auto one = compose_notification(
        {move("pr101", 101, "Cache <the> index", "The author pushed after your review & replied")});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->summary, "acme/widgets#101 is your move");
    EXPECT_EQ(one->body, "Cache &lt;the&gt; index\nThe author pushed after your review &amp; replied");
    EXPECT_EQ(one->target, (NotificationTarget{NotificationTarget::Kind::PullRequest, "pr101"}));

    MoveItem hostile = move("pr7", 7, "Seven");
    // The repository name is cleaned like a title: the direction control goes, and the trailing
    // line break leaves no space before the #.
    hostile.repository = "acme/\u202ewidgets\n";
    EXPECT_EQ(compose_notification({hostile})->summary, "acme/widgets#7 is your move");

    auto several = compose_notification(
        {move("pr1", 1, "First"), move("pr2", 2, "Second <2>"), move("pr3", 3, "Third"), move("pr4", 4, "Fourth")});
    ASSERT_TRUE(several);
    EXPECT_EQ(several->summary, "4 pull requests are your move");
    // The fourth title is dropped although the summary counts it, and the reasons are left out.
    EXPECT_EQ(several->body, "First\nSecond &lt;2&gt;\nThird");
    // No single pull request is meant here, so the target's id is empty.
    EXPECT_EQ(several->target, (NotificationTarget{NotificationTarget::Kind::YourMoveTab, ""}));

    auto two = compose_notification({move("pr1", 1, "First"), move("pr2", 2, "Second")});
    EXPECT_EQ(two->summary, "2 pull requests are your move");
    EXPECT_EQ(two->body, "First\nSecond");
}

}  // namespace
}  // namespace quorvane::background
