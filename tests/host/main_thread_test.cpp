#include "host/main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace quorvane::host {
namespace {

// A worker posting while no loop runs (the app quitting, waiting for its
// workers) could acquire the idle main context and run the task itself; the
// task answers the page through WebKit, so it must wait for the main thread.
TEST(PostToMain, ATaskPostedWhileNoLoopRunsWaitsForTheMainThread) {
    std::optional<std::thread::id> ran_on;
    std::thread worker([&] { post_to_main([&] { ran_on = std::this_thread::get_id(); }); });
    worker.join();
    EXPECT_FALSE(ran_on.has_value()) << "the task ran on the thread that posted it";

    while (!ran_on && g_main_context_iteration(nullptr, FALSE)) {
    }
    ASSERT_TRUE(ran_on.has_value());
    EXPECT_EQ(*ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace quorvane::host
