#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
//
// A reply holds the page's promise (WebKit and JavaScriptCore objects, which
// may be touched and released on the main thread only). So replies never
// leave the main thread: they wait in a table keyed by a call number, and the
// work on other threads carries only that number and the outcome's text.
class Bridge {
public:
    // REQUIRES: table, workers and long_work outlive the bridge.
    Bridge(const service::OperationTable& table, WorkerPool& workers, service::LongWork& long_work,
           MainThreadPost post_to_main);
    // Call on the main thread. Replies still waiting are released unanswered.
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Call on the main thread. The reply is called exactly once, on the main
    // thread (unless the bridge is destroyed first), and released there.
    void handle(std::string_view message_json, BridgeReply reply);

    // Replies waiting for their outcome. Main thread only.
    std::size_t pending_replies() const;

private:
    struct PendingReplies;

    const service::OperationTable& table_;
    WorkerPool& workers_;
    service::LongWork& long_work_;
    MainThreadPost post_to_main_;
    // Shared only so a posted answer that outlives the bridge finds nothing;
    // workers hold a weak reference and never the table itself.
    std::shared_ptr<PendingReplies> pending_;
};

}  // namespace quorvane::host
