#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace quorvane::store {

// The one ordering between writers that need it (a sync run's ingestion, a
// code-review run's row): tasks run one at a time, in the order they were
// enqueued. A failed task does not stop the queue; its error reaches only its
// own caller.
//
// Thread safety: enqueue may be called from any thread; it runs the task on
// the calling thread once every earlier task has finished.
// REQUIRES: a task never enqueues another task and waits for it (it would
// wait for itself forever).
class WriteQueue {
public:
    template <typename Task>
    auto enqueue(Task&& task) -> std::invoke_result_t<Task&> {
        using Result = std::invoke_result_t<Task&>;
        if constexpr (std::is_void_v<Result>) {
            run_in_turn([&] { task(); });
        } else {
            std::optional<Result> result;
            run_in_turn([&] { result.emplace(task()); });
            return std::move(*result);
        }
    }

    // Tasks enqueued and not yet finished (running or waiting their turn).
    std::uint64_t unfinished_tasks() const;

private:
    // Runs `body` in its turn and rethrows what it throws.
    void run_in_turn(const std::function<void()>& body);

    mutable std::mutex mutex_;
    std::condition_variable turn_changed_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t now_serving_ = 0;
};

}  // namespace quorvane::store
