#include "core/github/rate_limits.hpp"

#include <gtest/gtest.h>

#include "core/util/time.hpp"

namespace quorvane::github {
namespace {

platform::HttpResponse answer(std::map<std::string, std::string> headers) {
    platform::HttpResponse response;
    response.status = 200;
    response.headers = std::move(headers);
    return response;
}

TEST(RateLimitLedger, KeepsTheLatestQuotaPerResource) {
    const TimePoint first = *parse_iso_time("2026-12-01T10:00:00Z");
    const TimePoint later = *parse_iso_time("2026-12-01T10:05:00Z");
    RateLimitLedger ledger;
    EXPECT_EQ(ledger.take_observations(), Json::object());

    ledger.observe("rest", answer({{"x-ratelimit-remaining", "4990"}, {"x-ratelimit-reset", "1796119200"}}), first);
    // An answer of the same window that arrives late carries an older count.
    ledger.observe("rest", answer({{"x-ratelimit-remaining", "4995"}, {"x-ratelimit-reset", "1796119200"}}), later);
    ledger.observe("graphql", answer({{"x-ratelimit-remaining", "4800"}}), first);
    // A new window replaces the old one even with more left.
    ledger.observe(
        "graphql",
        answer({{"x-ratelimit-remaining", "5000"}, {"x-ratelimit-limit", "5000"}, {"x-ratelimit-reset", "1796122800"}}),
        later);
    // Answers without usable headers change nothing.
    ledger.observe("rest", answer({}), later);
    ledger.observe("rest", answer({{"x-ratelimit-remaining", "lots"}}), later);
    ledger.observe("search", answer({{"x-ratelimit-remaining", "-1"}}), later);

    const Json expected = Json::parse(R"({
        "graphql": {"remaining": 5000, "limit": 5000, "reset": 1796122800, "seenAt": "2026-12-01T10:05:00.000Z"},
        "rest": {"remaining": 4990, "reset": 1796119200, "seenAt": "2026-12-01T10:00:00.000Z"}})");
    EXPECT_EQ(ledger.take_observations(), expected);
    // Taken once: the next run starts empty.
    EXPECT_EQ(ledger.take_observations(), Json::object());
}

TEST(RateLimitRecord, NewObservationsReplaceOnlyTheirResource) {
    const Json stored = Json::parse(R"({"rest": {"remaining": 1}, "graphql": {"remaining": 2}})");
    const Json merged = merge_rate_limit_record(stored, Json::parse(R"({"rest": {"remaining": 3}})"));
    EXPECT_EQ(merged, Json::parse(R"({"rest": {"remaining": 3}, "graphql": {"remaining": 2}})"));
    EXPECT_EQ(merge_rate_limit_record(Json(), Json::parse(R"({"rest": {"remaining": 3}})")),
              Json::parse(R"({"rest": {"remaining": 3}})"));
}

}  // namespace
}  // namespace quorvane::github
