/*
 * Tests how a GitHub snapshot, a JSON object with a repository, a pull request, reviews, threads
 * and commits, is turned into a normalized pull request. Most tests copy one minimal snapshot,
 * change the members that the rule in question reads, and compare the resulting fields. The
 * functions that select reviews, collect review comments, find a node id and detect missing detail
 * are called on the same kind of input. The current time is passed in as text, so the results do
 * not depend on when the tests run.
 */
#include "core/sync/normalize.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::sync {
namespace {

// Later than the times used in the snapshots, so a field that fell back to it can be told from one
// that was read.
constexpr const char* kNow = "2026-03-11T00:00:00.000Z";

// Parses a new object on each call, so a test may change or erase members freely. State, title,
// body, html_url and created_at are left out on purpose of the fallbacks: a test that needs one
// adds it.
Json base_snapshot() {
    return Json::parse(R"({
      "repository": {"full_name": "acme/widgets"},
      "pull_request": {"node_id": "PR_1", "number": 7, "updated_at": "2026-03-10T10:00:00Z",
                       "user": {"login": "alice"}, "requested_reviewers": []},
      "reviews": []
    })");
}

TEST(NormalizeSnapshot, StateUrlAndFallbacks) {
    struct Case {
        const char* name;
        // Laid over the base pull request, replacing members of the same name and adding the
        // others.
        Json pull_request_members;
        std::string state;
        // Held as Json so that null can stand for a pull request without a merge time.
        Json merged_at;
    };
    // The first case has no merged_at and takes updated_at, 2026-03-10T10:00:00Z, in its place.
    // The word merged as a state, without the flag, gives the state but no time.
    const std::vector<Case> cases = {
        {"merged flag wins over closed", {{"state", "closed"}, {"merged", true}}, "merged", "2026-03-10T10:00:00Z"},
        {"merged flag keeps its own time",
         {{"state", "closed"}, {"merged", true}, {"merged_at", "2026-03-09T00:00:00Z"}},
         "merged",
         "2026-03-09T00:00:00Z"},
        {"closed", {{"state", "closed"}, {"merged", false}}, "closed", nullptr},
        {"merged state without flag", {{"state", "merged"}}, "merged", nullptr},
        {"anything else is open", {{"state", "OPEN"}}, "open", nullptr},
    };
    for (const auto& test : cases) {
        Json snapshot = base_snapshot();
        snapshot["pull_request"].update(test.pull_request_members);
        NormalizedPullRequest pull = normalize_snapshot(snapshot, kNow);
        EXPECT_EQ(pull.state, test.state) << test.name;
        EXPECT_EQ(pull.merged_at, test.merged_at) << test.name;
    }

    // With both times absent, updated_at and created_at each end up as the time passed in.
    Json snapshot = base_snapshot();
    snapshot["pull_request"].erase("updated_at");
    snapshot["pull_request"].erase("user");
    // A body of nothing but spaces counts as no description.
    snapshot["pull_request"]["body"] = "   ";
    NormalizedPullRequest pull = normalize_snapshot(snapshot, kNow);
    // The slash of the repository name becomes a tilde in the id, while the URL built from the
    // same name keeps it.
    EXPECT_EQ(pull.id, "github:acme~widgets:7");
    EXPECT_EQ(pull.url, "https://github.com/acme/widgets/pull/7");
    EXPECT_EQ(pull.title, "Untitled pull request");
    EXPECT_EQ(pull.author_id, "unknown");
    EXPECT_EQ(pull.updated_at, kNow);
    EXPECT_EQ(pull.created_at, kNow);
    EXPECT_FALSE(pull.description.has_value());
    EXPECT_EQ(pull.latest_commit_sha, "");
}

