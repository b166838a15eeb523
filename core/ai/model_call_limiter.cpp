/*
 * Blocks callers on a condition variable until a slot is free, with one mutex guarding the three
 * counts.
 */
#include "core/ai/model_call_limiter.hpp"

namespace quorvane::ai {

void ModelCallLimiter::acquire() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // The condition is tested again after each wake-up, since another caller may have taken the
    // slot first.
    freed_.wait(lock, [this] { return free_ > 0; });
    --waiting_;
    --free_;
    ++in_use_;
}

void ModelCallLimiter::release() {
    {
        std::lock_guard lock(mutex_);
        ++free_;
        --in_use_;
    }
    freed_.notify_one();
}

std::size_t ModelCallLimiter::in_use() const {
    std::lock_guard lock(mutex_);
    return in_use_;
}

std::size_t ModelCallLimiter::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

ModelCallLimiter& model_call_limiter() {
    static ModelCallLimiter limiter;
    return limiter;
}

}  // namespace quorvane::ai
