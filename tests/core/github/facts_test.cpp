#include "core/github/facts.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/github/queries.hpp"

namespace quorvane::github {
namespace {

Json fixture_node() {
    std::ifstream in(QUORVANE_FIXTURES_DIR "/github/pull_node.json");
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
}

std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
    return names;
}

TEST(Facts, ConvertsAFullNodeIntoGithubShapedRecords) {
    PullRequestFacts facts = convert_facts(fixture_node());
    const PullRequestDetail& detail = facts.detail;
    EXPECT_FALSE(facts.needs_follow_up);

    ASSERT_TRUE(detail.pull_request);
    const Json& pull = *detail.pull_request;
    EXPECT_EQ(keys(pull), (std::vector<std::string>{"id",
                                                    "node_id",
                                                    "number",
                                                    "title",
                                                    "body",
                                                    "html_url",
                                                    "state",
                                                    "draft",
                                                    "created_at",
                                                    "updated_at",
                                                    "closed_at",
                                                    "merged",
                                                    "merged_at",
                                                    "user",
                                                    "head",
                                                    "base",
                                                    "additions",
                                                    "deletions",
                                                    "changed_files",
                                                    "labels",
                                                    "assignees",
                                                    "requested_reviewers"}));
    EXPECT_EQ(pull["state"], "open");
    EXPECT_EQ(pull["merged"], false);
    EXPECT_EQ(pull["user"],
              (Json{{"login", "mona"}, {"name", "Mona Lisa"}, {"avatar_url", "https://avatars.example/u/1"}}));
    EXPECT_EQ(pull["head"], (Json{{"sha", "6dcb09b5b57875f334f61aebed695e2e4193db5e"}, {"ref", "new-topic"}}));
    // The team request ({} under "... on User") has no login and is dropped.
    ASSERT_EQ(pull["requested_reviewers"].size(), 1u);
    EXPECT_EQ(pull["requested_reviewers"][0]["login"], "hubot");
    EXPECT_EQ(pull["labels"][0],
              (Json{{"name", "bug"}, {"color", "f29513"}, {"description", "Something isn't working"}}));

    EXPECT_EQ(*detail.size, (Json{{"additions", 100}, {"deletions", 3}, {"changed_files", 5}}));
    EXPECT_EQ(*detail.review_decision, "review_required");
    EXPECT_EQ(*detail.status_check_rollup, (Json{{"state", "pending"}, {"total_count", 2}}));
    EXPECT_EQ(*detail.review_requests,
              Json::parse(R"([{"reviewer_login":"hubot","requested_at":"2026-01-26T19:05:00Z"}])"));
    EXPECT_EQ(*detail.commits, Json::parse(R"([{"sha":"6dcb09b5b57875f334f61aebed695e2e4193db5e",
        "committed_at":"2026-01-26T19:00:00Z","message_headline":"Add the feature","author_login":"mona"}])"));

    ASSERT_EQ(detail.check_runs->size(), 2u);
    EXPECT_EQ((*detail.check_runs)[0], Json::parse(R"({"id":"CR_1","name":"build","app_slug":"actions",
        "head_sha":"6dcb09b5b57875f334f61aebed695e2e4193db5e","status":"in_progress",
        "started_at":"2026-01-26T19:02:00Z","details_url":"https://ci.example/1"})"));
    // GitHub's pending status context is a completed check without a conclusion.
    EXPECT_EQ((*detail.check_runs)[1], Json::parse(R"({"id":"SC_1","name":"ci/legacy",
        "head_sha":"6dcb09b5b57875f334f61aebed695e2e4193db5e","status":"completed",
        "completed_at":"2026-01-26T19:03:00Z","details_url":"https://ci.example/2"})"));

