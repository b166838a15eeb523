/*
 * Checks the texts of the tray: a clock time in twelve-hour form, the same in the local time zone,
 * and the status line. The status cases pass a formatter of their own, so they do not depend on
 * the zone of the machine. The zone tests change the TZ variable through a guard object that
 * restores it.
 */
#include "core/background/tray_feed.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "core/util/time.hpp"

namespace quorvane::background {
namespace {

// Sets the process's time zone for one test and puts the previous one back.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        // Copied into a string, because setenv may overwrite the text getenv points to. An unset
        // TZ leaves saved_ empty, and the destructor then unsets it instead of setting an empty
        // value.
        if (const char* current = std::getenv("TZ")) saved_ = current;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST(TrayClockTime, IsTheHourOnATwelveHourClockAndATwoDigitMinute) {
    struct Case {
        int hour;
        int minute;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, "12:00 AM"},  {0, 5, "12:05 AM"},  {9, 7, "9:07 AM"},    {11, 59, "11:59 AM"},
        {12, 0, "12:00 PM"}, {16, 12, "4:12 PM"}, {23, 30, "11:30 PM"},
    };
    for (const Case& c : cases) EXPECT_EQ(clock_time_text(c.hour, c.minute), c.text) << c.hour << ":" << c.minute;
}

TEST(TrayClockTime, FollowsTheMachinesTimeZone) {
    const TimePoint moment = *parse_iso_time("2026-03-10T21:12:40.000Z");
    {
        TimeZone zone("UTC0");
        EXPECT_EQ(local_clock_time(moment), "9:12 PM");
    }
    {
        // EST5 means five hours behind UTC with no daylight saving rule: 21:12 becomes 16:12,
        // shown as 4:12 PM.
        TimeZone zone("EST5");
        EXPECT_EQ(local_clock_time(moment), "4:12 PM");
    }
}

// Takes the five characters from position 11, 16:12 in a time of 16:12:00; the angle brackets show
// that the text went through this formatter.
std::string hh_mm(TimePoint time) {
    return "<" + format_iso_time(time).substr(11, 5) + ">";
}

TEST(TrayStatusText, TheFirstRuleThatHoldsDecides) {
    using Failure = SyncRuns::Failure;
    struct Case {
        const char* name;
        // Holds whether a sync is running, the last success and the last failure. A Failure gives
        // its latest time first and then the start of the failures: a success at 16:30 settles one
        // of 16:20, and otherwise the text names 16:15.
        SyncRuns runs;
        const char* text;
    };
    const Case cases[] = {
        {"nothing yet", {}, "Not synced yet"},
        {"a success", {false, "2026-03-10T16:12:00.000Z", std::nullopt}, "Last synced <16:12>"},
        {"syncing wins over everything",
         {true, "2026-03-10T16:12:00.000Z", Failure{"2026-03-10T16:20:00.000Z", "2026-03-10T16:15:00.000Z"}},
         "Syncing with GitHub\u2026"},
        {"failing since the first failure after the success",
         {false, "2026-03-10T16:12:00.000Z", Failure{"2026-03-10T16:20:00.000Z", "2026-03-10T16:15:00.000Z"}},
         "Sync failing since <16:15>"},
        {"failing without any success",
         {false, std::nullopt, Failure{"2026-03-10T16:20:00.000Z", "2026-03-10T16:15:00.000Z"}},
         "Sync failing since <16:15>"},
        {"a failure the later success settled",
         {false, "2026-03-10T16:30:00.000Z", Failure{"2026-03-10T16:20:00.000Z", "2026-03-10T16:15:00.000Z"}},
         "Last synced <16:30>"},
        {"a failure whose start does not read",
         {false, std::nullopt, Failure{"2026-03-10T16:20:00.000Z", "soon"}},
         "Sync failing"},
        {"a failure time that does not read is not settled",
         {false, "2026-03-10T16:30:00.000Z", Failure{"??", "2026-03-10T16:15:00.000Z"}},
         "Sync failing since <16:15>"},
        {"a success time that does not read", {false, "yesterday", std::nullopt}, "Not synced yet"},
    };
    for (const Case& c : cases) EXPECT_EQ(tray_status_text(c.runs, hh_mm), c.text) << c.name;
}

}  // namespace
}  // namespace quorvane::background
