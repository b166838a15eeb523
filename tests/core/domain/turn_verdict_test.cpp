#include "core/domain/turn_verdict.hpp"

#include <gtest/gtest.h>

namespace quorvane::domain {
namespace {

TEST(TurnVerdictJson, ReadsStoredVerdictsStrictlyAndDropsOddEvidence) {
    auto verdict = read_turn_verdict(Json::parse(
        R"({"owner": "author", "rationale": "Said they would fix.", "evidence": ["c-1", 3, "t-2"], "confidence": "low"})"));
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(verdict->owner, TurnOwner::Author);
    EXPECT_FALSE(verdict->since_event_at.has_value());
    EXPECT_EQ(verdict->evidence, (std::vector<std::string>{"c-1", "t-2"}));
    EXPECT_EQ(Json(*verdict).dump(),
              R"({"owner":"author","rationale":"Said they would fix.","evidence":["c-1","t-2"],"confidence":"low"})");

    const char* refused[] = {
        R"({"owner": "you", "rationale": "x", "evidence": [], "confidence": "low"})",
        R"({"owner": "none", "rationale": "x", "evidence": [], "confidence": "medium"})",
        R"({"owner": "none", "rationale": 4, "evidence": [], "confidence": "high"})",
        R"({"owner": "none", "rationale": "x", "evidence": "c-1", "confidence": "high"})",
        R"([])",
    };
    for (const char* text : refused) EXPECT_FALSE(read_turn_verdict(Json::parse(text)).has_value()) << text;
}

}  // namespace
}  // namespace quorvane::domain
