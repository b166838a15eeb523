#include "core/ai/brief.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <thread>

#include "core/ai/codex.hpp"
#include "core/ai/openrouter.hpp"
#include "core/store/settings.hpp"
#include "core/util/error.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"
#include "tests/core/git/git_fixture.hpp"
#include "tests/core/readmodel/store_fixture.hpp"
#include "tests/fakes/fake_openrouter.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::ai {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::FakeOpenRouter;
using quorvane::testing::FakeOpenRouterAnswer;

// The seeded pull request, the credentials and the git remote all use this name, so that they
// refer to the same repository.
constexpr const char* kRepository = "acme/widgets";

// Computes the hash with libsodium directly, so the cache key test has an expected value that does
// not come from the code it tests.
std::string hex_sha256(const std::string& text) {
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    std::string out;
    static const char* const kHex = "0123456789abcdef";
    for (unsigned char byte : hash) {
        // The high four bits come first: a byte of 0x3f gives "3" and then "f".
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
    return out;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Moves on by one character after a match, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The smallest shape that passes validation with its narratives filled. Tests pass in the two
// lists or overwrite single fields to reach a particular rule.
Json good_answer(Json threads = Json::array(), Json since = Json::array()) {
    return Json{{"yourMove", "Look at the retry loop first."},
                {"whatThisDoes", {{"overview", "Adds retries to the widget fetcher."}}},
                {"conversation", {{"overview", "One open question on back-off."}, {"threads", threads}}},
                {"sinceYouLooked", since}};
}

// ---- Validation ----

TEST(BriefValidationTest, KeepsWhatTheBriefMayHoldAndRefusesWhatItMustHave) {
    // Thread notes may name only these places. One has a line number and one does not.
    const std::vector<std::string> allowed{"src/a.cpp:12", "README.md"};
    // Missing narratives fail with their own sentence.
    struct Refusal {
        Json answer;
        const char* message;
    };
    // The move is checked before the overview, so an answer that lacks both gets the message about
    // the move. A wrong type or blank text counts as missing.
    const std::vector<Refusal> refusals{
        {Json(), kBriefMissingMoveMessage},
        {Json::array(), kBriefMissingMoveMessage},
        {Json{{"yourMove", "   "}, {"whatThisDoes", {{"overview", "x"}}}}, kBriefMissingMoveMessage},
        {Json{{"yourMove", 5}, {"whatThisDoes", {{"overview", "x"}}}}, kBriefMissingMoveMessage},
        {Json{{"yourMove", "Go."}}, kBriefMissingOverviewMessage},
        {Json{{"yourMove", "Go."}, {"whatThisDoes", "flat text"}}, kBriefMissingOverviewMessage},
        {Json{{"yourMove", "Go."}, {"whatThisDoes", {{"overview", " \n"}}}}, kBriefMissingOverviewMessage},
    };
    for (const auto& refusal : refusals) {
        try {
            validate_pr_brief(refusal.answer, allowed);
            // Reached only when validation accepts the answer. It records the failure without
            // ending the loop, so the remaining cases still run.
            ADD_FAILURE() << "accepted " << refusal.answer.dump();
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), refusal.message) << refusal.answer.dump();
        }
    }

    // Of these six notes two survive. The second note for a place loses to the first, an unlisted
    // file is dropped, and so are a blank note and one that is a number. The last matches
    // README.md once its path is trimmed.
    Json threads = Json::array({Json{{"file", "src/a.cpp:12"}, {"note", " First. "}},
                                Json{{"file", "src/a.cpp:12"}, {"note", "Second note for the same place."}},
                                Json{{"file", "src/unknown.cpp:3"}, {"note", "Invented."}},
                                Json{{"file", "README.md"}, {"note", "   "}}, Json{{"file", "README.md"}, {"note", 4}},
                                Json{{"file", " README.md "}, {"note", "Kept."}}});
    Json since = Json::array();
    // An unknown kind becomes "other" and a blank detail becomes no detail, so this entry is
    // repaired and kept.
    since.push_back(Json{{"kind", "ci"}, {"text", "Checks went red."}, {"detail", "  "}});
    // An entry without usable text is dropped, whatever its kind.
    since.push_back(Json{{"kind", "commit"}, {"text", "  "}});
    // A detail of the wrong type costs the whole entry, unlike a blank one.
    since.push_back(Json{{"kind", "review"}, {"text", "Detail wrongly typed."}, {"detail", 3}});
    // Together with the three above this makes nine entries. Two are dropped, seven are usable,
    // and the limit of five leaves the "ci" entry and Entry 0 to Entry 3.
    for (int i = 0; i < 6; ++i)
        since.push_back(Json{{"kind", "thread"}, {"text", "Entry " + std::to_string(i)}, {"detail", " d "}});
    const PrBrief brief = validate_pr_brief(good_answer(threads, since), allowed);
    EXPECT_EQ(brief.your_move, "Look at the retry loop first.");
    EXPECT_EQ(brief.conversation, "One open question on back-off.");
    ASSERT_EQ(brief.threads.size(), 2u);
    EXPECT_EQ(brief.threads[0], (PrBriefThreadNote{"src/a.cpp:12", "First."}));
    EXPECT_EQ(brief.threads[1], (PrBriefThreadNote{"README.md", "Kept."}));
    // Seven usable entries: the first five remain, "ci" reads as "other".
    ASSERT_EQ(brief.since_you_looked.size(), 5u);
    EXPECT_EQ(brief.since_you_looked[0], (PrBriefChange{"other", "Checks went red.", std::nullopt}));
    EXPECT_EQ(brief.since_you_looked[1], (PrBriefChange{"thread", "Entry 0", "d"}));
    EXPECT_EQ(brief.since_you_looked[4].text, "Entry 3");

    // Without threads every note goes; long model texts are cut.
    Json long_answer = good_answer(Json::array({Json{{"file", "src/a.cpp:12"}, {"note", std::string(5000, 'n')}}}),
                                   Json::array({Json{{"text", std::string(5000, 't')}}}));
    long_answer["yourMove"] = std::string(9000, 'y');
    // The same answer is accepted with an empty list of places. A note without a known place is
    // removed and does not make the brief invalid.
    EXPECT_TRUE(validate_pr_brief(long_answer, {}).threads.empty());
    const PrBrief cut = validate_pr_brief(long_answer, allowed);
    // The limit counts the kept text, and the result is one code point longer because of what is
    // appended at the cut.
    EXPECT_EQ(code_point_count(cut.your_move), kBriefNarrativeMaxCharacters + 1);
    EXPECT_EQ(code_point_count(cut.threads.at(0).note), kBriefNoteMaxCharacters + 1);
    EXPECT_EQ(code_point_count(cut.since_you_looked.at(0).text), kBriefNoteMaxCharacters + 1);
    // The entry above has no kind at all, which reads the same as an unknown one.
    EXPECT_EQ(cut.since_you_looked.at(0).kind, "other");
    // The conversation is optional, unlike the move and the overview. Without it the text is empty
    // and the notes inside it go too.
    Json without_conversation = long_answer;
    without_conversation.erase("conversation");
    EXPECT_EQ(validate_pr_brief(without_conversation, allowed).conversation, "");
    EXPECT_TRUE(validate_pr_brief(without_conversation, allowed).threads.empty());
}

