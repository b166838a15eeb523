#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace quorvane::ai {

// How many model calls (OpenRouter requests and Codex processes together)
// the process runs at once. Background runners, the screens and the CLI can
// all start generations; without a bound a burst of them would start as many
// Codex processes or open requests as there are callers.
inline constexpr std::size_t kMaxConcurrentModelCalls = 3;

// A counting semaphore. Thread safe.
class ModelCallLimiter {
public:
    explicit ModelCallLimiter(std::size_t slots = kMaxConcurrentModelCalls) : free_(slots) {}
    ModelCallLimiter(const ModelCallLimiter&) = delete;
    ModelCallLimiter& operator=(const ModelCallLimiter&) = delete;

    // Holds one slot for its lifetime; waits for a free one when all are taken.
    class Slot {
    public:
        explicit Slot(ModelCallLimiter& limiter) : limiter_(limiter) { limiter_.acquire(); }
        ~Slot() { limiter_.release(); }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

    private:
        ModelCallLimiter& limiter_;
    };

    std::size_t in_use() const;
    std::size_t waiting() const;

private:
    void acquire();
    void release();

    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t free_;
    std::size_t in_use_ = 0;
    std::size_t waiting_ = 0;
};

// The one limiter of the process, which every model call passes.
ModelCallLimiter& model_call_limiter();

}  // namespace quorvane::ai
