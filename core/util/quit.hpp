#pragma once

#include <cstdint>
#include <functional>

#include "core/util/clock.hpp"
#include "core/util/error.hpp"

namespace quorvane {

// The process is ending. Once asked, every interruptible wait returns at
// once and every transfer in flight is aborted, so quitting never waits out
// a rate-limit pause, a retry gap or a hung request. Process-wide and
// one-way; thread safe.
void request_quit();
bool quit_requested();

// Waits for `duration` unless quitting was asked, before or during the wait.
// Returns false when the wait was cut short.
bool wait_unless_quitting(Milliseconds duration);

// Runs a callback when quitting is asked, for waits that cannot use
// wait_unless_quitting (a wait that other events may end early too). The
// callback runs once, on the thread that asks to quit, or at once in the
// constructor when quitting was asked already. It must be quick and must not
// create or end a QuitSubscription. The destructor unsubscribes and waits
// for a callback under way. Thread safe.
class QuitSubscription {
public:
    explicit QuitSubscription(std::function<void()> callback);
    ~QuitSubscription();
    QuitSubscription(const QuitSubscription&) = delete;
    QuitSubscription& operator=(const QuitSubscription&) = delete;

private:
    std::uint64_t id_ = 0;
};

// Thrown where work stops because the app is quitting; nobody sees it but
// the log.
class QuitInterrupted : public Error {
public:
    QuitInterrupted() : Error("The app is quitting.") {}
};

// Tests that ask for a quit put the process back afterwards.
void reset_quit_for_tests();

}  // namespace quorvane