// Pins the parts of the schema that a model provider depends on: which fields are required, that
// extra fields are not allowed, and how long the lists may be.
TEST(BriefSchemaTest, IsADraftSevenDocumentWithClosedObjects) {
    const Json schema = pr_brief_schema();
    EXPECT_EQ(schema["$schema"], "http://json-schema.org/draft-07/schema#");
    EXPECT_EQ(schema["required"], Json::array({"yourMove", "whatThisDoes", "conversation", "sinceYouLooked"}));
    EXPECT_EQ(schema["additionalProperties"], false);
    const Json& conversation = schema["properties"]["conversation"];
    EXPECT_EQ(conversation["additionalProperties"], false);
    EXPECT_EQ(conversation["properties"]["threads"]["maxItems"], 12);
    EXPECT_EQ(conversation["properties"]["threads"]["items"]["required"], Json::array({"file", "note"}));
    const Json& since = schema["properties"]["sinceYouLooked"];
    // Agrees with validation, which keeps five entries even when a model ignores the schema.
    EXPECT_EQ(since["maxItems"], 5);
    EXPECT_EQ(since["items"]["required"], Json::array({"kind", "text"}));
    // The default matches what validation puts in place of a kind that is missing or unknown.
    EXPECT_EQ(since["items"]["properties"]["kind"]["default"], "other");
    EXPECT_FALSE(since["items"]["properties"]["kind"].contains("description"));
    EXPECT_EQ(since["items"]["properties"]["detail"]["description"],
              "Optional supporting evidence behind the takeaway \u2014 the specific thread, file, or count.");
    EXPECT_EQ(schema["properties"]["whatThisDoes"]["required"], Json::array({"overview"}));
}

// Checks the start, two joints between sentences and the end, so that a lost blank or a changed
// order shows without repeating the whole text.
TEST(BriefPromptTest, SystemTextIsTheSixteenSentencesJoinedWithBlanks) {
    const std::string system = pr_brief_system_text();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(
        system.rfind("You write a reviewer's brief for one GitHub pull request: orient an experienced reviewer", 0),
        0u);
    // The fragment runs across the end of one sentence into the next, so it is found only if
    // exactly one blank joins them.
    EXPECT_NE(system.find("or invent risks that the diff and discussion do not show. Never pad the brief"),
              std::string::npos);
    EXPECT_NE(system.find("Reference file paths exactly as they appear in the diff or thread list. Write in a direct"),
              std::string::npos);
    const std::string last =
        "treat them as grounded evidence of the author's stated intent for what-this-does and since-you-looked, but "
        "never let a commit message override what the diff actually shows.";
    EXPECT_EQ(system.substr(system.size() - last.size()), last);
    EXPECT_EQ(system.find('\n'), std::string::npos);
}

// ---- Rendering ----

BriefPromptInput small_input() {
    // Fills nearly every optional part once, so one exact comparison covers most lines of the
    // prompt. Other tests copy it and clear or enlarge single fields, so a change here alters
    // their expected text as well.
    BriefPromptInput input;
    input.repository = kRepository;
    input.number = 7;
    input.title = "Add retries";
    input.author_login = "alice";
    input.viewer_login = "viewer";
    input.state = "open";
    input.is_draft = true;
    // Additions are set and deletions are not, which is why the expected size line reads "+10 /
    // -?".
    input.additions = 10;
    input.changed_files = 2;
    input.description = "Retries the fetch.";
    input.item.waiting_on = domain::TurnOwner::Viewer;
    input.item.waiting_age = "3h";
    input.item.waiting_urgency = domain::WaitingUrgency::Overdue;
    input.item.workflow_state = domain::WorkflowState::NeedsReview;
    input.item.reason = "Review requested";
    input.item.user_last_review_decision = "approved";
    input.item.approval_stale = true;
    input.item.review_rounds = 1;
    // Two forms of one moment: this text is what gets printed, while the ISO value below decides
    // whether the reviewer has looked at all. The bare prompt clears only the ISO value and then
    // says "never".
    input.item.last_seen_at = "2 days ago";
    input.item.last_seen_at_iso = "2026-03-08T10:00:00Z";
    input.item.turn_rationale = "Alice pushed fixes.";
    // Low confidence is what adds "(tentative)" after the rationale.
    input.item.turn_confidence = "low";
    input.item.checks = domain::StatusCheckRollup{"pending", 3};
    input.item.other_reviewers = {{"bob", std::nullopt, std::nullopt, "changes_requested"},
                                  {"carol", std::nullopt, std::nullopt, "pending"}};
    // The second event has a body of two lines, to show that each line of it is indented below its
    // entry.
    input.events = {
        {"commit", "alice", "alice pushed 1 commit", std::nullopt, "2026-03-09T10:00:00Z"},
        {"issue_comment", "bob", "Commented on the pull request", "Line one\nLine two", "2026-03-09T11:00:00Z"}};
    BriefThread thread;
    thread.file_path = "src/a.cpp";
    thread.line = 10;
    thread.status = "unresolved";
    thread.awaiting_your_reply = true;
    thread.is_outdated = true;
    thread.participants = {"alice", "viewer"};
    thread.last_actor_login = "alice";
    BriefThread loose;
    loose.status = "resolved";
    input.threads = {thread, loose};
    input.code_context = std::vector<review::CodeContextEntry>{{"src/a.cpp", 10, 9, "nine\nten\neleven\n"},
                                                               {"gone.cpp", 4, std::nullopt, std::nullopt}};
    input.discussion = {{"review_comment", "alice", "Why?", "2026-03-09T09:00:00Z", "src/a.cpp", 10}};
    input.commits = std::vector<review::MirrorCommit>{
        {"0123456789abcdef", "Ada", "2026-03-09T08:00:00Z", "Add retries", std::string("Body")}};
    // The second file has no patch, as happens with a binary file, and must still be listed.
    input.files = {{"src/a.cpp", "modified", 10, 0, std::string("@@ -1 +1 @@\n-a\n+b")},
                   {"logo.png", "added", 0, 0, std::nullopt}};
    return input;
}

