/*
 * Checks the conversion between ISO time text and time points, and the manual clock and sleeper
 * that let a test pass time without waiting. Parsed values are compared as whole milliseconds
 * since the epoch, with negative counts before 1970. Text that is malformed, names a date that
 * does not exist or lies outside the clock's range has to give an empty optional.
 */
#include "core/util/time.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace quorvane {
namespace {

TEST(Time, FormatsTwentyFourCharactersWithMilliseconds) {
    TimePoint t = *parse_iso_time("2026-02-03T04:05:06.789Z");
    EXPECT_EQ(format_iso_time(t), "2026-02-03T04:05:06.789Z");
    // The milliseconds are written even when they are zero, which keeps the length at 24.
    EXPECT_EQ(format_iso_time(from_epoch_milliseconds(0)), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(format_iso_time(t).size(), 24u);
}

TEST(Time, ParsesGithubAndOffsetForms) {
    struct Case {
        const char* text;
        std::optional<long long> epoch_ms;  // nothing: refused
    };
    // Three accepted forms need care. The leap second 23:59:60 counts as the next midnight, so
    // 2026-12-31T23:59:60Z equals the start of 2027. An offset is subtracted: 01:30 at +01:30 is
    // 00:00 UTC. A fraction may have any of the lengths shown, so .5 is 500 ms and .123456 is 123
    // ms.
    const Case cases[] = {
        {"2024-01-01T00:00:00Z", 1704067200000},
        {"2024-02-29T23:59:59.999Z", 1709251199999},
        {"2000-02-29T00:00:00Z", 951782400000},
        {"1969-12-31T23:59:59Z", -1000},
        {"2026-12-31T23:59:60Z", 1798761600000},
        {"2026-02-29T00:00:00Z", std::nullopt},
        {"1900-02-29T00:00:00Z", std::nullopt},
        {"2026-04-31T00:00:00.000Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-00-10T00:00:00Z", std::nullopt},
        {"2026-01-01T24:00:00Z", std::nullopt},
        {"2026-01-01T00:60:00Z", std::nullopt},
        {"2026-01-01T00:00:00.00xZ", std::nullopt},
        {"2026-01-01t00:00:00z", 1767225600000},
        {"2026-01-01 00:00:00.250Z", 1767225600250},
        {"2024-01-01T01:30:00+01:30", 1704067200000},
        {"2024-01-01T00:00:00.5Z", 1704067200500},
        {"2024-01-01T00:00:00.123456Z", 1704067200123},
        {"2024-01-01", std::nullopt},
        {"2024-02-30T00:00:00Z", std::nullopt},
        {"2024-01-01T00:00:00", std::nullopt},
        {"not a time", std::nullopt},
        // The clock's range in whole milliseconds: 1677-09-21T00:12:43.146Z to 2262-04-11T23:47:16.854Z.
        {"2262-04-11T23:47:16.854Z", 9223372036854},
        {"2262-04-11T23:47:16.855Z", std::nullopt},
        {"2262-04-12T00:00:00Z", std::nullopt},
        {"4052-01-01T00:00:00Z", std::nullopt},
        {"9999-12-31T23:59:59.999+00:00", std::nullopt},
        {"1677-09-21T00:12:43.146Z", -9223372036854},
        {"1677-09-21T00:12:43.145Z", std::nullopt},
        {"0000-01-01T00:00:00-23:59", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_iso_time(c.text);
        if (!c.epoch_ms) {
            EXPECT_FALSE(parsed.has_value());
        } else {
            // ASSERT leaves the test here, because the next line dereferences the optional.
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(epoch_milliseconds(*parsed), *c.epoch_ms);
        }
    }
}

TEST(Time, ManualSleeperAdvancesTheClock) {
    ManualClock clock(from_epoch_milliseconds(1000));
    ManualSleeper sleeper(clock);
    sleeper.sleep_for(Milliseconds(4000));
    // A negative sleep changes neither the clock nor the total: 1000 + 4000 gives 5000, not 4995.
    sleeper.sleep_for(Milliseconds(-5));
    EXPECT_EQ(epoch_milliseconds(clock.now()), 5000);
    EXPECT_EQ(sleeper.total_slept(), Milliseconds(4000));
}

}  // namespace
}  // namespace quorvane
