/*
 * Checks when the next cycle is due and what a trigger does to a cycle under way. The due time
 * comes from a start, a schedule and a drawn number, which the tests supply through a callback so
 * that the result is exact. The trigger table pairs the phase of the cycle with the trigger and
 * needs no clock.
 */
#include "core/background/schedule.hpp"

#include <gtest/gtest.h>

#include "core/background/cycle.hpp"
#include "core/util/time.hpp"

namespace quorvane::background {
namespace {

TEST(CycleSchedule, APeriodIsTheIntervalPlusAWholeMillisecondSpreadDrawnAfresh) {
    const TimePoint start = *parse_iso_time("2026-03-10T12:00:00.000Z");
    struct Case {
        double drawn;
        long long expected_ms;
    };
    const Case cases[] = {
        {0.0, 300'000},  {0.5, 315'000},      {0.99999, 329'999}, {1.0, 329'999},  // outside [0, 1): clamped
        {-0.2, 300'000}, {0.123456, 303'703},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drawn);
        // The default schedule adds up to 30 seconds to 300,000 ms and drops the fraction:
        // 0.123456 of 30,000 is 3,703.68, which gives 303,703. A draw of 1.0 ends at 329,999, one
        // below the full 330,000.
        const TimePoint due = next_due(start, {}, [&] { return c.drawn; });
        EXPECT_EQ(std::chrono::duration_cast<Milliseconds>(due - start).count(), c.expected_ms);
    }
    // A testing schedule without a spread never asks for a number.
    const TimePoint due = next_due(start, {Milliseconds(1000), Milliseconds(0)}, nullptr);
    EXPECT_EQ(due - start, Milliseconds(1000));
}

TEST(CycleSchedule, TheSystemRandomStaysInTheUnitInterval) {
    UnitRandom random = system_unit_random();
    for (int i = 0; i < 1000; ++i) {
        const double drawn = random();
        ASSERT_GE(drawn, 0.0);
        ASSERT_LT(drawn, 1.0);
    }
}

TEST(CycleTriggers, ARoutineTriggerJoinsARunningCycleAndNewInputsEndThePasses) {
    using enum Trigger;
    struct Case {
        CyclePhase phase;
        Trigger trigger;
        // Both flags are false when a trigger joins the running cycle; the second is true only
        // where new inputs end the passes.
        TriggerEffect effect;
    };
    const Case cases[] = {
        {CyclePhase::Idle, Start, {true, false}},
        {CyclePhase::Idle, Timer, {true, false}},
        {CyclePhase::Idle, WindowShown, {true, false}},
        {CyclePhase::Idle, WindowFocused, {true, false}},
        {CyclePhase::Idle, InputsChanged, {true, false}},
        {CyclePhase::Syncing, Timer, {false, false}},
        {CyclePhase::Syncing, WindowShown, {false, false}},
        {CyclePhase::Syncing, WindowFocused, {false, false}},
        // The passes after the sync read the new inputs anyway.
        {CyclePhase::Syncing, InputsChanged, {false, false}},
        {CyclePhase::Passes, Timer, {false, false}},
        {CyclePhase::Passes, WindowFocused, {false, false}},
        {CyclePhase::Passes, InputsChanged, {true, true}},
    };
    for (const Case& c : cases) {
        // Phase times ten plus trigger, so a failure message tells which row it was.
        SCOPED_TRACE(static_cast<int>(c.phase) * 10 + static_cast<int>(c.trigger));
        EXPECT_EQ(trigger_effect(c.phase, c.trigger), c.effect);
    }
}

}  // namespace
}  // namespace quorvane::background
