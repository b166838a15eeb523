#include "core/util/time.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(Time, FormatsTwentyFourCharactersWithMilliseconds) {
    TimePoint t = *parse_iso_time("2026-02-03T04:05:06.789Z");
    EXPECT_EQ(format_iso_time(t), "2026-02-03T04:05:06.789Z");
    EXPECT_EQ(format_iso_time(from_epoch_milliseconds(0)), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(format_iso_time(t).size(), 24u);
}

TEST(Time, ParsesGithubAndOffsetForms) {
    struct Case {
        const char* text;
        long long epoch_ms;  // -1: refused
    };
    const Case cases[] = {
        {"2024-01-01T00:00:00Z", 1704067200000},
        {"2024-01-01T01:30:00+01:30", 1704067200000},
        {"2024-01-01T00:00:00.5Z", 1704067200500},
        {"2024-01-01T00:00:00.123456Z", 1704067200123},
        {"2024-01-01", -1},
        {"2024-02-30T00:00:00Z", -1},
        {"2024-01-01T00:00:00", -1},
        {"not a time", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_iso_time(c.text);
        if (c.epoch_ms < 0) {
            EXPECT_FALSE(parsed.has_value());
        } else {
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(epoch_milliseconds(*parsed), c.epoch_ms);
        }
    }
}

TEST(Time, ManualSleeperAdvancesTheClock) {
    ManualClock clock(from_epoch_milliseconds(1000));
    ManualSleeper sleeper(clock);
    sleeper.sleep_for(Milliseconds(4000));
    sleeper.sleep_for(Milliseconds(-5));
    EXPECT_EQ(epoch_milliseconds(clock.now()), 5000);
    EXPECT_EQ(sleeper.total_slept(), Milliseconds(4000));
}

}  // namespace
}  // namespace quorvane
