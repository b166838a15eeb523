#pragma once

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

// Thrown where work stops because the app is quitting; nobody sees it but
// the log.
class QuitInterrupted : public Error {
public:
    QuitInterrupted() : Error("The app is quitting.") {}
};

// Tests that ask for a quit put the process back afterwards.
void reset_quit_for_tests();

}  // namespace quorvane
