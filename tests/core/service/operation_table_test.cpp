/*
 * Checks the table that finds an operation by name, validates its arguments against the declared
 * ones and then runs its handler. The first tests share a small table whose handlers count their
 * runs, which shows whether a refused call got as far as the handler. The later ones build their
 * own tables for asynchronous handlers, which answer through a completion and may report progress,
 * while table.call still returns the answer or throws the failure to its caller.
 */
#include "core/service/operation_table.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/util/error.hpp"

namespace quorvane::service {
namespace {

// The handlers hold a reference to runs, so the caller's counter must outlive the returned table.
OperationTable make_table(int& runs) {
    OperationTable table;
    // The handler indexes "enabled" without looking for it first. That relies on the table having
    // refused a missing or non-boolean value beforehand.
    table.add({"set_background_mode", {{"enabled", ArgumentType::Boolean}}, [&runs](const Json& arguments) {
                   ++runs;
                   return Json(arguments["enabled"]);
               }});
    table.add(
        {"read_password", {{"legacyPassword", ArgumentType::Text, Presence::Optional}}, [&runs](const Json& arguments) {
             ++runs;
             return Json(optional_string(arguments, "legacyPassword").value_or("none"));
         }});
    // The extra check returns nothing to accept the list, or a phrase that the table places after
    // the colon of its error message. For [1,-2] the 1 parses as unsigned and passes, the -2 does
    // not, and the phrase is returned.
    table.add({"set_items",
               {{"items", ArgumentType::List, Presence::Required,
                 [](const Json& items) -> std::optional<std::string> {
                     for (const auto& item : items)
                         if (!item.is_number_unsigned()) return "every item must be a non-negative integer";
                     return std::nullopt;
                 }}},
               [&runs](const Json&) {
                   ++runs;
                   return Json();
               }});
    return table;
}

TEST(OperationTable, ValidatesBeforeTheHandlerRuns) {
    struct Case {
        const char* name;
        const char* arguments;
        const char* error;  // nullptr: accepted
    };
    // A null counts as not given: for the required "enabled" it is reported as missing, for the
    // optional "legacyPassword" it is accepted. Null in place of the whole argument object is
    // accepted too, but an array is not, even when its element has the right type.
    const Case cases[] = {
        {"set_background_mode", R"({"enabled":true})", nullptr},
        {"set_background_mode", R"({})", "Missing argument \"enabled\" for command \"set_background_mode\"."},
        {"set_background_mode", R"({"enabled":null})",
         "Missing argument \"enabled\" for command \"set_background_mode\"."},
        {"set_background_mode", R"({"enabled":"true"})",
         "Invalid argument \"enabled\" for command \"set_background_mode\": expected a boolean, got a text."},
        {"set_background_mode", R"({"enabled":1})",
         "Invalid argument \"enabled\" for command \"set_background_mode\": expected a boolean, got an integer."},
        {"set_background_mode", R"([true])",
         "The arguments of command \"set_background_mode\" must be an object of named arguments."},
        {"read_password", R"({})", nullptr},
        {"read_password", R"(null)", nullptr},
        {"read_password", R"({"legacyPassword":null})", nullptr},
        {"read_password", R"({"legacyPassword":"x"})", nullptr},
        {"read_password", R"({"legacyPassword":5})",
         "Invalid argument \"legacyPassword\" for command \"read_password\": expected a text, got an integer."},
        {"set_items", R"({"items":[1,2]})", nullptr},
        {"set_items", R"({"items":[1,-2]})",
         "Invalid argument \"items\" for command \"set_items\": every item must be a non-negative integer."},
        {"no_such_command", R"({})", "Unknown command \"no_such_command\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.arguments);
        // A new counter and table for each row let the expected count be exactly 0 or 1.
        int runs = 0;
        OperationTable table = make_table(runs);
        Json arguments = Json::parse(c.arguments);
        if (c.error) {
            try {
                table.call(c.name, arguments);
                // Reached only if the call returned normally. FAIL returns from the test function,
                // so the remaining rows are not run.
                FAIL() << "accepted";
            } catch (const Error& e) {
                EXPECT_EQ(e.what(), std::string(c.error));
            }
            // The right message alone could also come after the handler had run; the zero count
            // rules that out.
            EXPECT_EQ(runs, 0);
        } else {
            EXPECT_NO_THROW(table.call(c.name, arguments));
            EXPECT_EQ(runs, 1);
        }
    }
}

TEST(OperationTable, OptionalArgumentAbsentReachesHandlerAsAbsent) {
    int runs = 0;
    OperationTable table = make_table(runs);
    EXPECT_EQ(table.call("read_password", Json()), "none");
    EXPECT_EQ(table.call("read_password", Json{{"legacyPassword", "old"}}), "old");
}

TEST(OperationTable, RefusesDuplicateMembersInJsonText) {
    // The repeated "a" sits in an object inside a list, so the check has to reach nested levels.
    // The next line repeats the name only across different objects, which is allowed.
    EXPECT_THROW(parse_json_strict(R"({"items":[{"a":1,"a":2}]})"), Error);
    EXPECT_NO_THROW(parse_json_strict(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})"));
}

TEST(OperationTable, ACallContextReachesOperationsThatReportProgress) {
    OperationTable table;
    auto run = [](const Json& arguments, const ProgressSink& progress) {
        // The sink is empty when the caller passes no context, so it is tested before each report.
        // With steps 2 it receives {"done":1} and then {"done":2}.
        for (int step = 1; step <= arguments["steps"].get<int>(); ++step)
            if (progress) progress(Json{{"done", step}});
        return Json("done");
    };
    // The plain handler is left empty because the asynchronous one is set on the next line.
    Operation long_work{"long_work", {{"steps", ArgumentType::Integer}}, {}, Execution::Worker, WorkClass::Long};
    // The first argument of done carries a failure, and null means success. This handler answers
    // on the calling thread before it returns.
    long_work.async_handler = [run](const Json& arguments, const CallContext& context, Completion done) {
        done(nullptr, run(arguments, context.progress));
    };
    table.add(std::move(long_work));
    table.add({"quick_work", {}, [](const Json&) { return Json("quick"); }});

    std::vector<Json> steps;
    // The sink refers to steps, so the vector must live as long as the context is used.
    CallContext context{[&steps](const Json& step) { steps.push_back(step); }};
    EXPECT_EQ(table.call("long_work", Json{{"steps", 2}}, context), "done");
    EXPECT_EQ(steps, (std::vector<Json>{Json{{"done", 1}}, Json{{"done", 2}}}));
    // Without a context (the bridge's way) nothing is reported.
    EXPECT_EQ(table.call("long_work", Json{{"steps", 3}}), "done");
    // The size is still 2, so the three steps of the call without a context reached no sink, not
    // even the one from the earlier call.
    EXPECT_EQ(steps.size(), 2u);
    // Operations without progress ignore the context; validation still comes first.
    EXPECT_EQ(table.call("quick_work", Json(), context), "quick");
    // The text "two" fails the integer check before the handler starts, so no progress is added
    // either.
    EXPECT_THROW(table.call("long_work", Json{{"steps", "two"}}, context), Error);
    EXPECT_EQ(steps.size(), 2u);
}

TEST(OperationTable, AnAsynchronousOperationMayAnswerLaterFromAnotherThreadAndOnlyOnce) {
    OperationTable table;
    // Declared outside the handler because the thread outlives the handler's return. It must be
    // joined before it is destroyed, or the program terminates.
    std::thread answering;
    Operation later{"later", {}, {}, Execution::Worker, WorkClass::Long};
    // The thread takes its own copy of done, since the parameter is gone once the handler returns.
    later.async_handler = [&answering](const Json&, const CallContext&, Completion done) {
        // Answers twice; the caller hears the first.
        answering = std::thread([done] {
            done(nullptr, Json("late"));
            done(nullptr, Json("again"));
        });
    };
    table.add(std::move(later));
    Operation throwing{"throwing", {}, {}, Execution::Worker, WorkClass::Long};
    // Throws without ever calling done, so table.call must pass the exception on rather than wait
    // for an answer.
    throwing.async_handler = [](const Json&, const CallContext&, Completion) { throw Error("Nothing to do."); };
    table.add(std::move(throwing));

    // The handler may return before its thread has answered, so the call has to wait for the
    // completion.
    EXPECT_EQ(table.call("later", Json::object()), "late");
    // Waits until the second answer has been given as well, so that it arrives after the call has
    // returned or while it is returning, and must do no harm.
    answering.join();
    try {
        table.call("throwing", Json::object());
        ADD_FAILURE() << "expected the handler's failure";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Nothing to do.");
    }
}

}  // namespace
}  // namespace quorvane::service
