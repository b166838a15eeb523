/*
 * Turns a message from the page into an operation run and an answer. A failed parse or validation
 * is answered on the spot; once an operation has started, outcome_of folds its result or exception
 * into a BridgeOutcome. Background tasks own their arguments and reply, because handle returns
 * without waiting for them.
 */
#include "host/bridge.hpp"

#include <memory>

#include "core/util/error.hpp"

namespace quorvane::host {
namespace {

// A null failure means success, even when value is JSON null. Otherwise value is ignored, and
// rethrowing lets the catch clauses tell exception types apart.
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
    const Json* name = message.is_object() ? find_member(message, "name") : nullptr;
    if (!name || !name->is_string()) throw Error("The page sent a call without a command name.");
    // Reached only for an object: anything else left name null and threw above.
    const Json* arguments = find_member(message, "args");
    return {name->get<std::string>(), arguments ? *arguments : Json::object()};
}

Bridge::Bridge(const service::OperationTable& table, WorkerPool& workers, service::LongWork& long_work,
               MainThreadPost post_to_main)
    : table_(table), workers_(workers), long_work_(long_work), post_to_main_(std::move(post_to_main)) {}

void Bridge::handle(std::string_view message_json, BridgeReply reply) const {
    const service::Operation* operation = nullptr;
    BridgeRequest request;
    try {
        request = parse_bridge_message(message_json);
        operation = &table_.validate(request.name, request.arguments);
    } catch (const std::exception& failure) {
        reply({false, {}, service::failure_sentence(failure)});
        return;
    }
    if (operation->execution == service::Execution::MainThread) {
        // Capturing reply by reference relies on start calling back before it returns.
        service::OperationTable::start(*operation, request.arguments, [&reply](std::exception_ptr failure, Json value) {
            reply(outcome_of(failure, value));
        });
        return;
    }
    // std::function needs a copyable closure, so copies of the task share one reply.
    auto shared_reply = std::make_shared<BridgeReply>(std::move(reply));
    auto task = [operation, arguments = std::move(request.arguments), shared_reply, post = post_to_main_] {
        service::OperationTable::start(*operation, arguments,
                                       [shared_reply, post](std::exception_ptr failure, Json value) {
                                           // Copies of the posted closure share this outcome, and
                                           // running it moves the text out, so it must run only
                                           // once.
                                           auto outcome = std::make_shared<BridgeOutcome>(outcome_of(failure, value));
                                           post([shared_reply, outcome] { (*shared_reply)(std::move(*outcome)); });
                                       });
    };
    if (operation->work == service::WorkClass::Long)
        long_work_.start(std::move(task));
    else
        workers_.submit(std::move(task));
}

}  // namespace quorvane::host