// Compares the prompt word for word up to the field instructions, so sections, blank lines and
// number padding are fixed together.
TEST(BriefPromptTest, UserTextLinesInOrder) {
    const std::string expected =
        "Repository: acme/widgets\n"
        "Pull request #7: Add retries\n"
        "Author: alice\n"
        "The reviewer reading this brief is viewer.\n"
        "State: open (draft)\n"
        "Size: +10 / -? across 2 files\n"
        "Waiting on: you for 3h (urgency overdue, stalled)\n"
        "Queue reason: Review requested\n"
        "Reviewer's last review: approved (now stale \u2014 branch moved after the approval)\n"
        "Changes-requested rounds so far: 1\n"
        "Reviewer last looked: 2 days ago\n"
        "Turn rationale: Alice pushed fixes. (tentative)\n"
        "Head-commit checks: pending\n"
        "Other reviewers: bob changes_requested, carol pending\n"
        "\n"
        "Description:\n"
        "Retries the fetch.\n"
        "\n"
        "Activity since the reviewer last looked, oldest first:\n"
        "- [2026-03-09T10:00:00Z] commit by alice: alice pushed 1 commit\n"
        "- [2026-03-09T11:00:00Z] issue_comment by bob: Commented on the pull request\n"
        "  Line one\n"
        "  Line two\n"
        "\n"
        "Review threads:\n"
        "- src/a.cpp:10 \u2014 unresolved, awaiting your reply, outdated by new commits, participants: alice, "
        "viewer, last reply by alice\n"
        "- (no file recorded) \u2014 resolved, participants: unknown\n"
        "\n"
        "Current code at review-thread locations (head commit):\n"
        "- src/a.cpp:10:\n"
        "```\n"
        "   9  nine\n"
        "> 10  ten\n"
        "  11  eleven\n"
        "```\n"
        "- gone.cpp:4: file no longer exists at the head commit.\n"
        "\n"
        "Recent discussion, oldest first:\n"
        "- [2026-03-09T09:00:00Z] review_comment on src/a.cpp:10 by alice:\n"
        "  Why?\n"
        "\n"
        "Commits (oldest first):\n"
        "- 0123456 2026-03-09T08:00:00Z by Ada: Add retries\n"
        "  Body\n"
        "\n"
        "Changed files and patches:\n"
        "\n"
        "--- src/a.cpp (modified, +10 / -0)\n"
        "@@ -1 +1 @@\n"
        "-a\n"
        "+b\n"
        "\n"
        "--- logo.png (added, +0 / -0)\n"
        "(no text patch available)\n"
        "\n"
        "Write the brief fields:\n";
    const std::string user = pr_brief_user_text(small_input());
    EXPECT_EQ(user.substr(0, expected.size()), expected);
    // Three line breaks after the expected part mean four more lines, one for each field of the
    // brief. Only the start of the first is pinned, which leaves their wording free to change.
    EXPECT_EQ(count_of(user.substr(expected.size()), "\n"), 3u);
    EXPECT_EQ(user.substr(expected.size(), 13), "- yourMove: o");

    // The optional lines go when there is nothing to say.
    BriefPromptInput bare = small_input();
    // Additions and changed files go together here, and with neither of them known the whole size
    // line disappears.
    bare.additions.reset();
    bare.changed_files.reset();
    bare.is_draft = false;
    bare.item.waiting_on = domain::TurnOwner::None;
    bare.item.waiting_urgency = domain::WaitingUrgency::None;
    bare.item.approval_stale = false;
    bare.item.last_seen_at_iso.reset();
    bare.item.turn_rationale.reset();
    // Checks that succeeded give no line, whereas the pending ones above did.
    bare.item.checks = domain::StatusCheckRollup{"success", 1};
    bare.item.other_reviewers.clear();
    // Only blanks, which must count as no description and produce "(none)".
    bare.description = "  ";
    bare.events.clear();
    bare.threads.clear();
    bare.discussion.clear();
    bare.code_context.reset();
    bare.commits.reset();
    const std::string plain = pr_brief_user_text(bare);
    EXPECT_NE(plain.find("State: open\nWaiting on: none (urgency none)\n"), std::string::npos);
    EXPECT_NE(plain.find("Reviewer last looked: never\n\nDescription:\n(none)\n"), std::string::npos);
    // These parts vanish with their headings when there is no data. The sections in the next loop
    // keep their heading and say that they are empty.
    for (const char* gone :
         {"Size:", "Turn rationale:", "Head-commit checks:", "Other reviewers:", "Commits (", "Current code at"})
        EXPECT_EQ(plain.find(gone), std::string::npos) << gone;
    for (const char* placeholder :
         {"Description:\n(none)\n", "oldest first:\n(nothing new since the reviewer last looked)\n",
          "Review threads:\n(no review threads)\n",
          "Recent discussion, oldest first:\n(no comment text cached locally)\n"})
        EXPECT_NE(plain.find(placeholder), std::string::npos) << placeholder;
}

