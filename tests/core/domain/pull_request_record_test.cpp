#include "core/domain/pull_request_record.hpp"

#include <gtest/gtest.h>

#include "tests/core/domain/domain_test_support.hpp"

namespace quorvane::domain {
namespace {

using namespace quorvane::domain::testing;

TEST(PullRequestRecordJson, ReadsAndWritesTheFixtureUnchanged) {
    const Json fixture = load_fixture("pull_requests.json");
    for (const Json& json : fixture) {
        SCOPED_TRACE(json["id"].get<std::string>());
        EXPECT_EQ(Json(json.get<PullRequestRecord>()).dump(), json.dump());
    }
}

TEST(PullRequestRecordJson, ReadingIsLenient) {
    PullRequestRecord record = Json::parse(R"({"id": "x", "number": "7", "isDraft": 1, "labels": [{"name": "a"}, 3],
                                               "threads": null, "additions": 2.0, "deletions": 2.5})")
                                   .get<PullRequestRecord>();
    EXPECT_EQ(record.id, "x");
    EXPECT_EQ(record.number, 0);
    EXPECT_FALSE(record.is_draft);
    ASSERT_EQ(record.labels.size(), 1u);
    EXPECT_TRUE(record.threads.empty());
    EXPECT_TRUE(record.activity.empty());
    EXPECT_EQ(record.additions, 2);
    EXPECT_FALSE(record.deletions.has_value());
}

}  // namespace
}  // namespace quorvane::domain
