/*
 * Runs submitted tasks on a fixed set of threads that share one queue and one stop flag under a
 * mutex, which is not held while a task runs.
 */
#include "host/worker_pool.hpp"

#include "host/logging.hpp"

namespace quorvane::host {

WorkerPool::WorkerPool(std::size_t thread_count) {
    for (std::size_t i = 0; i < thread_count; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
    {
        // Setting the flag under the lock keeps a worker from testing it, missing the notification
        // and then sleeping through the join.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void WorkerPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        // Once stopping, a task is dropped silently.
        if (stopping_) return;
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerPool::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Past this check the wait guarantees a queued task, so front() is valid.
            if (stopping_) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // Tasks catch their own failures; this guard keeps a stray one from
        // ending the process, and says so.
        try {
            task();
        } catch (const std::exception& failure) {
            Log::host()->error("a worker task failed: {}", failure.what());
        } catch (...) {
            Log::host()->error("a worker task failed with an unknown failure");
        }
    }
}

}  // namespace quorvane::host