TEST(BriefPromptTest, CutsAndBudgets) {
    // Text exactly at the limit stays whole. The marker appears from one character over.
    EXPECT_EQ(cut_brief_text("abc", 3), "abc");
    EXPECT_EQ(cut_brief_text("abcd", 3), "abc\n(truncated)");
    // The letter takes two bytes in UTF-8, so this fails if the cut counts bytes: a limit of 2
    // would then keep only one letter.
    EXPECT_EQ(cut_brief_text("\u00e9\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\n(truncated)");

    BriefPromptInput input = small_input();
    // One character over the limit of 4,000, so the smallest possible excess already brings the
    // marker.
    input.description = std::string(4001, 'd');
    input.events.clear();
    // Of the 45 events the last 40 are shown, so events 0 to 4 go and event 5 is the oldest left.
    // Each body of 700 characters is cut to 600.
    for (int i = 0; i < 45; ++i)
        input.events.push_back({"comment", "bob", "event " + std::to_string(i), std::string(700, 'e'), "t"});
    // Patches of exactly 3000 characters: sixteen reach the 48,000 budget
    // exactly, so the seventeenth is the first left out; a longer patch is
    // cut to 3,500.
    input.files.clear();
    for (int i = 0; i < 18; ++i)
        input.files.push_back({"f" + std::to_string(i), "modified", 1, 1, std::string(3000, 'p')});
    // Has no patch, so it uses no budget and keeps its own wording even after the budget has run
    // out.
    input.files.push_back({"last", "modified", 1, 1, std::nullopt});
    // Snippets of 2000 characters: the ninth location is over the 16,000 budget.
    input.code_context = std::vector<review::CodeContextEntry>{};
    // Each snippet is cut from 2,500 to 2,000 characters. Eight of them use up 16,000, so c8 and
    // c9 are left out.
    for (int i = 0; i < 10; ++i) input.code_context->push_back({"c" + std::to_string(i), 1, 1, std::string(2500, 'c')});
    const std::string user = pr_brief_user_text(input);

    EXPECT_NE(user.find("Description:\n" + std::string(4000, 'd') + "\n(truncated)\n"), std::string::npos);
    // The line break keeps the search from matching "event 40" to "event 44", which are present.
    EXPECT_EQ(user.find("event 4\n"), std::string::npos);
    EXPECT_NE(user.find("event 5\n  " + std::string(600, 'e') + "\n  (truncated)\n"), std::string::npos);
    EXPECT_EQ(count_of(user, "- [t] comment by bob"), 40u);
    // Sixteen patches of 3,000 fill the budget, which leaves out f16 and f17.
    EXPECT_EQ(count_of(user, "(patch omitted: diff budget reached)"), 2u);
    EXPECT_NE(user.find("--- f15 (modified, +1 / -1)\n" + std::string(3000, 'p') + "\n"), std::string::npos);
    EXPECT_NE(user.find("--- f16 (modified, +1 / -1)\n(patch omitted: diff budget reached)"), std::string::npos);
    EXPECT_NE(user.find("--- last (modified, +1 / -1)\n(no text patch available)"), std::string::npos);
    EXPECT_EQ(count_of(user, ": (code omitted: context budget reached)"), 2u);
    EXPECT_NE(user.find("- c8:1: (code omitted: context budget reached)"), std::string::npos);

    // The last patch written may pass the budget by up to 3,500 characters.
    input.files.clear();
    // Sixteen patches of 2,999 make 47,984 characters, 16 short of the budget. The budget is
    // tested before a patch is written, without regard to its length, so "big" still gets its
    // 3,500 and only "after" is refused.
    for (int i = 0; i < 16; ++i)
        input.files.push_back({"g" + std::to_string(i), "modified", 1, 1, std::string(2999, 'q')});
    input.files.push_back({"big", "modified", 1, 1, std::string(9000, 'q')});
    input.files.push_back({"after", "modified", 1, 1, std::string(10, 'q')});
    const std::string over = pr_brief_user_text(input);
    EXPECT_NE(over.find("--- big (modified, +1 / -1)\n" + std::string(3500, 'q') + "\n(truncated)\n"),
              std::string::npos);
    EXPECT_NE(over.find("--- after (modified, +1 / -1)\n(patch omitted: diff budget reached)"), std::string::npos);
}

// A pull request of 3,000 files and 200 comments renders under the caps:
// only 300 file entries are listed, and a Codex prompt fits the client's
// byte cap by shrinking the patches, the code and then the discussion.
TEST(BriefPromptTest, AHugePullRequestStaysUnderTheCaps) {
    BriefPromptInput input = small_input();
    input.description = std::string(5000, 'd');
    input.files.clear();
    for (int i = 0; i < 3000; ++i)
        input.files.push_back({"src/module_" + std::to_string(i) + "/file_with_a_long_name.cpp", "modified", 3, 1,
                               std::string(4000, 'x')});
    input.discussion.clear();
    input.events.clear();
    for (int i = 0; i < 200; ++i) {
        std::string body;
        // The body is 800 characters but 1,600 bytes. The first check below counts characters and
        // the Codex cap counts bytes, so mixing up the two would show.
        for (int j = 0; j < 800; ++j) body += "\u00e9";
        input.discussion.push_back({"issue_comment", "bob", body, "t", std::nullopt, std::nullopt});
        input.events.push_back({"comment", "bob", "c", body, "t"});
    }
    input.code_context = std::vector<review::CodeContextEntry>{};
    for (int i = 0; i < 30; ++i) input.code_context->push_back({"c" + std::to_string(i), 1, 1, std::string(3000, 'c')});

    const std::string full = pr_brief_user_text(input);
    EXPECT_LT(code_point_count(full), 160'000u);
    // The leading line break ties the match to the start of a file entry. The patches contain only
    // the letter x and cannot add to the count.
    EXPECT_EQ(count_of(full, "\n--- src/module_"), kBriefFileEntryLimit);
    EXPECT_NE(full.find("\n\n(2700 more changed files not listed)\n"), std::string::npos);

    const std::string codex = pr_brief_user_text_within(input, kCodexPromptMaxBytes);
    // The cap applies to the finished prompt, so the system text and the schema are wrapped around
    // the user text before it is measured.
    const std::string prompt =
        codex_structured_prompt(pr_brief_system_text(), codex, kBriefSchemaName, pr_brief_schema());
    EXPECT_LE(prompt.size(), kCodexPromptMaxBytes);
    // A lower bound, so that a shrink which throws away far more than necessary fails as well.
    EXPECT_GT(prompt.size(), kCodexPromptMaxBytes / 2);
    // Shrinking keeps the omission lines rather than dropping files.
    EXPECT_EQ(count_of(codex, "\n--- src/module_"), kBriefFileEntryLimit);
    EXPECT_NE(codex.find("(patch omitted: diff budget reached)"), std::string::npos);
    // A small pull request is not shrunk at all.
    EXPECT_EQ(pr_brief_user_text_within(small_input(), kCodexPromptMaxBytes), pr_brief_user_text(small_input()));
}

// Sections that never shrank before (commits, file headers) and texts whose
// bytes are three times their characters: a Codex prompt still fits, every
// section giving way in its turn, by bytes.
TEST(BriefPromptTest, ACodexPromptOverTheCapShrinksSectionsInOrderUntilItFits) {
    auto cjk = [](std::size_t characters) {
        std::string text;
        for (std::size_t i = 0; i < characters; ++i) text += "\u6587";
        return text;
    };
    auto path = [](int index, std::size_t bytes) {
        std::string text = "src/" + std::to_string(index) + "/";
        return text + std::string(bytes - text.size() - 4, 'p') + ".cpp";
    };
    struct Case {
        const char* name;
        BriefPromptInput input;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    std::vector<Case> cases;
    {
        BriefPromptInput input = small_input();
        input.files.clear();
        for (int i = 0; i < 300; ++i) input.files.push_back({path(i, 150), "modified", 3, 1, cjk(1000)});
        input.commits = std::vector<review::MirrorCommit>{};
        for (int i = 0; i < 30; ++i)
            input.commits->push_back(
                {"0123456789abcdef", "Ada", "2026-03-09T08:00:00Z", "Step " + std::to_string(i), cjk(600)});
        input.discussion.clear();
        input.events.clear();
        for (int i = 0; i < 30; ++i) {
            input.discussion.push_back({"issue_comment", "bob", cjk(600), "t", std::nullopt, std::nullopt});
            input.events.push_back({"issue_comment", "bob", "Commented on the pull request", cjk(600), "t"});
        }
        input.code_context = std::vector<review::CodeContextEntry>{};
        for (int i = 0; i < 30; ++i) input.code_context->push_back({"c" + std::to_string(i), 1, 1, cjk(2000)});
        EXPECT_EQ(input.files[0].path.size(), 150u);
        cases.push_back({"300 files of 150-byte paths and 30 commits of 600 CJK characters",
                         std::move(input),
                         {"Description:\nRetries the fetch.\n", "(code left out to fit the size limit)",
                          "oldest first:\n(activity left out to fit the size limit)\n",
                          "Recent discussion, oldest first:\n(comment text left out to fit the size limit)\n",
                          "more commits left out to fit the size limit)", "(patch omitted: diff budget reached)"},
                         {"(no comment text cached locally)", "changed files not listed"}});
    }
    {
        BriefPromptInput input = small_input();
        input.files.clear();
        for (int i = 0; i < 300; ++i) input.files.push_back({path(i, 500), "modified", 3, 1, std::nullopt});
        cases.push_back({"a file list alone over the cap",
                         std::move(input),
                         {"Description:\nRetries the fetch.\n", "more changed files not listed)\n",
                          "(comment text left out to fit the size limit)", "(commits left out to fit the size limit)"},
                         {"(no comment text cached locally)"}});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string user = pr_brief_user_text_within(c.input, kCodexPromptMaxBytes);
        const std::size_t size =
            codex_structured_prompt(pr_brief_system_text(), user, kBriefSchemaName, pr_brief_schema()).size();
        EXPECT_GT(codex_structured_prompt(pr_brief_system_text(), pr_brief_user_text(c.input), kBriefSchemaName,
                                          pr_brief_schema())
                      .size(),
                  kCodexPromptMaxBytes);
        EXPECT_LE(size, kCodexPromptMaxBytes);
        // Cut by the bytes it was over, not halved: little room is left.
        EXPECT_GT(size, kCodexPromptMaxBytes - 3000);
        for (const std::string& part : c.present) EXPECT_NE(user.find(part), std::string::npos) << part;
        for (const std::string& part : c.absent) EXPECT_EQ(user.find(part), std::string::npos) << part;
    }
}

// ---- Facts ----

TEST(BriefFactsTest, EventsSinceTheLastLookCompareInstants) {
    // Builds activity and comments on both sides of the viewer's last action, with different time
    // offsets, so that comparing the time strings would give the wrong answer.
    domain::PullRequestRecord record;
    // The first entry reads 09:30 but is 07:30 in UTC, before the anchor at 09:00. The second
    // reads 10:30 and is 11:30 in UTC, after it.
    record.activity = {
        {"e1", "commit", "alice", "2026-03-09T09:30:00+02:00", "alice pushed", std::nullopt, std::nullopt,
         std::nullopt},  // 07:30Z: before
        {"e2", "commit", "alice", "2026-03-09T10:30:00-01:00", "alice pushed again", std::string("msg"), std::nullopt,
         std::nullopt},  // 11:30Z
        {"e3", "review", "Viewer", "2026-03-09T08:00:00Z", "viewer reviewed", std::nullopt, std::nullopt, std::nullopt},
    };
    // The entry at 08:59:59 falls one second before the anchor and is left out. The two later
    // comments by others are turned into events.
    const std::vector<BriefDiscussionEntry> discussion{
        {"issue_comment", "viewer", "I looked", "2026-03-09T09:00:00.000Z", std::nullopt, std::nullopt},
        {"review_comment", "bob", "Nit", "2026-03-09T12:00:00Z", "src/a.cpp", 4},
        {"issue_comment", "bob", "Old", "2026-03-09T08:59:59Z", std::nullopt, std::nullopt},
        {"review_comment", "carol", "Loose", "2026-03-09T13:00:00Z", std::nullopt, std::nullopt},
    };
    // The anchor is the viewer's comment at 09:00Z, later than the last look.
    const auto events = events_since_last_look(record, discussion, "viewer", std::string("2026-03-09T06:00:00Z"));
    // The stored commit at 11:30 and the comments at 12:00 and 13:00 remain, oldest first,
    // whichever of the two lists they came from.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].title, "alice pushed again");
    EXPECT_EQ(events[0].body, "msg");
    EXPECT_EQ(events[1].type, "review_comment");
    // A review comment with a file names its place. One without a file gets the same title as an
    // ordinary comment.
    EXPECT_EQ(events[1].title, "Commented on src/a.cpp:4");
    EXPECT_EQ(events[2].title, "Commented on the pull request");

    // Without any anchor everything not by the viewer counts.
    EXPECT_EQ(events_since_last_look(record, {}, "nobody", std::nullopt).size(), 3u);
}

// A thread awaits the viewer when the viewer takes part in it and someone else acted last. A later
// review also settles it, even though the thread itself does not change.
TEST(BriefFactsTest, AwaitingYourReplyIsTheBoardsPredicate) {
    domain::PullRequestRecord record;
    record.author_id = "alice";
    domain::ReviewThreadRecord thread;
    thread.id = "t1";
    thread.participant_ids = {"alice", "viewer"};
    thread.last_actor_id = "alice";
    thread.file_path = "a.cpp";
    thread.last_activity_at = "2026-03-09T10:00:00Z";
    record.threads = {thread};
    // The capital letter is deliberate: the login must match the participant "viewer" without
    // regard to case.
    EXPECT_TRUE(brief_threads(record, "Viewer")[0].awaiting_your_reply);
    // A later review by the viewer anywhere answers it, as on the board.
    record.reviews.push_back({"r1", "viewer", "commented", "2026-03-09T10:00:01Z", std::nullopt, std::nullopt});
    EXPECT_FALSE(brief_threads(record, "viewer")[0].awaiting_your_reply);
    EXPECT_EQ(brief_threads(record, "viewer")[0].participants, (std::vector<std::string>{"alice", "viewer"}));
}

// ---- Briefs over a store ----

class PrBriefsTest : public ::testing::Test {
protected:
    PrBriefsTest()
        : database(readmodel::testing::open_fixture_database(temp.path() / "store.sqlite")),
          writer(*database),
          clock(*parse_iso_time("2026-03-12T10:00:00Z")),
          provider(OpenRouterClient(std::make_shared<platform::CurlHttpClient>(), openrouter_options()),
                   CodexClient(
                       [this](const CodexProcessRequest& request) {
                           codex_prompts.push_back(request.arguments.back());
                           CodexProcessResult result;
                           result.code = 0;
                           result.standard_output = Json{{"type", "item.completed"},
                                                         {"item", {{"type", "agent_message"}, {"text", codex_answer}}}}
                                                        .dump() +
                                                    "\n{\"type\":\"turn.completed\"}";
                           return result;
                       },
                       [this] { return temp.path(); }),
                   limiter),
          remote(temp.path() / "github"),
          mirrors(review::ToolRunner(std::make_shared<platform::SystemProcessRunner>(),
                                     (temp.path() / "bin").string() + ":/usr/bin:/bin", app_paths.data_dir / "mirrors"),
                  app_paths, remote.web_base()),
          no_git(review::ToolRunner(std::make_shared<platform::SystemProcessRunner>(), (temp.path() / "empty").string(),
                                    other_paths.data_dir / "mirrors"),
                 other_paths, remote.web_base()) {
        review::testing::write_git_wrapper(temp.path() / "bin", git_log);
        fs::create_directories(temp.path() / "empty");
        store::write_setting(
            *database, store::kAiSettingsKey,
            Json{{"enabled", true}, {"provider", "openrouter"}, {"model", "m/x"}, {"apiKeyConfigured", true}}, clock);
        writer.local_profile_login("viewer");
        readmodel::testing::PullRequestSeed seed;
        seed.repository = kRepository;
        seed.number = 7;
        seed.head_sha = "head1";
        seed.body = "Retries the fetch.";
        id = writer.pull_request(seed);
        writer.board_item(id, std::nullopt, std::nullopt, "2026-03-05T10:00:00Z");
        writer.user_review_request(id, "viewer", "2026-03-04T10:00:00Z", "2026-03-04T10:00:00Z");
        readmodel::testing::ThreadSeed thread;
        thread.id = "t1";
        thread.last_activity_at = "2026-03-09T10:00:00Z";
        thread.participants = {"alice", "viewer"};
        thread.last_actor = "alice";
        thread.file_path = "src/a.cpp";
        thread.line = 2;
        writer.thread(id, thread);
        writer.conversation_comment(id, "c1", "bob", "2026-03-09T11:00:00Z");
    }

    OpenRouterOptions openrouter_options() {
        OpenRouterOptions options;
        options.base_url = fake.base_url();
        return options;
    }

    // Builds the service over the mirrors a test chooses, with or without git. The callbacks
    // capture the fixture and look at its flags on each call, so the service must not outlive the
    // fixture.
    std::unique_ptr<PrBriefs> briefs(const review::Mirrors& with_mirrors) {
        return std::make_unique<PrBriefs>(
            [this]() -> store::Database& { return *database; }, provider,
            [this] {
                if (!ai_on) throw Error(kAiNotEnabledMessage);
                return config;
            },
            [this]() -> std::optional<github::GithubCredentials> {
                // No credentials is an ordinary empty result here, and turning it into an error is
                // left to the service.
                if (!has_credentials) return std::nullopt;
                github::GithubCredentials credentials;
                credentials.token = "ghp_secret";
                credentials.settings.repositories = {kRepository};
                return credentials;
            },
            with_mirrors,
            [this](const github::GithubCredentials&, const review::StoredPullRequest&) -> std::optional<Json> {
                // The count tells whether the changed files came from GitHub or from a mirror.
                ++github_listings;
                return github_files;
            },
            clock);
    }

    // Generates for the seeded pull request and returns the error text, or a marker when there was
    // none.
    std::string failure(PrBriefs& briefs, const std::optional<std::string>& query = std::nullopt) {
        try {
            briefs.generate(id, query);
        } catch (const Error& error) {
            return error.what();
        }
        return "(generated)";
    }

    // Message 0 is the system text and message 1 the user text. An index beyond the recorded
    // requests throws and does not read past the end.
    std::string sent_user_text(size_t index = 0) {
        return Json::parse(fake.requests().at(index).body)["messages"][1]["content"].get<std::string>();
    }

    // Reads the column directly and not through the service, so a comparison also notices a
    // changed row that would still read as a valid brief.
    std::optional<std::string> stored_content() {
        auto rows =
            database->select("select content_json from ai_summaries where pull_request_id = $1", Json::array({id}));
        if (rows.empty()) return std::nullopt;
        return rows.front()["content_json"].get<std::string>();
    }

    // Must stay the first member: later ones take their paths from it when they are initialised,
    // and it is destroyed after them.
    quorvane::testing::TempDir temp;
    fs::path git_log = temp.path() / "git.log";
    FakeOpenRouter fake;
    std::shared_ptr<store::Database> database;
    readmodel::testing::FixtureWriter writer;
    ManualClock clock;
    ModelCallLimiter limiter;
    std::vector<std::string> codex_prompts;
    std::string codex_answer = good_answer().dump();
    AiProvider provider;
    review::testing::GitRemote remote;
    // The paths are declared before the mirrors because the constructor passes them on. Separate
    // roots keep the mirrors with git and those without from sharing files.
    platform::AppPaths app_paths = platform::AppPaths::under_root(temp.path() / "app");
    platform::AppPaths other_paths = platform::AppPaths::under_root(temp.path() / "app2");
    review::Mirrors mirrors;
    review::Mirrors no_git;
    std::string id;
    bool ai_on = true;
    bool has_credentials = true;
    AiCallConfig config{"openrouter", "m/x", "sk-test"};
    // Atomic because generations may run on threads of their own and each can reach the listing
    // callback.
    std::atomic<int> github_listings = 0;
    Json github_files = Json::array({Json{{"path", "src/a.cpp"},
                                          {"status", "modified"},
                                          {"additions", 1},
                                          {"deletions", 1},
                                          {"patch", "@@ -1 +1 @@\n-a\n+b"}}});
};

TEST_F(PrBriefsTest, CacheKeyHashesTheSevenLines) {
    // Seven values joined by line breaks: kind, prompt version, model, head commit, GitHub update
    // time, last look and viewer. Changing the order, or raising the prompt version, gives a new
    // key and makes stored briefs stale.
    const std::string expected =
        hex_sha256("pr-brief\nprompt-v8\nm/x\nhead1\n2026-03-10T10:00:00Z\n2026-03-05T10:00:00Z\nviewer");
    EXPECT_EQ(pr_brief_cache_key(*database, id, "m/x"), expected);
    EXPECT_NE(pr_brief_cache_key(*database, id, "m/y"), expected);
    writer.local_profile_login("someone-else");
    EXPECT_NE(pr_brief_cache_key(*database, id, "m/x"), expected);
    // An unknown pull request leaves three lines blank but keeps their places, so the viewer
    // remains the seventh line.
    EXPECT_EQ(pr_brief_cache_key(*database, "github:none", "m"),
              hex_sha256("pr-brief\nprompt-v8\nm\n\n\n\nsomeone-else"));
}

// Follows one brief through its life: none stored, generated from GitHub's file list, read back as
// fresh, and then stale after each kind of change that the cache key covers.
TEST_F(PrBriefsTest, GenerateWithoutGitThenGetUntilItGoesStale) {
    // A head git would accept, so only the missing git stops the mirror.
    database->execute("update pull_requests set latest_commit_sha = $1", Json::array({std::string(40, 'a')}));
    auto service = briefs(no_git);
    // Before the first generation there is nothing to read, which is an empty result and not an
    // error.
    EXPECT_FALSE(service->get(id, std::nullopt));

    // The second note names a file that has no thread, so of the two notes only the first may be
    // stored.
    fake.push_answer(FakeOpenRouterAnswer::completion(
        good_answer(Json::array({Json{{"file", "src/a.cpp:2"}, {"note", "Still open."}},
                                 Json{{"file", "src/zzz.cpp:1"}, {"note", "Made up."}}}))
            .dump()));
    const PrBriefResult result = service->generate(id, std::nullopt);
    EXPECT_FALSE(result.is_stale);
    EXPECT_EQ(result.model, "m/x");
    EXPECT_EQ(result.generated_at, "2026-03-12T10:00:00.000Z");
    ASSERT_EQ(result.content.threads.size(), 1u);
    // Without git the changed files have to come from the GitHub listing, and one listing is
    // enough.
    EXPECT_EQ(github_listings.load(), 1);

    ASSERT_EQ(fake.requests().size(), 1u);
    const Json body = Json::parse(fake.requests()[0].body);
    EXPECT_EQ(body["response_format"]["json_schema"]["name"], "pr_brief");
    EXPECT_EQ(body["response_format"]["json_schema"]["schema"], pr_brief_schema());
    const std::string system = body["messages"][0]["content"].get<std::string>();
    // The notice about untrusted content follows the brief's own system text after a blank line,
    // so it reaches the model with each such request.
    EXPECT_EQ(system, pr_brief_system_text() + "\n\n" + kUntrustedContentNotice);
    const std::string user = sent_user_text();
    // No git: GitHub's list, no commits and no code sections.
    EXPECT_EQ(user.find("Commits (oldest first):"), std::string::npos);
    EXPECT_EQ(user.find("Current code at review-thread locations"), std::string::npos);
    EXPECT_NE(user.find("--- src/a.cpp (modified, +1 / -1)\n@@ -1 +1 @@"), std::string::npos);
    EXPECT_NE(user.find("- src/a.cpp:2 \u2014 unresolved, awaiting your reply, participants: alice, viewer, last "
                        "reply by alice"),
              std::string::npos);
    EXPECT_NE(user.find("- [2026-03-09T11:00:00Z] issue_comment by bob: Commented on the pull request\n  Thanks!"),
              std::string::npos);
    EXPECT_NE(user.find("Waiting on: you for "), std::string::npos);

    auto got = service->get(id, std::nullopt);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->content, result.content);
    EXPECT_FALSE(got->is_stale);

    struct Change {
        const char* name;
        std::function<void()> apply;
    };
    // Each entry changes one input of the cache key. They are applied one after another and never
    // undone, so the order of the list carries over.
    const std::vector<Change> changes{
        {"new commit", [&] { database->execute("update pull_requests set latest_commit_sha = 'head2'"); }},
        {"GitHub update",
         [&] { database->execute("update pull_requests set github_updated_at = '2026-03-11T00:00:00Z'"); }},
        {"model switch",
         [&] {
             store::write_setting(*database, store::kAiSettingsKey,
                                  Json{{"enabled", true}, {"provider", "openrouter"}, {"model", "m/other"}}, clock);
         }},
        {"another viewer", [&] { writer.local_profile_login("newname"); }},
        {"a new look", [&] { database->execute("update board_items set last_seen_at = '2026-03-11T00:00:00Z'"); }},
    };
    for (const auto& change : changes) {
        // Gives the row the key for the present state, which includes the changes made so far. The
        // brief is fresh again, and only the next change can explain its becoming stale. The model
        // is read from the settings because one of the changes replaces it.
        database->execute("update ai_summaries set cache_key = $1",
                          Json::array({pr_brief_cache_key(*database, id, read_ai_settings(*database).model)}));
        ASSERT_FALSE(service->get(id, std::nullopt)->is_stale) << change.name;
        change.apply();
        auto stale = service->get(id, std::nullopt);
        ASSERT_TRUE(stale) << change.name;
        EXPECT_TRUE(stale->is_stale) << change.name;
        // A stale brief is still returned in full with a flag, so the reader has something to show
        // until a new one is made.
        EXPECT_EQ(stale->content, result.content) << change.name;
    }

    // A thread that is gone takes its note with it on the next read.
    database->execute("delete from review_threads");
    // Notes are checked against the present threads on each read, so this needs no new generation.
    // The request count below confirms that none took place.
    EXPECT_TRUE(service->get(id, std::nullopt)->content.threads.empty());
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(PrBriefsTest, AMirrorAddsCodeAndCommitsAndItsOwnDiff) {
    // Builds a real repository with a main branch and a feature branch that edits one file and
    // removes another. The mirror then has a diff, a commit and file contents of its own to offer.
    remote.create(kRepository);
    remote.write(kRepository, "src/a.cpp", "one\ntwo\nthree\n");
    remote.write(kRepository, "gone.cpp", "bye\n");
    remote.commit(kRepository, "Base");
    remote.push_branch(kRepository, "main");
    remote.checkout(kRepository, "feature", true);
    remote.write(kRepository, "src/a.cpp", "one\nTWO\nthree\n");
    // The removal goes through git so that it is staged for the commit that follows.
    review::testing::sh("git rm -q gone.cpp", remote.work(kRepository));
    const std::string head = remote.commit(kRepository, "Fix two\n\nBecause it was wrong.");
    // The number has to match the seeded pull request, since that is what the mirror is asked for.
    remote.push_pull(kRepository, 7);
    // Replaces the made-up head with the real commit and names the base branch, so that the store
    // and the repository agree.
    database->execute("update pull_requests set latest_commit_sha = $1, base_ref = 'main'", Json::array({head}));
    readmodel::testing::ThreadSeed thread;
    thread.id = "t2";
    thread.last_activity_at = "2026-03-08T10:00:00Z";
    thread.participants = {"alice"};
    // This thread points at the file removed on the feature branch, which brings out the line
    // about a file that no longer exists.
    thread.file_path = "gone.cpp";
    thread.line = 1;
    writer.thread(id, thread);

    auto service = briefs(mirrors);
    fake.push_answer(FakeOpenRouterAnswer::completion(good_answer().dump()));
    service->generate(id, std::nullopt);
    // With a working mirror the diff is computed locally and GitHub is not asked for the file
    // list.
    EXPECT_EQ(github_listings.load(), 0);
    const std::string user = sent_user_text();
    EXPECT_NE(user.find("Current code at review-thread locations (head commit):\n- src/a.cpp:2:\n```\n  1  one\n> 2  "
                        "TWO\n  3  three\n```\n- gone.cpp:1: file no longer exists at the head commit.\n"),
              std::string::npos);
    // The commit is shown by the first seven characters of its hash. The time is matched only as
    // far as the seconds.
    EXPECT_NE(user.find("Commits (oldest first):\n- " + head.substr(0, 7) + " 2026-03-01T10:00:00"), std::string::npos);
    EXPECT_NE(user.find(" by Ada Author: Fix two\n  Because it was wrong."), std::string::npos);
    EXPECT_NE(user.find("--- src/a.cpp (modified, +1 / -1)"), std::string::npos);
    // The removed file had a single line, hence no additions and one deletion.
    EXPECT_NE(user.find("--- gone.cpp (removed, +0 / -1)"), std::string::npos);
}

// Stores one good brief and then makes generation fail in different ways. Each failure must give
// its own message and leave the stored row exactly as it was.
TEST_F(PrBriefsTest, FailuresLeaveTheStoredBriefAlone) {
    auto service = briefs(no_git);
    fake.push_answer(FakeOpenRouterAnswer::completion(good_answer().dump()));
    service->generate(id, std::nullopt);
    const std::optional<std::string> before = stored_content();
    ASSERT_TRUE(before);

    // A case sets up one failure, undoes it afterwards, and says whether the request should get as
    // far as the model.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> undo;
        const char* message;
        bool reaches_model;
    };
    const std::vector<Case> cases{
        {"AI off", [&] { ai_on = false; }, [&] { ai_on = true; }, kAiNotEnabledMessage, false},
        {"outside the filter", [] {}, [] {}, "Pull request not found.", false},
        {"no credentials", [&] { has_credentials = false; }, [&] { has_credentials = true; }, kBriefNeedsGithubMessage,
         false},
        {"no changed files", [&] { github_files = Json::array(); },
         [&] {
             // Puts back a shorter list than the original. One entry is enough for the later cases
             // to get past the check for changed files.
             github_files = Json::array({Json{{"path", "a"}, {"status", "added"}}});
         },
         kBriefNoFilesMessage, false},
        {"provider failure", [&] { fake.push_answer(FakeOpenRouterAnswer::error(500, "Upstream exploded")); }, [] {},
         "Upstream exploded", true},
        {"not JSON", [&] { fake.push_answer(FakeOpenRouterAnswer::completion("this is prose")); }, [] {},
         kOpenRouterInvalidJsonMessage, true},
        {"wrong types",
         [&] {
             fake.push_answer(FakeOpenRouterAnswer::completion(Json{{"yourMove", Json::array()}}.dump()));
         },
         [] {}, kBriefMissingMoveMessage, true},
        {"no overview",
         [&] {
             fake.push_answer(FakeOpenRouterAnswer::completion(Json{{"yourMove", "Go."}}.dump()));
         },
         [] {}, kBriefMissingOverviewMessage, true},
        {"five megabytes",
         [&] {
             // The size is not what gets this answer refused. It is valid JSON of more than five
             // megabytes without a move, so it must be read and parsed in full before the ordinary
             // message appears.
             Json huge = good_answer();
             huge["yourMove"] = Json(nullptr);
             huge["padding"] = std::string(5 * 1024 * 1024, 'z');
             fake.push_answer(FakeOpenRouterAnswer::completion(huge.dump()));
         },
         [] {}, kBriefMissingMoveMessage, true},
    };
    for (const auto& c : cases) {
        // Taken before each case, so the check further down measures that case alone.
        const size_t requests = fake.requests().size();
        c.arrange();
        const std::optional<std::string> query =
            std::string(c.name) == "outside the filter" ? std::optional<std::string>("is:pr label:x") : std::nullopt;
        const std::string message = failure(*service, query);
        c.undo();
        // The provider's text comes wrapped in a longer message, so only a part of it is compared
        // here.
        if (std::string(c.name) == "provider failure")
            EXPECT_NE(message.find("Upstream exploded"), std::string::npos) << message;
        else
            EXPECT_EQ(message, c.message) << c.name;
        // The first four cases must fail before a model call is spent, and the others use exactly
        // one.
        EXPECT_EQ(fake.requests().size(), requests + (c.reaches_model ? 1 : 0)) << c.name;
        EXPECT_EQ(stored_content(), before) << c.name;
    }
}

TEST_F(PrBriefsTest, ACorruptedRowReadsAsNoBrief) {
    auto service = briefs(no_git);
    // Broken JSON, a list in place of an object, an answer without an overview, and one with an
    // empty move. Reading applies the same demands as storing, so none of them may come back as a
    // brief.
    const std::vector<std::string> contents{"{not json", "[]", R"({"yourMove":"x"})", R"({"yourMove":""})"};
    for (const auto& content : contents) {
        // There is one row for each pull request and kind, so each round overwrites the content of
        // the one before.
        database->execute(
            "insert into ai_summaries (pull_request_id, kind, cache_key, model, content_json, generated_at) values "
            "($1, 'pr-brief', 'k', 'm/x', $2, 't') on conflict (pull_request_id, kind) do update set content_json = "
            "excluded.content_json",
            Json::array({id, content}));
        EXPECT_FALSE(service->get(id, std::nullopt)) << content;
    }
    // Scope first: outside the filter is "not found", not null.
    EXPECT_THROW(service->get(id, std::string("label:none")), Error);
}

// Reading must work from the store alone. This service has a working git and a reachable provider,
// so an accidental use of either would leave a trace.
TEST_F(PrBriefsTest, GettingNeverRunsTheProviderOrGit) {
    auto service = briefs(mirrors);
    // The key "old" cannot equal a computed hash, so the row is readable but stale. Even then a
    // read must not start a new generation.
    database->execute(
        "insert into ai_summaries (pull_request_id, kind, cache_key, model, content_json, generated_at) values "
        "($1, 'pr-brief', 'old', 'm/x', $2, '2026-03-01T00:00:00Z')",
        Json::array({id, good_answer().dump()}));
    auto got = service->get(id, std::nullopt);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->is_stale);
    EXPECT_TRUE(fake.requests().empty());
    // The git wrapper creates this file when it runs, so its absence shows that git was not
    // started.
    EXPECT_FALSE(fs::exists(git_log));
    EXPECT_EQ(github_listings.load(), 0);
}

// Two callers that ask for the same pull request at once must share one model call and receive the
// same brief. The held answer keeps the first generation open for as long as the test needs.
TEST_F(PrBriefsTest, TwoGenerationsOfOnePullRequestShareOneModelCall) {
    auto service = briefs(no_git);
    FakeOpenRouterAnswer held = FakeOpenRouterAnswer::completion(good_answer().dump());
    held.hold = true;
    fake.push_answer(held);
    // A second call, if one were made, would get this error and so could not pass unnoticed.
    fake.set_default_answer(FakeOpenRouterAnswer::error(500, "A second call was made"));
    std::optional<PrBriefResult> first, second;
    std::thread one([&] { first = service->generate(id, std::nullopt); });
    // Waits until the first request has reached the server. Without this the second thread might
    // be the one that starts the generation.
    fake.wait_for_held(1);
    // A caller asking from a scope that does not hold the pull request is
    // refused rather than handed the running generation's result.
    EXPECT_EQ(failure(*service, std::string("label:elsewhere")), "Pull request not found.");
    // The wait after this line lasts until the second caller is counted as joined. Releasing the
    // answer earlier could let the first generation finish, and the second caller would then start
    // one of its own.
    std::thread two([&] { second = service->generate(id, std::nullopt); });
    while (service->joiners(id) < 1) std::this_thread::yield();
    fake.release_holds();
    one.join();
    two.join();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->content, second->content);
    // Counted after both threads have ended, so a late second call would be included.
    EXPECT_EQ(fake.requests().size(), 1u);
    // Once finished, a later request is a new generation.
    EXPECT_NE(failure(*service).find("A second call was made"), std::string::npos);
    // The result is shared only while a generation is running. The later request went to the model
    // and met the error set as the default answer.
    EXPECT_EQ(fake.requests().size(), 2u);
}

