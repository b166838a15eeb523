#pragma once

#include <functional>

#include "core/util/clock.hpp"

namespace quorvane::background {

// The base period of the background cycle and the most a period is spread
// beyond it, so many clients never sync in step.
inline constexpr Milliseconds kCycleInterval{300'000};
inline constexpr Milliseconds kCycleSpread{30'000};

// A number drawn uniformly from [0, 1).
using UnitRandom = std::function<double()>;

// A source of UnitRandom seeded from the system, for production.
UnitRandom system_unit_random();

struct CycleSchedule {
    Milliseconds interval = kCycleInterval;
    Milliseconds spread = kCycleSpread;
};

// When the timer next fires after `now`: the interval plus a fresh random
// whole number of milliseconds in [0, spread). A random value outside [0, 1)
// is clamped into it. Pure apart from `random`.
TimePoint next_due(TimePoint now, const CycleSchedule& schedule, const UnitRandom& random);

}  // namespace quorvane::background