    EXPECT_EQ(*detail.reviews, Json::parse(R"([{"id":80,"node_id":"PRR_1","state":"COMMENTED",
        "submitted_at":"2026-01-26T19:10:00Z","commit_id":"6dcb09b5b57875f334f61aebed695e2e4193db5e",
        "user":{"login":"hubot","name":"Hubot"}}])"));
    EXPECT_EQ(*detail.issue_comments, Json::parse(R"([{"id":"IC_1","author":{"login":"hubot","name":"Hubot"},
        "body":"Looks good","created_at":"2026-01-26T19:11:00Z","updated_at":"2026-01-26T19:11:00Z",
        "url":"https://github.com/octo/widgets/pull/1347#issuecomment-1000"}])"));

    ASSERT_EQ(detail.review_threads->size(), 1u);
    const Json& thread = (*detail.review_threads)[0];
    EXPECT_EQ(keys(thread), (std::vector<std::string>{"id", "is_resolved", "is_outdated", "path", "line", "start_line",
                                                      "diff_side", "comments"}));
    EXPECT_TRUE(thread["start_line"].is_null());
    EXPECT_EQ(thread["comments"][0]["author"],
              (Json{{"login", "hubot"}, {"name", "Hubot"}, {"avatar_url", "https://avatars.example/u/2"}}));
}

TEST(Facts, ChecksByKindStatusAndConclusion) {
    Json node = fixture_node();
    node["commits"]["nodes"][0]["commit"]["statusCheckRollup"]["contexts"]["nodes"] = Json::parse(R"([
        {"__typename": "CheckRun", "name": "lint", "status": "WEIRD", "conclusion": "TIMED_OUT"},
        {"__typename": "CheckRun", "id": "CR_2", "name": "test", "status": "COMPLETED", "conclusion": "STARTUP_FAILURE"},
        {"__typename": "StatusContext", "context": "deploy", "state": "ERROR"},
        {"__typename": "StatusContext", "id": "SC_3", "context": "docs", "state": "SUCCESS"},
        {"__typename": "StatusContext", "id": "SC_4", "state": "SUCCESS"},
        null
    ])");
    Json checks = *convert_facts(node).detail.check_runs;
    ASSERT_EQ(checks.size(), 4u);
    EXPECT_EQ(checks[0]["id"], "check:lint");
    EXPECT_EQ(checks[0]["status"], "completed");
    EXPECT_EQ(checks[0]["conclusion"], "timed_out");
    EXPECT_FALSE(checks[1].contains("conclusion"));
    EXPECT_EQ(checks[2]["id"], "status:deploy");
    EXPECT_EQ(checks[2]["conclusion"], "failure");
    EXPECT_EQ(checks[3]["conclusion"], "success");

    // Without a rollup there is neither a summary nor a check list.
    node["commits"]["nodes"][0]["commit"]["statusCheckRollup"] = nullptr;
    PullRequestDetail without = convert_facts(node).detail;
    EXPECT_FALSE(without.check_runs);
    EXPECT_FALSE(without.status_check_rollup);
}

TEST(Facts, ReviewRequestsKeepTheLatestTimePerLoginInFirstOrder) {
    Json node = fixture_node();
    node["timelineItems"]["nodes"] = Json::parse(R"([
        {"createdAt": "2026-02-01T10:00:00Z", "requestedReviewer": {"login": "ann"}},
        {"createdAt": "2026-02-01T09:00:00Z", "requestedReviewer": {"login": "bob"}},
        {"createdAt": "2026-02-01T08:00:00+00:00", "requestedReviewer": {"login": "ann"}},
        {"createdAt": "2026-02-01T12:00:00+01:00", "requestedReviewer": {"login": "bob"}},
        {"createdAt": "2026-02-02T00:00:00Z", "requestedReviewer": {}},
        {"requestedReviewer": {"login": "cid"}}
    ])");
    EXPECT_EQ(*convert_facts(node).detail.review_requests, Json::parse(R"([
        {"reviewer_login": "ann", "requested_at": "2026-02-01T10:00:00Z"},
        {"reviewer_login": "bob", "requested_at": "2026-02-01T12:00:00+01:00"}])"));
}

