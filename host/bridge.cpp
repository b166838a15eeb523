/*
 * Turns a JSON call from the page into a run of one operation from the table, and its result into
 * one reply. A call is parsed and validated first, and a failure there is answered on the spot.
 * Main-thread operations start in place. For the others the reply is stored under a new number,
 * and the task sent to another thread posts its outcome back with that number, which finds the
 * reply again.
 */
#include "host/bridge.hpp"

#include <memory>
#include <unordered_map>

#include "core/util/error.hpp"

namespace quorvane::host {
namespace {

// The value is read only when there is no failure. An exception not derived from std::exception
// has no message to pass on, so it gets the fixed sentence.
BridgeOutcome outcome_of(std::exception_ptr failure, const Json& value) {
    if (!failure) return {true, value.dump(-1, ' ', false, Json::error_handler_t::replace), {}};
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return {false, {}, service::failure_sentence(error)};
    } catch (...) {
        return {false, {}, "Unexpected failure."};
    }
}

}  // namespace

BridgeRequest parse_bridge_message(std::string_view message_json) {
    Json message = parse_json_strict(message_json);
    // A message that is not an object leaves name null and throws below, so args is only looked up
    // in an object. A missing args becomes an empty object, while an explicit null stays null.
    const Json* name = message.is_object() ? find_member(message, "name") : nullptr;
    if (!name || !name->is_string()) throw Error("The page sent a call without a command name.");
    const Json* arguments = find_member(message, "args");
    return {name->get<std::string>(), arguments ? *arguments : Json::object()};
}

struct Bridge::PendingReplies {
    std::uint64_t next_call = 0;
    std::unordered_map<std::uint64_t, BridgeReply> waiting;

    // Main thread only. The reply is taken out of the table before it runs,
    // so a reply that calls back into the bridge finds a consistent table,
    // and it is released here, on this thread, when it returns.
    void answer(std::uint64_t call, BridgeOutcome outcome) {
        auto entry = waiting.find(call);
        // The first answer erases the entry, so a second one for the same number does nothing.
        if (entry == waiting.end()) return;
        BridgeReply reply = std::move(entry->second);
        waiting.erase(entry);
        reply(std::move(outcome));
    }
};

Bridge::Bridge(const service::OperationTable& table, WorkerPool& workers, service::LongWork& long_work,
               MainThreadPost post_to_main)
    : table_(table),
      workers_(workers),
      long_work_(long_work),
      post_to_main_(std::move(post_to_main)),
      pending_(std::make_shared<PendingReplies>()) {}

Bridge::~Bridge() = default;

std::size_t Bridge::pending_replies() const {
    return pending_->waiting.size();
}

void Bridge::handle(std::string_view message_json, BridgeReply reply) {
    const service::Operation* operation = nullptr;
    BridgeRequest request;
    try {
        request = parse_bridge_message(message_json);
        // Only the address is kept, and tasks on other threads use it later, so the operation must
        // stay in place until they have run.
        operation = &table_.validate(request.name, request.arguments);
    } catch (const std::exception& failure) {
        reply({false, {}, service::failure_sentence(failure)});
        return;
    }
    if (operation->execution == service::Execution::MainThread) {
        // The callback borrows reply by reference, so it is valid only while this call of handle
        // is running.
        service::OperationTable::start(*operation, request.arguments, [&reply](std::exception_ptr failure, Json value) {
            reply(outcome_of(failure, value));
        });
        return;
    }
    // The reply is stored before the task is handed over, so its entry exists whenever the outcome
    // comes back. From here on the local reply is moved from.
    const std::uint64_t call = ++pending_->next_call;
    pending_->waiting.emplace(call, std::move(reply));
    // Everything captured below may be copied, kept and released on any
    // thread: the call number, the arguments and a weak handle, no reply.
    std::weak_ptr<PendingReplies> replies = pending_;
    // The post function is copied instead of capturing this, because the task may still run after
    // the bridge is gone.
    auto task = [operation, arguments = std::move(request.arguments), call, replies, post = post_to_main_] {
        service::OperationTable::start(*operation, arguments,
                                       [call, replies, post](std::exception_ptr failure, Json value) {
                                           post([call, replies, outcome = outcome_of(failure, value)]() mutable {
                                               if (auto table = replies.lock()) table->answer(call, std::move(outcome));
                                           });
                                       });
    };
    if (operation->work == service::WorkClass::Long)
        long_work_.start(std::move(task));
    else
        workers_.submit(std::move(task));
}

}  // namespace quorvane::host
