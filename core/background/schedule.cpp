/*
 * Computes when a timer fires next: a fixed interval plus a random whole-millisecond delay, drawn
 * from the caller's source or from the mutex-guarded one built here.
 */
#include "core/background/schedule.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <random>

namespace quorvane::background {

UnitRandom system_unit_random() {
    struct Source {
        std::mutex mutex;
        std::mt19937_64 engine{std::random_device{}()};
        std::uniform_real_distribution<double> unit{0.0, 1.0};
    };
    // Shared ownership lets copies of the returned function draw from one engine and lock,
    // continuing a single sequence.
    auto source = std::make_shared<Source>();
    return [source] {
        std::lock_guard lock(source->mutex);
        return source->unit(source->engine);
    };
}

TimePoint next_due(TimePoint now, const CycleSchedule& schedule, const UnitRandom& random) {
    const long long spread_ms = std::max<long long>(0, schedule.spread.count());
    long long extra = 0;
    if (spread_ms > 0) {
        double drawn = random ? random() : 0.0;
        if (!(drawn >= 0.0)) drawn = 0.0;  // also catches NaN
        // With a 30,000 ms spread, a draw of 0.5 adds 15,000 ms, while 1.0 is capped at 29,999.
        extra = std::min(spread_ms - 1, static_cast<long long>(std::floor(drawn * static_cast<double>(spread_ms))));
    }
    return now + schedule.interval + Milliseconds(extra);
}

}  // namespace quorvane::background
