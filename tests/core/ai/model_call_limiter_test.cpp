/*
 * Checks that review calls draw on two slots apart from the slots of other calls, and that the
 * optional callback hears true when its caller starts to wait and false once it gets in. A third
 * review blocks on its own thread until the main thread frees a slot.
 */
#include "core/ai/model_call_limiter.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quorvane::ai {
namespace {

TEST(ModelCallLimiter, ReviewsWaitForTheirOwnTwoSlotsAndSayWhenTheyWait) {
    EXPECT_EQ(kMaxConcurrentReviews, 2u);
    ModelCallLimiter limiter;
    std::optional<ModelCallLimiter::Slot> first(std::in_place, limiter, ModelCallKind::Review);
    ModelCallLimiter::Slot second(limiter, ModelCallKind::Review);

    std::mutex mutex;
    std::vector<bool> told;
    std::promise<void> acquired;
    std::future<void> third_in = acquired.get_future();
    std::thread third([&] {
        ModelCallLimiter::Slot slot(limiter, ModelCallKind::Review, [&](bool waiting) {
            std::lock_guard lock(mutex);
            told.push_back(waiting);
        });
        // Reached only once the slot is held, so a future that is not ready shows that the
        // constructor still blocks.
        acquired.set_value();
    });
    while (limiter.waiting(ModelCallKind::Review) < 1) std::this_thread::yield();

    // Every short slot is still free while the reviews fill theirs.
    {
        ModelCallLimiter::Slot a(limiter), b(limiter), c(limiter);
        EXPECT_EQ(limiter.in_use(), 3u);
        EXPECT_EQ(limiter.waiting(), 0u);
    }
    EXPECT_EQ(third_in.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Frees one review slot while `second` stays held, which is why one is still in use after the
    // third thread has ended.
    first.reset();
    third_in.wait();
    third.join();
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    EXPECT_EQ(limiter.in_use(ModelCallKind::Review), 1u);

    // A caller that finds a free slot is told nothing.
    told.clear();
    {
        ModelCallLimiter::Slot free(limiter, ModelCallKind::Review, [&](bool waiting) { told.push_back(waiting); });
    }
    EXPECT_TRUE(told.empty());
}

}  // namespace
}  // namespace quorvane::ai