TEST(NormalizeSnapshot, ANumberThatIsNoWholeNumberCountsAsNone) {
    // A fraction, two values far out of range, and 2 to the power of 64, one more than an unsigned
    // 64-bit integer can hold. Converting an out-of-range floating-point value to an integer is
    // undefined in C++, so such numbers must be caught before the conversion.
    for (const char* number : {"7.5", "1.3e59", "-1e300", "18446744073709551616"}) {
        SCOPED_TRACE(number);
        Json snapshot = base_snapshot();
        snapshot["pull_request"]["number"] = Json::parse(number);
        // Without node_id the snapshot's id is built from repository and number, which shows that
        // it arrives at the same 0 as the normalized pull request.
        snapshot["pull_request"].erase("node_id");
        const NormalizedPullRequest pull = normalize_snapshot(snapshot, kNow);
        EXPECT_EQ(pull.number, 0);
        EXPECT_EQ(pull.id, "github:acme~widgets:0");
        EXPECT_EQ(snapshot_node_id(snapshot), "pull-request:acme/widgets:0");
    }
}

TEST(NormalizeSnapshot, LabelColourRule) {
    struct Case {
        Json color;
        Json expected;  // null: no colour kept
    };
    // Outer spaces and one leading # are removed and letters are lowered, so #D73A4A becomes
    // d73a4a. Six hex digits must remain: ##abcdef fails on its second #, abc on its length and
    // #12345g on the g.
    const std::vector<Case> cases = {
        {"#D73A4A", "d73a4a"}, {"  AbCdEf ", "abcdef"}, {"##abcdef", nullptr},
        {"abc", nullptr},      {"#12345g", nullptr},    {nullptr, nullptr},
    };
    for (const auto& test : cases) {
        Json snapshot = base_snapshot();
        snapshot["pull_request"]["labels"] =
            Json::array({{{"name", "bug"}, {"color", test.color}, {"description", "Broken"}}, {{"color", "ffffff"}}});
        NormalizedPullRequest pull = normalize_snapshot(snapshot, kNow);
        ASSERT_EQ(pull.labels.size(), 1u) << "a label without a name is dropped";
        const Json& label = pull.labels[0];
        // A rejected colour is left out of the label, not stored as null, and the label itself
        // stays.
        if (test.expected.is_null())
            EXPECT_FALSE(label.contains("color")) << test.color;
        else
            EXPECT_EQ(label["color"], test.expected) << test.color;
        EXPECT_EQ(label["description"], "Broken");
    }
}

// Builds a review in the snapshot's form. The id is 1 in each of them, so reviews differ by
// node_id, and that is what finding duplicates has to go by.
Json review(const std::string& node_id, const std::string& login, const std::string& submitted_at,
            const std::string& state = "COMMENTED") {
    return {{"id", 1},
            {"node_id", node_id},
            {"state", state},
            {"submitted_at", submitted_at},
            {"user", {{"login", login}}}};
}

TEST(NormalizeSnapshot, ReviewSelectionKeepsTwentyNewestAndEachReviewersNewest) {
    Json reviews = Json::array();
    reviews.push_back(review("quiet-old", "quiet", "2026-01-01T00:00:00Z", "CHANGES_REQUESTED"));
    reviews.push_back(review("quiet-new", "quiet", "2026-01-02T00:00:00Z", "APPROVED"));
    for (int day = 1; day <= 25; ++day) {
        // The day is padded to two digits, 9 giving 2026-02-09, so that the times are valid and
        // sort correctly as text.
        std::string date = (day < 10 ? "2026-02-0" : "2026-02-") + std::to_string(day) + "T00:00:00Z";
        reviews.push_back(review("busy-" + std::to_string(day), "busy", date));
    }
    // The same review twice (overlapping pages): kept once, though the copy
    // takes one of the twenty places before it is dropped.
    reviews.push_back(review("busy-25", "busy", "2026-02-25T00:00:00Z"));

    // The twenty newest places hold busy-25 twice and busy-24 down to busy-7, which is 19
    // different reviews. quiet-new lies outside them but is that reviewer's newest, which makes
    // 20. quiet-old is neither and is left out.
    Json selected = select_reviews(reviews);
    ASSERT_EQ(selected.size(), 20u);
    EXPECT_EQ(selected.front()["node_id"], "quiet-new") << "the quiet reviewer's newest survives, oldest first";
    EXPECT_EQ(selected[1]["node_id"], "busy-7");
    EXPECT_EQ(selected.back()["node_id"], "busy-25");
    // Text comparison gives the order in time here because the times share one format and one
    // zone.
    for (size_t index = 1; index < selected.size(); ++index)
        EXPECT_LE(selected[index - 1]["submitted_at"].get<std::string>(),
                  selected[index]["submitted_at"].get<std::string>());

    Json snapshot = base_snapshot();
    snapshot["reviews"] = reviews;
    NormalizedPullRequest pull = normalize_snapshot(snapshot, kNow);
    ASSERT_EQ(pull.reviews.size(), 20u);
    // Normalizing makes the same selection in the same order, then renames the members and turns
    // the state APPROVED into the decision approved.
    EXPECT_EQ(pull.reviews[0], Json::parse(R"({"id":"quiet-new","reviewerId":"quiet","decision":"approved",
                                                "submittedAt":"2026-01-02T00:00:00Z"})"));
    EXPECT_EQ(pull.reviews[1]["decision"], "commented");
}

