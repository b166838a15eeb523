#pragma once

#include <functional>

namespace quorvane::host {

// Queues a task for the main loop (the default main context) and returns at
// once; callable from any thread. The task runs on the thread that iterates
// that context (the main thread), never on the caller's, not even when no
// loop runs at that moment: then it waits for the next iteration, and once
// the loop has ended for good it never runs. A failure escaping the task is
// logged.
void post_to_main(std::function<void()> task);

}  // namespace quorvane::host
