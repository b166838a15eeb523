/*
 * Finds operations by name, checks arguments against the declared list and runs the handler. The
 * call methods validate first and block until there is an answer, even from an asynchronous
 * handler; the start methods expect validated arguments and report through a completion. Both
 * paths turn null arguments into an empty object, so a handler can count on receiving an object.
 */
#include "core/service/operation_table.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>

#include "core/util/error.hpp"

namespace quorvane::service {
namespace {

const char* expected_text(ArgumentType type) {
    switch (type) {
        case ArgumentType::Text:
            return "a text";
        case ArgumentType::Boolean:
            return "a boolean";
        case ArgumentType::Integer:
            return "an integer";
        case ArgumentType::UnsignedInteger:
            return "a non-negative integer";
        case ArgumentType::Number:
            return "a number";
        case ArgumentType::Object:
            return "an object";
        case ArgumentType::List:
            return "a list";
        case ArgumentType::Any:
            return "a value";
    }
    return "a value";
}

bool has_type(const Json& value, ArgumentType type) {
    switch (type) {
        case ArgumentType::Text:
            return value.is_string();
        case ArgumentType::Boolean:
            return value.is_boolean();
        case ArgumentType::Integer:
            // True for signed and unsigned integers alike, but not for 5.0, which is held as a
            // floating-point number.
            return value.is_number_integer();
        case ArgumentType::UnsignedInteger:
            // A non-negative integer may be held as signed or unsigned. The second test admits a
            // signed 5 and refuses -1.
            return value.is_number_unsigned() || (value.is_number_integer() && value.get<long long>() >= 0);
        case ArgumentType::Number:
            return value.is_number();
        case ArgumentType::Object:
            return value.is_object();
        case ArgumentType::List:
            return value.is_array();
        case ArgumentType::Any:
            return true;
    }
    return false;
}

std::string in_quotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

}  // namespace

// The name is copied first because the operation is moved into the map. A second operation of the
// same name throws and leaves the first in place.
void OperationTable::add(Operation operation) {
    std::string name = operation.name;
    if (!operations_.emplace(name, std::move(operation)).second)
        throw std::logic_error("operation added twice: " + name);
}

// The map's transparent comparison allows a lookup by string_view without building a string. The
// returned pointer stays valid when further operations are added.
const Operation* OperationTable::find(std::string_view name) const {
    auto it = operations_.find(name);
    return it == operations_.end() ? nullptr : &it->second;
}

std::vector<std::string> OperationTable::names() const {
    std::vector<std::string> result;
    for (const auto& [name, operation] : operations_) result.push_back(name);
    return result;
}

const Operation& OperationTable::validate(std::string_view name, const Json& arguments) const {
    const Operation* operation = find(name);
    if (!operation) throw Error("Unknown command " + in_quotes(name) + ".");
    if (!arguments.is_null() && !arguments.is_object())
        throw Error("The arguments of command " + in_quotes(name) + " must be an object of named arguments.");
    // Walks the declared arguments and not the given members, so an undeclared member is not
    // refused.
    for (const Argument& argument : operation->arguments) {
        const Json* value = find_member(arguments, argument.name);
        if (!value) {
            if (argument.presence == Presence::Optional) continue;
            throw Error("Missing argument " + in_quotes(argument.name) + " for command " + in_quotes(name) + ".");
        }
        if (!has_type(*value, argument.type))
            throw Error("Invalid argument " + in_quotes(argument.name) + " for command " + in_quotes(name) +
                        ": expected " + expected_text(argument.type) + ", got " + describe_json_type(*value) + ".");
        // Runs only after the type matched, so a check may read the value as its declared type.
        // The reason it returns is set inside a sentence that gets its full stop here.
        if (argument.check) {
            if (auto reason = argument.check(*value))
                throw Error("Invalid argument " + in_quotes(argument.name) + " for command " + in_quotes(name) + ": " +
                            *reason + ".");
        }
    }
    return *operation;
}

Json OperationTable::call(std::string_view name, const Json& arguments) const {
    // The empty context means an empty progress sink. Calling an empty std::function throws, so an
    // operation must test the sink before reporting a step.
    return call(name, arguments, {});
}

Json OperationTable::call(std::string_view name, const Json& arguments, const CallContext& context) const {
    const Operation& operation = validate(name, arguments);
    const Json& given = arguments.is_null() ? Json::object() : arguments;
    if (!operation.async_handler) return operation.handler(given);
    std::promise<Json> answer;
    auto result = answer.get_future();
    start(operation, given, context, [&answer](std::exception_ptr failure, Json value) {
        if (failure)
            answer.set_exception(failure);
        else
            answer.set_value(std::move(value));
    });
    // Waits for the completion, on whichever thread it comes, then returns the value or rethrows
    // the failure. A handler that never completes would keep the caller blocked.
    return result.get();
}

void OperationTable::start(const Operation& operation, const Json& arguments, Completion done) {
    start(operation, arguments, {}, std::move(done));
}

void OperationTable::start(const Operation& operation, const Json& arguments, const CallContext& context,
                           Completion done) {
    const Json& given = arguments.is_null() ? Json::object() : arguments;
    if (operation.async_handler) {
        // A handler that throws before it took charge of `done` still answers.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        // The exchange returns the old flag, so the first completion sees false and goes through,
        // and a later one sees true and is dropped. If a handler answers and then throws, the
        // failure caught below is discarded. The flag is shared because copies of this callable
        // may outlive the call.
        Completion once = [answered, done](std::exception_ptr failure, Json value) {
            if (!answered->exchange(true)) done(failure, std::move(value));
        };
        try {
            // The arguments are a local copy that ends with this call, so a handler that answers
            // later must copy what it needs before it returns.
            operation.async_handler(given, context, once);
        } catch (...) {
            once(std::current_exception(), {});
        }
        return;
    }
    Json value;
    try {
        value = operation.handler(given);
    } catch (...) {
        return done(std::current_exception(), {});
    }
    // Called outside the try block, so a failure inside the completion is not reported through the
    // same completion a second time.
    done(nullptr, std::move(value));
}

// An Error already carries a sentence for the user and is shown as it is. Another exception saying
// "disk full" becomes "Unexpected failure: disk full".
std::string failure_sentence(const std::exception& failure) {
    if (dynamic_cast<const Error*>(&failure)) return failure.what();
    return std::string("Unexpected failure: ") + failure.what();
}

}  // namespace quorvane::service