TEST(NormalizeSnapshot, ThreadsSortCommentsAndMapSides) {
    Json snapshot = base_snapshot();
    // The comments of T1 are out of order, so taking the last one as listed would name carol, with
    // 2 March, as the latest activity.
    snapshot["review_threads"] = Json::parse(R"([
      {"id": "T1", "is_resolved": true, "path": "a.cpp", "line": 3, "start_line": 1, "diff_side": "LEFT",
       "comments": [
         {"id": "C3", "author": {"login": "bob"}, "created_at": "2026-03-03T00:00:00Z"},
         {"id": "C1", "author": {"login": "bob"}, "created_at": "2026-03-01T00:00:00Z"},
         {"id": "C2", "author": {"login": "carol"}, "created_at": "2026-03-02T00:00:00Z"}]},
      {"id": "T2", "diff_side": "RIGHT", "comments": []},
      {"id": "T3", "diff_side": "MIDDLE", "comments": []},
      {"comments": []}
    ])");
    NormalizedPullRequest pull = normalize_snapshot(snapshot, kNow);
    ASSERT_EQ(pull.threads.size(), 3u) << "a thread without an id is dropped";
    // By time the comments run C1, C2, C3, so bob is the last actor and 3 March the last activity.
    // He wrote two comments but is listed once. LEFT becomes old, and the missing is_outdated
    // reads as false.
    EXPECT_EQ(pull.threads[0], Json::parse(R"({"id":"T1","isResolved":true,"isOutdated":false,
        "participantIds":["bob","carol"],"lastActorId":"bob","filePath":"a.cpp","line":3,"startLine":1,
        "side":"old","lastActivityAt":"2026-03-03T00:00:00Z"})"));
    EXPECT_EQ(pull.threads[1]["side"], "new");
    EXPECT_EQ(pull.threads[1]["lastActivityAt"], "2026-03-10T10:00:00Z") << "no comments: the update time";
    // MIDDLE is neither LEFT nor RIGHT, so the side is left out instead of being passed on.
    EXPECT_FALSE(pull.threads[2].contains("side"));
}

TEST(NormalizeSnapshot, ReviewCommentsNeedIdBodyAndTime) {
    Json snapshot = base_snapshot();
    // A null path or line counts as missing, so the comment ok takes both from its thread, while
    // own-anchor keeps its own.
    snapshot["review_threads"] = Json::parse(R"([
      {"id": "T1", "path": "thread.cpp", "line": 9, "comments": [
         {"id": "ok", "author": {"login": "bob"}, "body": "  Why?  ", "path": null, "line": null,
          "created_at": "2026-03-01T00:00:00Z", "updated_at": null, "url": "https://x.test/ok"},
         {"id": "own-anchor", "body": "Here", "path": "own.cpp", "line": 2, "created_at": "2026-03-01T00:00:00Z"},
         {"id": "blank", "body": "   ", "created_at": "2026-03-01T00:00:00Z"},
         {"body": "no id", "created_at": "2026-03-01T00:00:00Z"},
         {"id": "no-time", "body": "text"}]}
    ])");
    // The last three comments each lack one required part: a body with text, an id, a time. A
    // missing author or URL does not rule a comment out, as own-anchor has neither.
    auto comments = review_comments_of(snapshot);
    ASSERT_EQ(comments.size(), 2u);
    EXPECT_EQ(comments[0].github_node_id, "ok");
    EXPECT_EQ(comments[0].body, "Why?");
    EXPECT_EQ(comments[0].author_login, "bob");
    EXPECT_EQ(comments[0].file_path, "thread.cpp");
    EXPECT_EQ(comments[0].line, 9);
    // Added to the raw payload, since the comment as received does not name its thread.
    EXPECT_EQ(comments[0].raw["review_thread_id"], "T1");
    EXPECT_EQ(comments[0].raw["body"], "  Why?  ") << "the raw payload is the comment as received";
    EXPECT_EQ(comments[1].author_login, "unknown");
    EXPECT_EQ(comments[1].file_path, "own.cpp");
    EXPECT_EQ(comments[1].line, 2);
}

