/*
 * Runs each task on a detached thread and counts the unfinished ones under a mutex. The count
 * rises in start and falls when the task returns or throws; the destructor and wait_idle sleep
 * until it is zero.
 */
#include "core/service/long_work.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <thread>

namespace quorvane::service {

LongWork::~LongWork() {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return running_ == 0; });
}

void LongWork::start(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        // Counted before the thread exists: if the new thread counted itself, a destructor running
        // in between would see zero and not wait for it.
        ++running_;
    }
    try {
        std::thread([this, task = std::move(task)] {
            try {
                task();
            } catch (const std::exception& failure) {
                spdlog::error("A long task failed: {}", failure.what());
            } catch (...) {
                spdlog::error("A long task failed with an unknown failure.");
            }
            // The lock is held while notifying: the destructor may run as
            // soon as the count reaches zero.
            std::lock_guard lock(mutex_);
            --running_;
            finished_.notify_all();
        }).detach();
    } catch (...) {
        // No thread was started to lower the count, so it is taken back here; otherwise the
        // destructor would wait forever.
        std::lock_guard lock(mutex_);
        --running_;
        throw;
    }
}

std::size_t LongWork::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

bool LongWork::wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return finished_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

}  // namespace quorvane::service