TEST(Facts, CommentRuleDropsBlankAndIncompleteComments) {
    Json node = fixture_node();
    node["comments"]["nodes"] = Json::parse(R"([
        {"id": "IC_1", "body": "  \n\t ", "createdAt": "2026-01-01T00:00:00Z"},
        {"databaseId": 7, "body": "kept", "createdAt": "2026-01-01T00:00:00Z", "author": null},
        {"id": "IC_3", "body": "no time"},
        null
    ])");
    EXPECT_EQ(*convert_facts(node).detail.issue_comments,
              Json::parse(R"([{"id": "7", "body": "kept", "created_at": "2026-01-01T00:00:00Z"}])"));
}

TEST(Facts, ReviewDecisionAbsentNullOrMapped) {
    const std::pair<Json, Json> cases[] = {{"APPROVED", "approved"},
                                           {"changes_requested", "changes_requested"},
                                           {"SOMETHING", nullptr},
                                           {nullptr, nullptr}};
    for (const auto& [given, expected] : cases) {
        Json node = fixture_node();
        node["reviewDecision"] = given;
        auto decision = convert_facts(node).detail.review_decision;
        ASSERT_TRUE(decision) << given;
        EXPECT_EQ(*decision, expected) << given;
    }
    Json node = fixture_node();
    node.erase("reviewDecision");
    EXPECT_FALSE(convert_facts(node).detail.review_decision);
}

TEST(Facts, MissingIdentityMeansNoPullRequestAndMorePagesNeedFollowUp) {
    Json node = fixture_node();
    node.erase("databaseId");
    node["state"] = "MERGED";
    node["reviewThreads"]["pageInfo"]["hasNextPage"] = true;
    PullRequestFacts facts = convert_facts(node);
    EXPECT_FALSE(facts.detail.pull_request);
    EXPECT_TRUE(facts.needs_follow_up);

    Json merged = fixture_node();
    merged["state"] = "merged";
    merged["comments"]["pageInfo"]["hasNextPage"] = true;
    facts = convert_facts(merged);
    EXPECT_EQ((*facts.detail.pull_request)["merged"], true);
    EXPECT_EQ((*facts.detail.pull_request)["state"], "closed");
    EXPECT_TRUE(facts.needs_follow_up);

    // A node without lists knows nothing about them: absent, not empty.
    PullRequestDetail bare = convert_facts(Json{{"databaseId", 1}, {"number", 2}}).detail;
    EXPECT_TRUE(bare.pull_request);
    EXPECT_FALSE(bare.review_threads || bare.reviews || bare.issue_comments || bare.commits || bare.review_requests);
}

TEST(Queries, DocumentsCarryTheOperationAndTheFragment) {
    std::string threads = review_threads_document();
    EXPECT_EQ(
        threads.rfind("query ReviewThreads($owner: String!, $name: String!, $number: Int!, $cursor: String) {", 0), 0u);
    EXPECT_NE(threads.find("pullRequest(number: $number) {\n      ...PullRequestFacts"), std::string::npos);
    EXPECT_NE(threads.find(kPullRequestFactsFragment), std::string::npos);

    std::string batched = batched_facts_document({{"octo", "widgets", 12}, {"a-b", "c.d_e", 3}});
    EXPECT_EQ(batched.substr(0, batched.find("fragment")),
              "query BatchedFacts($cursor: String) {\n"
              "  pr0: repository(owner: \"octo\", name: \"widgets\") {\n    pullRequest(number: 12) {\n"
              "      ...PullRequestFacts\n    }\n  }\n"
              "  pr1: repository(owner: \"a-b\", name: \"c.d_e\") {\n    pullRequest(number: 3) {\n"
              "      ...PullRequestFacts\n    }\n  }\n"
              "}\n");
}

}  // namespace
}  // namespace quorvane::github
