#include "host/bridge.hpp"

#include <memory>

#include "core/util/error.hpp"

namespace quorvane::host {
namespace {

BridgeOutcome run_operation(const service::Operation& operation, const Json& arguments) {
    try {
        return {true, operation.handler(arguments.is_null() ? Json::object() : arguments), {}};
    } catch (const std::exception& failure) {
        return {false, {}, service::failure_sentence(failure)};
    } catch (...) {
        return {false, {}, "Unexpected failure."};
    }
}

}  // namespace

BridgeRequest parse_bridge_message(std::string_view message_json) {
    Json message = parse_json_strict(message_json);
    const Json* name = message.is_object() ? find_member(message, "name") : nullptr;
    if (!name || !name->is_string()) throw Error("The page sent a call without a command name.");
    const Json* arguments = find_member(message, "args");
    return {name->get<std::string>(), arguments ? *arguments : Json::object()};
}

Bridge::Bridge(const service::OperationTable& table, WorkerPool& workers, MainThreadPost post_to_main)
    : table_(table), workers_(workers), post_to_main_(std::move(post_to_main)) {}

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
        reply(run_operation(*operation, request.arguments));
        return;
    }
    auto shared_reply = std::make_shared<BridgeReply>(std::move(reply));
    workers_.submit([operation, arguments = std::move(request.arguments), shared_reply, post = post_to_main_] {
        auto outcome = std::make_shared<BridgeOutcome>(run_operation(*operation, arguments));
        post([shared_reply, outcome] { (*shared_reply)(std::move(*outcome)); });
    });
}

}  // namespace quorvane::host
