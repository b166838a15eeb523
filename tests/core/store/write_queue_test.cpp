/*
 * Checks that a write queue runs its tasks one at a time in the order they were enqueued, and
 * hands each result or exception to the caller that enqueued it. Since enqueue returns only when
 * its task is done, the test calls it from separate threads and holds the first task back until
 * all three are in line.
 */
#include "core/store/write_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/util/error.hpp"

namespace quorvane::store {
namespace {

// Spins without a time limit until the count matches exactly, so it must be called while no task
// can finish and keep the count from being reached.
void wait_until_unfinished(const WriteQueue& queue, std::uint64_t count) {
    while (queue.unfinished_tasks() != count) std::this_thread::yield();
}

TEST(WriteQueue, RunsInEnqueueOrderOneAtATimeAndIsolatesFailures) {
    WriteQueue queue;
    std::promise<void> release_first;
    std::shared_future<void> first_may_finish = release_first.get_future().share();
    std::mutex log_mutex;
    std::vector<std::string> log;
    std::atomic<int> running = 0;
    std::atomic<int> most_running = 0;
    auto task = [&](std::string name, bool fails) {
        // The name and the flag are copied because the task runs after this factory has returned.
        // The rest are locals of the test, which outlive the task.
        return [&, name, fails]() -> int {
            int now = ++running;
            most_running = std::max(most_running.load(), now);
            if (name == "first") first_may_finish.wait();
            {
                std::lock_guard lock(log_mutex);
                log.push_back(name);
            }
            // Lowered before the throw, so a failing task does not stay counted as running.
            --running;
            if (fails) throw Error("The second task failed.");
            return static_cast<int>(name.size());
        };
    };

    // Each caller enqueues only after the previous one holds its place, so
    // the enqueue order is known; the first task holds the queue meanwhile.
    auto first = std::async(std::launch::async, [&] { return queue.enqueue(task("first", false)); });
    wait_until_unfinished(queue, 1);
    auto second = std::async(std::launch::async, [&] { return queue.enqueue(task("second", true)); });
    wait_until_unfinished(queue, 2);
    auto third = std::async(std::launch::async, [&] { return queue.enqueue(task("third", false)); });
    wait_until_unfinished(queue, 3);
    release_first.set_value();

    // The result is the length of the name, and "first" has 5 letters.
    EXPECT_EQ(first.get(), 5);
    try {
        second.get();
        ADD_FAILURE() << "the second task's error did not reach its caller";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "The second task failed.");
    }
    EXPECT_EQ(third.get(), 5);
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(most_running, 1);
    EXPECT_EQ(queue.unfinished_tasks(), 0u);

    // Still usable after a failure, and void tasks work too.
    bool ran = false;
    queue.enqueue([&] { ran = true; });
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace quorvane::store
