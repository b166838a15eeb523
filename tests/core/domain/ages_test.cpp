/*
 * Checks the compact and the relative wording of an age on both sides of each unit change,
 * measured against a fixed current time so the results do not depend on the real clock.
 */
#include "core/domain/ages.hpp"

#include <gtest/gtest.h>

#include "tests/core/domain/domain_test_support.hpp"

namespace quorvane::domain {
namespace {

using namespace quorvane::domain::testing;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(Ages, CompactAgeBoundaries) {
    struct Case {
        std::string time;
        const char* compact;
        const char* relative;
    };
    // Ages are cut down to whole units, never rounded up: 59 minutes 59 seconds stays "59m". Hours
    // run up to 47 before days begin. A month is 30 days and a year 360, so 359 days gives 11
    // months and 360 gives "1y". The offset time 12:00+01:00 means 11:00 UTC.
    const Case cases[] = {
        {before_now(seconds(59)), "now", "just now"},
        {before_now(seconds(60)), "1m", "1m ago"},
        {before_now(minutes(59) + seconds(59)), "59m", "59m ago"},
        {before_now(minutes(60)), "1h", "1h ago"},
        {before_now(hours(47) + minutes(59)), "47h", "47h ago"},
        {before_now(hours(48)), "2d", "2d ago"},
        {before_now(hours(29 * 24)), "29d", "29d ago"},
        {before_now(hours(30 * 24)), "1mo", "1mo ago"},
        {before_now(hours(359 * 24)), "11mo", "11mo ago"},
        {before_now(hours(360 * 24)), "1y", "1y ago"},
        {before_now(hours(3 * 360 * 24)), "3y", "3y ago"},
        // The future never reads as a negative age.
        {before_now(hours(-5)), "now", "just now"},
        {"2026-03-10T12:00:00+01:00", "1h", "1h ago"},
        {"not a time", "unknown", "unknown"},
        {"", "unknown", "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(compact_age(c.time, fixed_now()), c.compact);
        EXPECT_EQ(relative_time_text(c.time, fixed_now()), c.relative);
    }
    // A missing time reads the same as an unparsable one.
    EXPECT_EQ(compact_age(std::nullopt, fixed_now()), "unknown");
    EXPECT_EQ(relative_time_text(std::nullopt, fixed_now()), "unknown");
}

}  // namespace
}  // namespace quorvane::domain
