#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.hpp"

namespace quorvane::service {

enum class ArgumentType { Text, Boolean, Integer, UnsignedInteger, Number, Object, List, Any };
enum class Presence { Required, Optional };

// Where the host runs an operation: native commands that touch the window or
// must keep arrival order run on the main thread; everything else on the
// worker pool. The CLI runs both kinds the same way.
enum class Execution { Worker, MainThread };

// How long an operation may take. Quick ones (reads, settings, notes, status)
// share the host's worker pool; long ones (sync, backup, model calls, reviews,
// mirror work) run on threads of their own, so a quick call is never queued
// behind a sync that waits out a rate limit or a model call that takes minutes.
enum class WorkClass { Quick, Long };

struct Argument {
    std::string name;
    ArgumentType type;
    Presence presence = Presence::Required;
    // A further check of a value already of the right type (list elements,
    // records). Returns the reason it is refused, or nothing when it is fine.
    std::function<std::optional<std::string>(const Json&)> check = {};
};

using Handler = std::function<Json(const Json& arguments)>;

// Where a long operation reports how far it has come, one JSON record per
// step (e.g. {"phase": "details", "done": 3, "total": 12}). May be called
// from the operation's own threads, one call at a time.
using ProgressSink = std::function<void(const Json& step)>;

// What a caller hands an operation besides its arguments. Every member may
// be empty: the host's bridge passes none, the CLI a progress printer.
struct CallContext {
    ProgressSink progress;
};

// Called once with the failure, or with the result.
using Completion = std::function<void(std::exception_ptr failure, Json result)>;
// An operation that may answer later on another thread instead of blocking
// its caller: a request that joins work already under way (a sync of the
// same scope) registers `done` and returns at once.
using AsyncHandler = std::function<void(const Json& arguments, const CallContext& context, Completion done)>;

struct Operation {
    std::string name;
    std::vector<Argument> arguments;
    Handler handler;  // empty when `async_handler` is set
    Execution execution = Execution::Worker;
    WorkClass work = WorkClass::Quick;
    AsyncHandler async_handler = {};
};

// The one list of every operation the host bridge and the CLI can call.
// Arguments are validated here, once, before any handler runs: a missing
// required argument, or one of the wrong JSON type, is refused with a sentence
// naming the argument and the operation; optional arguments accept absent and
// null; an unknown name is refused as an unknown command.
//
// Thread safety: fill the table before sharing it; afterwards every method is
// const and may be called from any thread.
class OperationTable {
public:
    // REQUIRES: no operation of the same name was added before.
    void add(Operation operation);
    const Operation* find(std::string_view name) const;
    std::vector<std::string> names() const;

    // Throws Error when the name is unknown or the arguments are refused.
    const Operation& validate(std::string_view name, const Json& arguments) const;
    // Validates, then runs the handler on the calling thread. Handler failures
    // propagate as thrown (Error carries the user-facing sentence).
    Json call(std::string_view name, const Json& arguments) const;
    // As above, handing `context` to operations that take one.
    Json call(std::string_view name, const Json& arguments, const CallContext& context) const;

    // Runs an already validated operation: the plain handler on the calling
    // thread, or the asynchronous one, which may call `done` later from
    // another thread. Never throws; every failure reaches `done`.
    static void start(const Operation& operation, const Json& arguments, Completion done);
    static void start(const Operation& operation, const Json& arguments, const CallContext& context, Completion done);

private:
    std::map<std::string, Operation, std::less<>> operations_;
};

// The sentence shown for a failure that escaped as something other than
// Error; the bridge and the CLI use it so nothing unwinds past them.
std::string failure_sentence(const std::exception& failure);

}  // namespace quorvane::service
