/*
 * A ticket lock: run_in_turn takes the next number, sleeps until now_serving_ reaches it, then
 * runs the body with the mutex released, so other callers can still queue up.
 */
#include "core/store/write_queue.hpp"

namespace quorvane::store {

void WriteQueue::run_in_turn(const std::function<void()>& body) {
    std::uint64_t ticket;
    {
        std::unique_lock lock(mutex_);
        ticket = next_ticket_++;
        turn_changed_.wait(lock, [&] { return now_serving_ == ticket; });
    }
    // The next task's turn comes whether this one succeeded or threw.
    struct PassTurn {
        WriteQueue& queue;
        ~PassTurn() {
            std::lock_guard lock(queue.mutex_);
            ++queue.now_serving_;
            queue.turn_changed_.notify_all();
        }
    } pass_turn{*this};
    body();
}

std::uint64_t WriteQueue::unfinished_tasks() const {
    std::lock_guard lock(mutex_);
    // With 5 tickets taken and 3 tasks finished this gives 2.
    return next_ticket_ - now_serving_;
}

}  // namespace quorvane::store
