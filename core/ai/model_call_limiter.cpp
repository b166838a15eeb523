#include "core/ai/model_call_limiter.hpp"

namespace quorvane::ai {
namespace {

void tell(const SlotWaitListener& on_wait, bool waiting) {
    if (!on_wait) return;
    try {
        on_wait(waiting);
    } catch (...) {
        // Only a display of the wait; the slot's accounting must not suffer.
    }
}

}  // namespace

ModelCallLimiter::ModelCallLimiter(std::size_t short_slots, std::size_t review_slots) {
    pool(ModelCallKind::Short).free = short_slots;
    pool(ModelCallKind::Review).free = review_slots;
}

void ModelCallLimiter::acquire(ModelCallKind kind, const SlotWaitListener& on_wait) {
    std::unique_lock lock(mutex_);
    Pool& slots = pool(kind);
    const bool must_wait = slots.free == 0;
    if (must_wait) {
        ++slots.waiting;
        if (on_wait) {
            lock.unlock();
            tell(on_wait, true);
            lock.lock();
        }
        freed_.wait(lock, [&] { return slots.free > 0; });
        --slots.waiting;
    }
    --slots.free;
    ++slots.in_use;
    if (must_wait && on_wait) {
        lock.unlock();
        tell(on_wait, false);
    }
}

void ModelCallLimiter::release(ModelCallKind kind) {
    {
        std::lock_guard lock(mutex_);
        Pool& slots = pool(kind);
        ++slots.free;
        --slots.in_use;
    }
    // Both kinds wait on one condition: wake them all so the freed slot's
    // kind is sure to hear of it.
    freed_.notify_all();
}

std::size_t ModelCallLimiter::in_use(ModelCallKind kind) const {
    std::lock_guard lock(mutex_);
    return pool(kind).in_use;
}

std::size_t ModelCallLimiter::waiting(ModelCallKind kind) const {
    std::lock_guard lock(mutex_);
    return pool(kind).waiting;
}

ModelCallLimiter& model_call_limiter() {
    static ModelCallLimiter limiter;
    return limiter;
}

}  // namespace quorvane::ai
