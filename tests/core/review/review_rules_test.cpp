/*
 * Pins the rules a code review follows from prompt to stored result. The validation tests feed a
 * model's answer and the changed files to validate_review and compare the normalised content. The
 * run tests read stored rows back and decide whether a run is stale or unreadable, with
 * diff_fingerprint telling whether the diff moved. The prompt tests check the exact text, then how
 * budgets shrink until the prompt fits a byte cap. The settings test covers defaults first and
 * then a real database, where its steps build on each other's saved state. Small builders at the
 * top make valid inputs, so that a case can spoil one thing at a time.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/ai/codex.hpp"
#include "core/review/review_prompt.hpp"
#include "core/review/review_run.hpp"
#include "core/review/review_settings.hpp"
#include "core/review/review_validation.hpp"
#include "core/store/settings.hpp"
#include "core/util/error.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"
#include "tests/core/readmodel/store_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::review {
namespace {

// Returns the message of a thrown Error, or an empty string when the action finishes. Comparing
// the result with an expected message therefore also fails when nothing was thrown. An exception
// of another type is not caught here and fails the test through gtest.
std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& failure) {
        return failure.what();
    }
    return "";
}

// Additions and deletions are fixed at 1 whatever the patch holds, which is why the prompt tests
// expect "+1 / -1" in each file heading. A patch of nullopt means that there is no text patch,
// which is not the same as an empty one: the fingerprint test relies on the difference.
ChangedFile file(std::string path, std::optional<std::string> patch, std::string status = "modified") {
    ChangedFile changed;
    changed.path = std::move(path);
    changed.status = std::move(status);
    changed.additions = 1;
    changed.deletions = 1;
    changed.patch = std::move(patch);
    return changed;
}

// Old lines 10-13, new lines 10-13: 11 removed, 11 and 12 added, 10/13 context.
const char* kPatch =
    "@@ -10,3 +10,4 @@\n ten\n-eleven\n+ELEVEN\n+eleven and a half\n twelve\n\\ No newline at end of file";

// One file with a patch and one without, because locations follow two rules: with a patch a line
// must be a changed one, without a patch there is nothing to check the line against.
const std::vector<ChangedFile> kFiles = {file("src/app.cpp", kPatch), file("assets/logo.png", std::nullopt)};

// Wraps one finding in a verdict that is valid by itself, so that what a test sees can be put down
// to the finding.
Json answer_with(Json finding) {
    return Json{{"overallCorrectness", "correct"},
                {"overallExplanation", "Looks fine."},
                {"overallConfidence", 0.8},
                {"findings", Json::array({std::move(finding)})}};
}

// The other members are all acceptable values, so the location is the one part that validation may
// alter.
Json finding_at(Json location) {
    return Json{{"title", "Title"},  {"body", "Body"},    {"priority", "high"},
                {"confidence", 0.9}, {"category", "bug"}, {"location", std::move(location)}};
}

// Builds both the locations sent in and the ones expected back. A null end leaves lineEnd out
// altogether, which is how the table expresses a missing lineEnd. The line numbers are Json so
// that fractions, text and huge values can be passed too.
Json at(std::string path, Json start, Json end, std::string side = "new") {
    Json location = {{"filePath", std::move(path)}, {"lineStart", std::move(start)}};
    if (!end.is_null()) location["lineEnd"] = std::move(end);
    location["side"] = std::move(side);
    return location;
}

TEST(ReviewValidation, ChangedLinesComeFromTheHunks) {
    EXPECT_EQ(changed_lines(kPatch, DiffSide::New), (std::set<long long>{11, 12}));
    EXPECT_EQ(changed_lines(kPatch, DiffSide::Old), (std::set<long long>{11}));
    // Two hunks; an empty line inside a hunk is a context line.
    const char* two = "@@ -1,3 +1,3 @@\n a\n\n-b\n+B\n@@ -40 +40 @@\n-x\n+y";
    // The first hunk counts "a" as 1, the empty line as 2 and the change as 3; skipping the empty
    // line would give 2. The second header has no lengths and still starts its count at 40.
    EXPECT_EQ(changed_lines(two, DiffSide::New), (std::set<long long>{3, 40}));
    EXPECT_EQ(changed_lines(two, DiffSide::Old), (std::set<long long>{3, 40}));
    // Without a hunk header a "+" line has no number, so the answer is an empty set and not an
    // error.
    EXPECT_TRUE(changed_lines("not a patch\n+1", DiffSide::New).empty());
}

// Runs single locations through validate_review. A location that cannot be pinned becomes null,
// while a poor lineEnd is repaired to the start line.
TEST(ReviewValidation, LocationsPinOnlyToChangedLinesOfReviewedFiles) {
    struct Case {
        const char* name;
        Json location;
        Json expected;  // null: no location
    };
    // This is 2^53 - 1. Up to here each whole number has a double of its own, so a line number
    // sent as a double can be turned into an integer without loss. The value itself is accepted
    // and 1e300 is not.
    const double big = 9007199254740991.0;
    const Case cases[] = {
        {"added line", at("src/app.cpp", 11, 12), at("src/app.cpp", 11, 12)},
        {"context line", at("src/app.cpp", 10, 10), nullptr},
        {"removed line on the old side", at("src/app.cpp", 11, nullptr, "old"), at("src/app.cpp", 11, 11, "old")},
        {"added line asked on the old side", at("src/app.cpp", 12, nullptr, "old"), nullptr},
        {"lineEnd below lineStart", at("src/app.cpp", 12, 3), at("src/app.cpp", 12, 12)},
        {"lineEnd missing", at("src/app.cpp", 12, nullptr), at("src/app.cpp", 12, 12)},
        {"lineEnd zero", at("src/app.cpp", 11, 0), at("src/app.cpp", 11, 11)},
        {"fractions are floored", at("src/app.cpp", 11.9, 12.2), at("src/app.cpp", 11, 12)},
        {"unknown side reads new", at("src/app.cpp", 11, 11, "both"), at("src/app.cpp", 11, 11)},
        {"patch-less file accepts any line", at("assets/logo.png", 5000, 5001), at("assets/logo.png", 5000, 5001)},
        {"file outside the diff", at("src/other.cpp", 11, 11), nullptr},
        {"path is trimmed", at("  src/app.cpp ", 11, 11), at("src/app.cpp", 11, 11)},
        {"line zero", at("assets/logo.png", 0, 1), nullptr},
        {"line as text", at("assets/logo.png", "5", 5), nullptr},
        {"largest exact integer", at("assets/logo.png", big, big),
         at("assets/logo.png", 9007199254740991LL, 9007199254740991LL)},
        {"beyond exact integers", at("assets/logo.png", 1e300, nullptr), nullptr},
        {"lineEnd beyond exact integers", at("assets/logo.png", 3, 1e300), at("assets/logo.png", 3, 3)},
        {"not an object", Json("src/app.cpp:11"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json content = validate_review(answer_with(finding_at(c.location)), kFiles);
        // A bad location costs the finding its place and not its existence. The size is asserted
        // first because indexing a non-const Json array past its end would add nulls instead of
        // failing.
        ASSERT_EQ(content["findings"].size(), 1u);
        EXPECT_EQ(content["findings"][0]["location"], c.expected);
    }
}

// Shows the three ways a flawed finding is handled: values out of range are clamped, unknown or
// absent values get a default, and a finding without usable text is dropped.
TEST(ReviewValidation, FindingsAndVerdictAreNormalised) {
    Json findings = Json::array();
    // Title and body are trimmed, "critical" is not a known priority and becomes "medium",
    // confidence 1.7 is clamped to 1.0, and the category "style" becomes "other".
    findings.push_back({{"title", " Kept "},
                        {"body", " Body "},
                        {"priority", "critical"},
                        {"confidence", 1.7},
                        {"category", "style"},
                        {"location", nullptr}});
    // An absent confidence becomes 0.5, the middle of the range, and the absent location becomes
    // an explicit null.
    findings.push_back({{"title", "No confidence"}, {"body", "b"}, {"priority", "low"}, {"category", "security"}});
    // This entry and the two after it are left out: a title that is blank after trimming, a body
    // that is a number, and an entry that is no object. The findings around them are unaffected.
    findings.push_back({{"title", "  "}, {"body", "dropped: empty title"}});
    findings.push_back({{"title", "dropped: body not text"}, {"body", 3}});
    findings.push_back("not an object");
    // The verdict word is matched by case, so "INCORRECT" counts as unknown and reads as
    // "correct". The confidence of -2 is clamped to 0.0.
    Json answer = {{"overallCorrectness", "INCORRECT"},
                   {"overallExplanation", "  Summary  "},
                   {"overallConfidence", -2},
                   {"findings", findings}};
    Json content = validate_review(answer, kFiles);
    EXPECT_EQ(content, Json::parse(R"({"overallCorrectness":"correct","overallExplanation":"Summary",
        "overallConfidence":0.0,"findings":[
        {"title":"Kept","body":"Body","priority":"medium","confidence":1.0,"category":"other","location":null},
        {"title":"No confidence","body":"b","priority":"low","confidence":0.5,"category":"security",
         "location":null}]})"));
    // The same answer with the exact lowercase word keeps its verdict, and with the confidence
    // removed it falls back to 0.5 as a finding does.
    answer["overallCorrectness"] = "incorrect";
    answer.erase("overallConfidence");
    content = validate_review(answer, kFiles);
    EXPECT_EQ(content["overallCorrectness"], "incorrect");
    EXPECT_EQ(content["overallConfidence"], 0.5);
}

// Of 250 findings the first 200 are kept, F0 to F199, without sorting by priority or confidence.
// The findings carry just a title and a body, which is enough to be kept.
TEST(ReviewValidation, AtMostTwoHundredFindingsInTheModelsOrder) {
    Json findings = Json::array();
    for (int i = 0; i < 250; ++i) findings.push_back({{"title", "F" + std::to_string(i)}, {"body", "b"}});
    Json content = validate_review({{"overallExplanation", "S"}, {"findings", findings}}, kFiles);
    ASSERT_EQ(content["findings"].size(), 200u);
    EXPECT_EQ(content["findings"][0]["title"], "F0");
    EXPECT_EQ(content["findings"][199]["title"], "F199");
}

// The summary is the one part of an answer with no default: a null answer, an empty object, a
// blank text, a number and a list all fail with the same message. The second half covers the texts
// to be hidden.
TEST(ReviewValidation, AMissingSummaryFailsAndSecretsAreRedacted) {
    for (const Json& answer : {Json(), Json::object(), Json{{"overallExplanation", "   "}},
                               Json{{"overallExplanation", 5}}, Json::array()}) {
        SCOPED_TRACE(answer.dump());
        EXPECT_EQ(error_of([&] { validate_review(answer, kFiles); }), kMissingReviewSummaryMessage);
    }
    // The first text stands in the summary and twice in the body, the second in the title, so the
    // test covers three fields and a repeated occurrence.
    Json answer = {
        {"overallExplanation", "Token ghp_secret123 seen"},
        {"findings", Json::array({{{"title", "key sk-or-abc"}, {"body", "ghp_secret123 twice ghp_secret123"}}})}};
    Json content = validate_review(answer, kFiles, {"ghp_secret123", "sk-or-abc", ""});
    EXPECT_EQ(content["overallExplanation"], "Token [redacted] seen");
    EXPECT_EQ(content["findings"][0]["title"], "key [redacted]");
    EXPECT_EQ(content["findings"][0]["body"], "[redacted] twice [redacted]");
}

const char* kStoredContent =
    R"({"overallCorrectness":"correct","overallExplanation":"Fine.","overallConfidence":0.5,"findings":[]})";

// Builds a row as the store returns it, with the content as JSON text. Version and fingerprint are
// Json so that a test can pass null for a column without a value. The effort is null here and
// comes out of review_run_from_row as an empty string.
Json stored_row(Json version, std::string head, Json fingerprint, std::string content = kStoredContent) {
    Json row = {{"reviewer", "codex"},
                {"model", "gpt-5.5"},
                {"effort", nullptr},
                {"head_sha", std::move(head)},
                {"diff_fingerprint", std::move(fingerprint)},
                {"prompt_version", std::move(version)},
                {"content_json", std::move(content)},
                {"generated_at", "2026-03-01T10:00:00.000Z"}};
    return row;
}

// The checks have an order. The prompt version comes first, then the head commit, and the
// fingerprint counts only when the head is known and has moved.
TEST(ReviewRun, StalenessByContractHeadAndFingerprint) {
    struct Case {
        const char* name;
        Json version;
        std::optional<std::string> head;
        Json stored_fingerprint;
        std::optional<std::string> current_fingerprint;
        // The expected staleReason; null means that the run is current, and isStale must agree
        // with it.
        Json expected;
    };
    // Version 7 is stale even with the same head and fingerprint, and a null version is read as 1,
    // so it is stale as well. With version 8 and head "h1" on both sides, the differing
    // fingerprints "f1" and "f2" do not matter. With head "h2" two equal fingerprints keep the run
    // current, but a fingerprint missing on either side proves nothing and gives "code_changed".
    const Case cases[] = {
        {"version 7", 7, "h1", "f1", "f1", "review_contract_changed"},
        {"no version reads 1", nullptr, "h1", "f1", "f1", "review_contract_changed"},
        {"same head", 8, "h1", "f1", "f2", nullptr},
        {"no current head", 8, std::nullopt, "f1", "f2", nullptr},
        {"moved head, equal fingerprint", 8, "h2", "f1", "f1", nullptr},
        {"moved head, other fingerprint", 8, "h2", "f1", "f2", "code_changed"},
        {"moved head, unknown current fingerprint", 8, "h2", "f1", std::nullopt, "code_changed"},
        {"moved head, no stored fingerprint", 8, "h2", nullptr, "f1", "code_changed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run =
            review_run_from_row(stored_row(c.version, "h1", c.stored_fingerprint), c.head, c.current_fingerprint);
        // The optional has to hold a run before it is dereferenced below.
        ASSERT_TRUE(run);
        EXPECT_EQ((*run)["staleReason"], c.expected);
        EXPECT_EQ((*run)["isStale"], !c.expected.is_null());
    }
    // Compares the dumped text and not the parsed value, so the order of the members and the empty
    // string for a null effort are fixed as well.
    auto run = review_run_from_row(stored_row(8, "h1", "f1"), "h1", std::nullopt);
    EXPECT_EQ(run->dump(), R"({"reviewer":"codex","model":"gpt-5.5","effort":"","headSha":"h1","promptVersion":8,)"
                           R"("generatedAt":"2026-03-01T10:00:00.000Z","content":{"overallCorrectness":"correct",)"
                           R"("overallExplanation":"Fine.","overallConfidence":0.5,"findings":[]},)"
                           R"("staleReason":null,"isStale":false})");
    // Content that cannot be parsed gives an empty optional, not an exception, so a caller can
    // pass over the row.
    Json unreadable = stored_row(8, "h1", "f1");
    unreadable["content_json"] = "{not json";
    EXPECT_FALSE(review_run_from_row(unreadable, "h1", std::nullopt));
}

// Stored content is checked strictly and not repaired. A category of "style", which
// validate_review would turn into "other", makes the whole stored run unreadable here.
TEST(ReviewRun, AStoredRunOfAnotherShapeIsSkipped) {
    const Json finding = finding_at(Json{{"filePath", "a.txt"}, {"lineStart", 2}, {"lineEnd", 3}, {"side", "old"}});
    // Starts from valid content, applies one change and returns the text, so that a refused case
    // can be traced to that change.
    auto content_with = [&](const std::function<void(Json&)>& change) {
        Json content = {{"overallCorrectness", "incorrect"},
                        {"overallExplanation", "Broken."},
                        {"overallConfidence", 0.9},
                        {"findings", Json::array({finding})}};
        change(content);
        return content.dump();
    };
    struct Case {
        const char* name;
        std::string content;
        bool kept;
    };
    // Extra members do no harm, but the known ones must be there with the right type. A location
    // may be null, yet leaving the member out is refused, and so is a lineStart given as the text
    // "2".
    const Case cases[] = {
        {"the current shape", content_with([](Json&) {}), true},
        {"members the screen does not know", content_with([](Json& c) { c["extra"] = 1; }), true},
        {"a finding without a place", content_with([](Json& c) { c["findings"][0]["location"] = nullptr; }), true},
        {"an empty object", "{}", false},
        {"null", "null", false},
        {"a list", "[]", false},
        {"an older form", R"({"summary":"Fine.","comments":[]})", false},
        {"another verdict word", content_with([](Json& c) { c["overallCorrectness"] = "wrong"; }), false},
        {"a confidence as text", content_with([](Json& c) { c["overallConfidence"] = "high"; }), false},
        {"no findings", content_with([](Json& c) { c.erase("findings"); }), false},
        {"a finding without a location member", content_with([](Json& c) { c["findings"][0].erase("location"); }),
         false},
        {"a finding of another category", content_with([](Json& c) { c["findings"][0]["category"] = "style"; }), false},
        {"a location without a side", content_with([](Json& c) { c["findings"][0]["location"].erase("side"); }), false},
        {"a line as text", content_with([](Json& c) { c["findings"][0]["location"]["lineStart"] = "2"; }), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = review_run_from_row(stored_row(8, "h1", "f1", c.content), "h1", std::nullopt);
        EXPECT_EQ(run.has_value(), c.kept);
        // A run that is kept returns its content whole. In the case with the "extra" member this
        // means the unknown member survives the reading.
        if (run) {
            EXPECT_EQ((*run)["content"], Json::parse(c.content));
        }
    }
}

// The fingerprint has to depend on the changes and not on the order in which the files are listed,
// since staleness is decided by comparing two of them.
TEST(ReviewRun, FingerprintSortsByBytesAndCoversEveryMember) {
    std::vector<ChangedFile> files = {file("b.txt", "@@ -1 +1 @@\n-a\n+b"), file("B.txt", std::nullopt),
                                      file("a.txt", "@@ -1 +1 @@\n-x\n+y")};
    std::vector<ChangedFile> reversed(files.rbegin(), files.rend());
    std::string fingerprint = diff_fingerprint(files);
    EXPECT_EQ(fingerprint, diff_fingerprint(reversed));
    // The fixed length and the literal value below pin the format. Changing how the text is
    // composed would make stored fingerprints differ from new ones, and runs whose head has moved
    // would read as "code_changed".
    EXPECT_EQ(fingerprint.size(), 64u);
    // The compact text hashed, "B.txt" before "a.txt" by bytes (a locale
    // would put "a" first).
    EXPECT_EQ(diff_fingerprint({files[2], files[1]}),
              "2e2deca6763fdb868b553bf931130bcff9ea4014aaf321105666f5c46c86128f");
    // One count differs while path and patch stay the same, so the patch text alone cannot be what
    // is hashed.
    ChangedFile changed = files[0];
    changed.deletions = 2;
    EXPECT_NE(diff_fingerprint({changed, files[1], files[2]}), fingerprint);
    // Here the patch goes from absent to empty. The two must not hash alike, because a file
    // without a text patch is another case than one whose patch is empty.
    changed = files[1];
    changed.patch = "";
    EXPECT_NE(diff_fingerprint({files[0], changed, files[2]}), fingerprint);
}

// The smallest useful input: base branch, description, files and threads stay at their defaults,
// so their sections show "(none)" or are left out. The title holds an escape character, which the
// prompt must drop while the visible "[31m" after it stays.
ReviewPromptInput small_input() {
    ReviewPromptInput input;
    input.repository = "octo/app";
    input.number = 7;
    input.title = "Fix\x1b[31m it";
    input.author = "ada";
    input.head_sha = std::string(40, 'a');
    return input;
}

// The first half compares the whole text, so a change in wording, blank lines or section order
// shows up here. The second half adds the optional parts and looks for the passage they produce.
TEST(ReviewPrompt, SectionsOfASmallPullRequest) {
    ReviewPromptInput input = small_input();
    input.files = {file("a.txt", "@@ -1 +1 @@\n-a\n+b"), file("bin.png", std::nullopt, "added")};
    EXPECT_EQ(review_user_text(input),
              "Repository: octo/app\nPull request #7: Fix[31m it\nAuthor: ada\nHead commit under review: " +
                  std::string(40, 'a') +
                  "\n\nDescription:\n(none)\n\nExisting GitHub review conversations:\n(none)\n\n"
                  "The changes under review (the diff that defines this pull request):\n\n"
                  "--- a.txt (modified, +1 / -1)\n@@ -1 +1 @@\n-a\n+b\n\n"
                  "--- bin.png (added, +1 / -1)\n(no text patch — read the file in your working directory)\n\n"
                  "Review these changes. Read the surrounding code in your working directory as needed, then report "
                  "your findings and an overall verdict.");

    input.base_ref = "main";
    // One character more than the 4000 allowed for the description, followed by a NUL. The length
    // is passed to std::string because a plain literal would end at the NUL and add nothing.
    input.body = std::string(4001, 'd') + std::string("\0", 1);
    PromptThread thread;
    thread.id = "t1";
    thread.status = "unresolved";
    thread.file_path = "a.txt";
    thread.line = 1;
    thread.side = "new";
    // The tab has to survive the cleaning and the carriage return has to go, as the expected text
    // below shows.
    thread.comments = {{"bob", "Why\ttabs?\r", "2026-03-01T00:00:00Z"}};
    // A thread without a path, line or comments is still listed, with "file location unavailable"
    // in place of the position.
    PromptThread bare;
    bare.id = "t2";
    bare.status = "resolved";
    bare.is_outdated = true;
    bare.side = "old";
    input.threads = {thread, bare};
    std::string text = review_user_text(input);
    EXPECT_NE(text.find("Head commit under review: " + std::string(40, 'a') + "\nBase branch: main\n\nDescription:\n" +
                        std::string(4000, 'd') +
                        "\n(truncated — read the full file in your working directory)\n\n"
                        "Existing GitHub review conversations:\n\n"
                        "- Thread t1: unresolved; outdated=false; a.txt:1 (new)\n"
                        "  - [2026-03-01T00:00:00Z] bob: Why\ttabs?\n\n"
                        "- Thread t2: resolved; outdated=true; file location unavailable\n\n"),
              std::string::npos)
        << text;
    // A text of exactly the limit is left alone and gets no note. The next check shows that the
    // limit counts code points: "äö" is two characters but four bytes in UTF-8, so a cut by bytes
    // would keep just "ä".
    EXPECT_EQ(cut_to("abcd", 4), "abcd");
    EXPECT_EQ(cut_to("äöüß", 2), "äö\n(truncated — read the full file in your working directory)");
}

// Two limits work side by side: at most 200 threads are listed, and comments stop once their
// budget is used up. Each leaves its own note with the number omitted.
TEST(ReviewPrompt, ThreadAndCommentBudgets) {
    ReviewPromptInput input = small_input();
    for (int i = 0; i < 201; ++i) {
        PromptThread thread;
        thread.id = "t" + std::to_string(i);
        thread.status = "unresolved";
        thread.side = "new";
        // 200 characters each after the 2000 cut: 201 comments of the first
        // threads fill the 40000 budget.
        thread.comments = {{"bob", std::string(2500, 'c'), "2026-03-01T00:00:00Z"}};
        input.threads.push_back(thread);
    }
    std::string text = review_user_text(input);
    // The last listed thread still has its heading although the comment budget ran out long
    // before, so the two limits do not cut each other short.
    EXPECT_NE(text.find("- Thread t199: "), std::string::npos);
    EXPECT_EQ(text.find("- Thread t200: "), std::string::npos);
    // 2000 + the truncation note per comment: 20 comments reach 40000.
    size_t note = code_point_count("\n(truncated — read the full file in your working directory)");
    // A division rounded up, because the comment that crosses the budget is still shown. The note
    // is 59 code points, so a cut comment takes 2059: 19 of them make 39121, the 20th brings 41180
    // and ends it. That leaves 180 omitted of the 200 in listed threads; the comment of the 201st
    // thread is not counted.
    size_t shown = (40000 + 2000 + note - 1) / (2000 + note);
    EXPECT_NE(text.find("\n\n(" + std::to_string(200 - shown) +
                        " additional GitHub review comments omitted to keep the prompt bounded)\n\n(1 additional "
                        "GitHub review threads omitted to keep the prompt bounded)\n\nThe changes"),
              std::string::npos);
}

// Follows one oversized input through three stages: the plain budgets, the cap of the Codex
// prompt, and a cap so small that the patches have to go completely.
TEST(ReviewPrompt, PatchBudgetThenWholePromptUnderTheCap) {
    ReviewPromptInput input = small_input();
    for (int i = 0; i < 30; ++i)
        input.files.push_back(file("f" + std::to_string(i), "@@ -1 +1 @@\n+" + std::string(5000, 'p')));
    PromptThread thread;
    thread.id = "t";
    thread.status = "unresolved";
    thread.side = "new";
    // At 1900 characters no comment is cut by the limit of 2000, but the 30 together make 57000
    // and exceed the comment budget of 40000.
    for (int i = 0; i < 30; ++i) thread.comments.push_back({"bob", std::string(1900, 'c'), "2026-03-01T00:00:00Z"});
    input.threads = {thread};

    // The plain budgets: patches stop once 120000 characters were written.
    std::string plain = review_user_text(input);
    size_t omitted = 0;
    // Counts the notes by searching again from one character after the last match; starting at the
    // match itself would find it for ever.
    for (size_t at = plain.find("(patch omitted here: read the file in your working directory)");
         at != std::string::npos; at = plain.find("(patch omitted here", at + 1))
        ++omitted;
    // After 23 patches the total is still below 120000, so the 24th is written in full and crosses
    // it. The remaining six files keep their heading and get the note.
    EXPECT_EQ(omitted, 30u - 24u);  // 24 patches of 5012 characters pass 120000

    ReviewPrompt prompt = build_review_prompt(input, ai::kCodexPromptMaxBytes);
    // Puts the prompt together as it is sent, with system text, schema name and schema. The cap
    // applies to this whole, in bytes, so measuring the user text alone would miss part of it.
    std::string whole = ai::codex_structured_prompt(ai::codex_review_system_text(prompt.system), prompt.user,
                                                    kReviewSchemaName, review_output_schema());
    EXPECT_LE(whole.size(), ai::kCodexPromptMaxBytes);
    // Patches are the first to give way, since the note tells the model to read the file in the
    // working directory instead.
    EXPECT_LT(prompt.budgets.patches, kPatchBudget);
    EXPECT_EQ(prompt.budgets.comments, kCommentBudget);  // the patches alone made room
    // The budget is spent in file order: the first file still has its patch while the last one has
    // the note.
    EXPECT_NE(prompt.user.find("--- f0 (modified, +1 / -1)\n@@ -1 +1 @@"), std::string::npos);
    EXPECT_NE(prompt.user.find("--- f29 (modified, +1 / -1)\n(patch omitted here"), std::string::npos);

    // A small cap takes every patch, then part of the comments.
    ReviewPrompt tiny = build_review_prompt(input, 30000);
    // The patch budget must reach zero before the comment budget is touched. The cap of 30000 also
    // has to hold the system text and the schema.
    EXPECT_EQ(tiny.budgets.patches, 0u);
    EXPECT_LT(tiny.budgets.comments, kCommentBudget);
    EXPECT_LE(ai::codex_structured_prompt(ai::codex_review_system_text(tiny.system), tiny.user, kReviewSchemaName,
                                          review_output_schema())
                  .size(),
              30000u);
    // A hunk header would be part of any patch shown, so its absence proves that none is left.
    EXPECT_EQ(tiny.user.find("@@ -1 +1 @@"), std::string::npos);
}

TEST(ReviewPrompt, SystemTextAndSchema) {
    std::string system = review_system_text();
    // Calling rfind with position 0 tries just the start of the text, which makes this a test for
    // a prefix.
    EXPECT_EQ(system.rfind("You are the lead of an exhaustive, reviewer-grade multi-agent code review", 0), 0u);
    EXPECT_NE(system.find("your own reasoning. Launch four independent subagents"), std::string::npos);
    const std::string last = "convention and polish issues alone leave it 'correct'.";
    // Compares the end of the text. If the system text were shorter than the sentence, the
    // subtraction would wrap and substr would throw, which fails the test too.
    EXPECT_EQ(system.substr(system.size() - last.size()), last);
    Json schema = review_output_schema();
    EXPECT_EQ(schema["$schema"], "http://json-schema.org/draft-07/schema#");
    EXPECT_EQ(schema["required"],
              Json::parse(R"(["overallCorrectness","overallExplanation","overallConfidence","findings"])"));
    EXPECT_EQ(schema["additionalProperties"], false);
    const Json& finding = schema["properties"]["findings"]["items"];
    // The same limit of 200 that validate_review applies, so the model is told the bound its
    // answer is later cut to.
    EXPECT_EQ(schema["properties"]["findings"]["maxItems"], 200);
    EXPECT_EQ(finding["required"], Json::parse(R"(["title","body","priority","confidence","category","location"])"));
    EXPECT_EQ(finding["additionalProperties"], false);
    // The location is a required member with two allowed forms, an object or null. A finding
    // without a place therefore has to say so, which matches what the reading of stored runs
    // demands.
    const Json& location = finding["properties"]["location"]["anyOf"][0];
    EXPECT_EQ(location["required"], Json::parse(R"(["filePath","lineStart","lineEnd","side"])"));
    // The same upper bound as in validation, 2^53 - 1, so the schema does not invite line numbers
    // that would then be refused.
    EXPECT_EQ(location["properties"]["lineStart"]["maximum"], 9007199254740991LL);
    EXPECT_EQ(finding["properties"]["location"]["anyOf"][1], Json::parse(R"({"type":"null"})"));
    EXPECT_EQ(finding["properties"]["confidence"]["description"], "How sure you are, 0 to 1.");
}

// Reading and saving treat a bad model differently: reading falls back to the default, saving
// refuses with an error. The database part is one sequence, and each check depends on what the
// steps before it stored.
TEST(ReviewSettings, NormalisedReadAndSaved) {
    struct Case {
        Json record;
        const char* model;
        const char* effort;
    };
    // Model and effort are judged separately. With model 5 and effort "medium" the model falls
    // back to "gpt-5.5" while "medium" stays. A leading dash or a space inside makes a model name
    // unusable, whereas slash, colon, underscore and dot are accepted; outer spaces are trimmed.
    const Case cases[] = {
        {Json(), "gpt-5.5", "high"},
        {Json::object(), "gpt-5.5", "high"},
        {{{"model", "  o4-mini "}, {"effort", "low"}}, "o4-mini", "low"},
        {{{"model", ""}, {"effort", "extreme"}}, "gpt-5.5", "high"},
        {{{"model", 5}, {"effort", "medium"}}, "gpt-5.5", "medium"},
        {{{"model", "--config=x"}}, "gpt-5.5", "high"},
        {{{"model", "a b"}}, "gpt-5.5", "high"},
        {{{"model", "org/model:tag_1.2"}}, "org/model:tag_1.2", "high"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record.dump());
        ReviewSettings settings = normalize_review_settings(c.record);
        EXPECT_EQ(settings.model, c.model);
        EXPECT_EQ(settings.effort, c.effort);
    }

    // Declared before the database so that it is destroyed after it, and the file is no longer in
    // use when the directory goes.
    quorvane::testing::TempDir dir;
    auto database = readmodel::testing::open_fixture_database(dir.path() / "db.sqlite");
    ManualClock clock(*parse_iso_time("2026-03-01T10:00:00Z"));
    // Nothing has been saved yet, so this reads the defaults.
    EXPECT_EQ(to_json(read_review_settings(*database)), Json::parse(R"({"model":"gpt-5.5","effort":"high"})"));
    EXPECT_EQ(to_json(save_review_settings(*database, {{"model", " o3 "}, {"effort", "medium"}}, clock)),
              Json::parse(R"({"model":"o3","effort":"medium"})"));
    for (const char* refused : {"-oops", "a;b", "mödel", "a b"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(error_of([&] {
                      save_review_settings(*database, {{"model", refused}}, clock);
                  }),
                  kInvalidReviewModelMessage);
    }
    // The refused saves left the stored record as it was, with neither the model nor the effort
    // changed.
    EXPECT_EQ(to_json(read_review_settings(*database)), Json::parse(R"({"model":"o3","effort":"medium"})"));
    // A blank model is not refused but means the default. The effort goes back to "high" instead
    // of keeping "medium", so a save replaces the whole record and does not merge with the old
    // one.
    EXPECT_EQ(to_json(save_review_settings(*database, {{"model", "  "}}, clock)),
              Json::parse(R"({"model":"gpt-5.5","effort":"high"})"));
    // Writes past save_review_settings to get a value that is not JSON. Reading has to answer with
    // the defaults and not fail.
    database->execute("update app_settings set value_json = '{broken' where key = 'ai-review'");
    EXPECT_EQ(to_json(read_review_settings(*database)), Json::parse(R"({"model":"gpt-5.5","effort":"high"})"));
    // Valid JSON with a model that saving would refuse: the reading replaces the model alone and
    // keeps the stored effort "low".
    database->execute(
        "update app_settings set value_json = '{\"model\":\"-x\",\"effort\":\"low\"}' where key = 'ai-review'");
    EXPECT_EQ(to_json(read_review_settings(*database)), Json::parse(R"({"model":"gpt-5.5","effort":"low"})"));
}

}  // namespace
}  // namespace quorvane::review