TEST(NormalizeSnapshot, ActivityOfRequestApprovalAndCommitIsSortedByInstant) {
    Json snapshot = base_snapshot();
    snapshot["pull_request"]["html_url"] = "https://github.com/acme/widgets/pull/7";
    snapshot["pull_request"]["requested_reviewers"] = Json::parse(R"([{"login": "carol"}])");
    snapshot["reviews"] = Json::array({review("R1", "dave", "2026-03-10T11:00:00Z", "APPROVED")});
    // 11:30 at +02:00 is 09:30 UTC: earlier than the update although its text sorts later.
    snapshot["commits"] = Json::parse(
        R"([{"sha": "0123456789abcdef", "committed_at": "2026-03-10T11:30:00+02:00", "message_headline": "Fix"}])");
    NormalizedPullRequest pull = normalize_snapshot(snapshot, kNow);
    const std::string prefix = "github:acme~widgets:7";
    // Each source gives one entry. A requested reviewer comes without a time, so that entry shares
    // the update's 10:00. The commit names no author and is credited to alice, who opened the pull
    // request; its title shortens the hash to seven characters, while its id keeps it whole.
    const Json expected = Json::array({
        {{"id", prefix + ":commit:0123456789abcdef"},
         {"type", "commit"},
         {"actorId", "alice"},
         {"occurredAt", "2026-03-10T11:30:00+02:00"},
         {"title", "alice pushed 0123456: Fix"}},
        {{"id", prefix + ":updated"},
         {"type", "pull_request"},
         {"actorId", "alice"},
         {"occurredAt", "2026-03-10T10:00:00Z"},
         {"title", "alice updated this pull request"},
         {"url", "https://github.com/acme/widgets/pull/7"},
         {"diffUrl", "https://github.com/acme/widgets/pull/7/files"}},
        {{"id", prefix + ":review-request:carol"},
         {"type", "review_request"},
         {"actorId", "alice"},
         {"occurredAt", "2026-03-10T10:00:00Z"},
         {"title", "alice requested review from carol"}},
        {{"id", prefix + ":review:R1"},
         {"type", "review"},
         {"actorId", "dave"},
         {"occurredAt", "2026-03-10T11:00:00Z"},
         {"title", "dave approved this pull request"}},
    });
    EXPECT_EQ(pull.activity, expected);
}

TEST(NormalizeSnapshot, DetailPresenceAndNodeId) {
    // An empty list of reviews and no review_decision member: this counts as lacking detail.
    Json listed = base_snapshot();
    EXPECT_TRUE(lacks_detail(listed));
    Json with_decision = listed;
    with_decision["review_decision"] = nullptr;  // known and empty still counts as detail
    EXPECT_FALSE(lacks_detail(with_decision));
    Json with_review = listed;
    with_review["reviews"].push_back(review("R1", "dave", "2026-03-10T11:00:00Z"));
    EXPECT_FALSE(lacks_detail(with_review));

    // The sources are tried in turn: node_id, then the numeric id as text, then an id built from
    // repository and number.
    EXPECT_EQ(snapshot_node_id(listed), "PR_1");
    listed["pull_request"].erase("node_id");
    listed["pull_request"]["id"] = 4101;
    EXPECT_EQ(snapshot_node_id(listed), "4101");
    // Zero counts as no id, so the built one is used.
    listed["pull_request"]["id"] = 0;
    EXPECT_EQ(snapshot_node_id(listed), "pull-request:acme/widgets:7");
}

}  // namespace
}  // namespace quorvane::sync
