#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace quorvane::ai {

// How many model calls (OpenRouter requests and Codex processes together)
// the process runs at once. Background runners, the screens and the CLI can
// all start generations; without a bound a burst of them would start as many
// Codex processes or open requests as there are callers.
inline constexpr std::size_t kMaxConcurrentModelCalls = 3;
// Code reviews have slots of their own: one holds its slot for up to 45
// minutes, so sharing the short calls' slots would let a few reviews stop
// every brief, chat answer and dashboard.
inline constexpr std::size_t kMaxConcurrentReviews = 2;

inline constexpr const char* kWaitingForModelCallMessage = "Waiting for another AI request…";
inline constexpr const char* kWaitingForReviewMessage = "Waiting for another review to finish";

// Short calls (briefs, chat answers, dashboards, turn inference) and code
// reviews, each kind with slots of its own.
enum class ModelCallKind { Short, Review };

// Told `true` when a caller finds every slot of its kind taken and starts
// to wait, and `false` once it has one (only when it had to wait). Should
// not throw; what it throws is dropped.
using SlotWaitListener = std::function<void(bool waiting)>;

// Two counting semaphores. Thread safe.
class ModelCallLimiter {
public:
    explicit ModelCallLimiter(std::size_t short_slots = kMaxConcurrentModelCalls,
                              std::size_t review_slots = kMaxConcurrentReviews);
    ModelCallLimiter(const ModelCallLimiter&) = delete;
    ModelCallLimiter& operator=(const ModelCallLimiter&) = delete;

    // Holds one slot of `kind` for its lifetime; waits for a free one when
    // all are taken, telling `on_wait` (called without the limiter's lock).
    class Slot {
    public:
        explicit Slot(ModelCallLimiter& limiter, ModelCallKind kind = ModelCallKind::Short,
                      const SlotWaitListener& on_wait = {})
            : limiter_(limiter), kind_(kind) {
            limiter_.acquire(kind_, on_wait);
        }
        ~Slot() { limiter_.release(kind_); }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

    private:
        ModelCallLimiter& limiter_;
        ModelCallKind kind_;
    };

    std::size_t in_use(ModelCallKind kind = ModelCallKind::Short) const;
    std::size_t waiting(ModelCallKind kind = ModelCallKind::Short) const;

private:
    struct Pool {
        std::size_t free = 0;
        std::size_t in_use = 0;
        std::size_t waiting = 0;
    };

    void acquire(ModelCallKind kind, const SlotWaitListener& on_wait);
    void release(ModelCallKind kind);
    Pool& pool(ModelCallKind kind) { return pools_[static_cast<std::size_t>(kind)]; }
    const Pool& pool(ModelCallKind kind) const { return pools_[static_cast<std::size_t>(kind)]; }

    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::array<Pool, 2> pools_;
};

// The one limiter of the process, which every model call passes.
ModelCallLimiter& model_call_limiter();

}  // namespace quorvane::ai
