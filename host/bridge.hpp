#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/service/long_work.hpp"
#include "core/service/operation_table.hpp"
#include "host/worker_pool.hpp"

namespace quorvane::host {

// One call from the page: {"name": text, "args": object or null}.
struct BridgeRequest {
    std::string name;
    Json arguments;
};

// Throws Error when the message is not such an object (duplicate members
// included: a second "enabled" must not slip past validation).
BridgeRequest parse_bridge_message(std::string_view message_json);

// The answer to one call: the result as JSON text, or the error sentence.
// The text is written where the result was made (a worker for service
// operations), so a diff of megabytes is not serialized on the thread that
// draws the window. Text that is not UTF-8 is replaced, never refused.
struct BridgeOutcome {
    bool succeeded = false;
    std::string json;
    std::string error;
};

using BridgeReply = std::function<void(BridgeOutcome)>;
// Runs a task on the main thread later; must be callable from any thread.
using MainThreadPost = std::function<void(std::function<void()>)>;

// Dispatches page calls through the one operation table. Validation happens
// first, on the main thread, so a refused call never reaches a handler.
// Native commands run at once on the main thread, so they keep arrival order;
// quick service operations run on the worker pool and long ones on threads of
// their own, so a quick call is answered while any number of long ones wait.
// Either way the outcome is handed to the reply on the main thread.
class Bridge {
public:
    // REQUIRES: table, workers and long_work outlive the bridge.
    Bridge(const service::OperationTable& table, WorkerPool& workers, service::LongWork& long_work,
           MainThreadPost post_to_main);

    // Call on the main thread. The reply is called exactly once, on the main
    // thread (unless the process shuts down first).
    void handle(std::string_view message_json, BridgeReply reply) const;

private:
    const service::OperationTable& table_;
    WorkerPool& workers_;
    service::LongWork& long_work_;
    MainThreadPost post_to_main_;
};

}  // namespace quorvane::host
