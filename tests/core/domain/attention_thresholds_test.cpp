/*
 * Checks that hour thresholds from submitted JSON or from a stored setting end up as usable whole
 * numbers, with defaults of 24 and 72 and with overdue never below elevated.
 */
#include "core/domain/attention_thresholds.hpp"

#include <gtest/gtest.h>

namespace quorvane::domain {
namespace {

TEST(AttentionThresholds, NormalisesSubmittedRecords) {
    struct Case {
        const char* input;
        long long elevated;
        long long overdue;
    };
    // A number below 1 is refused before rounding, so 0.99 gives the default 24 instead of 1.
    // Accepted values are rounded: 2.5 becomes 3 and 1.49 becomes 1. Overdue is then raised to
    // elevated if it is lower, which is why 12 alone turns into 24.
    const Case cases[] = {
        {R"({"elevatedAfterHours": 0.4, "overdueAfterHours": "x"})", 24, 72},
        {R"({"elevatedAfterHours": 30, "overdueAfterHours": 10})", 30, 30},
        {R"({"elevatedAfterHours": 2.5, "overdueAfterHours": 72})", 3, 72},
        {R"({"elevatedAfterHours": 1, "overdueAfterHours": 1.49})", 1, 1},
        {R"({"elevatedAfterHours": 0.99, "overdueAfterHours": -3})", 24, 72},
        {R"({"elevatedAfterHours": true, "overdueAfterHours": null})", 24, 72},
        {R"({"overdueAfterHours": 12})", 24, 24},
        {R"({})", 24, 72},
        {R"([24, 72])", 24, 72},
        {R"("24")", 24, 72},
        // Absurd sizes are held to a bound so hours never overflow as milliseconds.
        {R"({"elevatedAfterHours": 1e300, "overdueAfterHours": 1e300})", 1000000000, 1000000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        AttentionThresholds thresholds = normalise_attention_thresholds(Json::parse(c.input));
        EXPECT_EQ(thresholds.elevated_after_hours, c.elevated);
        EXPECT_EQ(thresholds.overdue_after_hours, c.overdue);
    }
}

TEST(AttentionThresholds, ReadsTheStoredSetting) {
    struct Case {
        std::optional<std::string> stored;
        long long elevated;
        long long overdue;
    };
    // Unreadable text and an object with a repeated key both fall back to the defaults as a whole;
    // the repeated key does not resolve to 5 or 6. Readable settings follow the same ordering
    // rule, so 48 and 12 become 48 and 48.
    const Case cases[] = {
        {std::nullopt, 24, 72},
        {"not json", 24, 72},
        {R"({"elevatedAfterHours": 5, "elevatedAfterHours": 6})", 24, 72},
        {R"({"elevatedAfterHours": 48, "overdueAfterHours": 12})", 48, 48},
        {R"({"elevatedAfterHours": 6, "overdueAfterHours": 12})", 6, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(missing)"));
        AttentionThresholds thresholds = attention_thresholds_from_setting(c.stored);
        EXPECT_EQ(thresholds.elevated_after_hours, c.elevated);
        EXPECT_EQ(thresholds.overdue_after_hours, c.overdue);
    }
    // Pins the member names and their order in the written form.
    EXPECT_EQ(Json(AttentionThresholds{}).dump(), R"({"elevatedAfterHours":24,"overdueAfterHours":72})");
}

}  // namespace
}  // namespace quorvane::domain
