/*
 * Connects the page's named requests to the HostCommands interface by adding entries to the
 * operation table. Each entry pairs a name with its argument list, a handler and the thread it
 * runs on; the handler unpacks the JSON arguments, calls one HostCommands method and wraps its
 * result, or returns a default Json when there is none.
 */
#include "host/native_commands.hpp"

#include "core/util/error.hpp"
#include "host/opener.hpp"

namespace quorvane::host {
namespace {

using service::Argument;
using service::ArgumentType;
using service::Execution;
using service::Presence;

// Returns the text of the refusal, or nothing to accept: 0 gives "expected a level from 1 to 5,
// got 0". The value is read as long long so that the range is judged before the log handler
// narrows it to int.
std::optional<std::string> check_log_level(const Json& level) {
    auto value = level.get<long long>();
    if (value < 1 || value > 5) return "expected a level from 1 to 5, got " + std::to_string(value);
    return std::nullopt;
}

}  // namespace

void register_native_commands(service::OperationTable& table, HostCommands& commands) {
    table.add({"open_url",
               {{"url", ArgumentType::Text}},
               [&commands](const Json& arguments) {
                   auto url = arguments["url"].get<std::string>();
                   // The page script's click handler filters schemes too, but page code can call
                   // invoke('open_url') directly. Throwing here keeps the precondition of
                   // HostCommands::open_url.
                   if (!is_openable_url(url)) throw Error("Only http, https, mailto and tel addresses can be opened.");
                   commands.open_url(url);
                   return Json();
               },
               Execution::MainThread});
    table.add({"autostart_is_enabled",
               {},
               [&commands](const Json&) { return Json(commands.autostart_is_enabled()); },
               Execution::MainThread});
    table.add({"autostart_enable",
               {},
               [&commands](const Json&) {
                   commands.autostart_enable();
                   return Json();
               },
               Execution::MainThread});
    table.add({"autostart_disable",
               {},
               [&commands](const Json&) {
                   commands.autostart_disable();
                   return Json();
               },
               Execution::MainThread});
    table.add({"desktop_color_scheme",
               {},
               [&commands](const Json&) { return Json(commands.desktop_color_scheme()); },
               Execution::MainThread});
    table.add({"log",
               {{"level", ArgumentType::Integer, Presence::Required, check_log_level},
                {"message", ArgumentType::Text},
                {"location", ArgumentType::Text, Presence::Optional}},
               [&commands](const Json& arguments) {
                   // Reading the level as int relies on check_log_level, attached to that argument
                   // above, having limited it to 1 to 5.
                   commands.log(arguments["level"].get<int>(), arguments["message"].get<std::string>(),
                                optional_string(arguments, "location"));
                   return Json();
               },
               Execution::MainThread});
}

}  // namespace quorvane::host