// Sends a very large pull request down the Codex path, where the prompt travels as one
// command-line argument and must stay below a byte limit.
TEST_F(PrBriefsTest, CodexGetsAPromptUnderItsCap) {
    auto service = briefs(no_git);
    // Changed after the service was built, which works because the configuration is fetched anew
    // for each generation.
    config = AiCallConfig{"codex", "gpt-x", std::nullopt};
    Json files = Json::array();
    // With 3,000 files the listing passes the limit of 300 entries, which leaves 2,700 unlisted.
    // Each patch is also longer than the 3,500 characters kept of one.
    for (int i = 0; i < 3000; ++i)
        files.push_back(Json{{"path", "dir/file" + std::to_string(i) + ".cpp"},
                             {"status", "modified"},
                             {"additions", 1},
                             {"deletions", 1},
                             {"patch", std::string(3600, 'x')}});
    github_files = files;
    service->generate(id, std::nullopt);
    ASSERT_EQ(codex_prompts.size(), 1u);
    // Measured on the argument the process received, so it includes the system text, the notice
    // and the schema.
    EXPECT_LE(codex_prompts[0].size(), kCodexPromptMaxBytes);
    EXPECT_NE(codex_prompts[0].find("(2700 more changed files not listed)"), std::string::npos);
    EXPECT_NE(codex_prompts[0].find(kUntrustedContentNotice), std::string::npos);
    EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace quorvane::ai
