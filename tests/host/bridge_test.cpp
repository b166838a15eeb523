/*
 * Drives the bridge with the JSON messages a page would send and checks the outcome each reply
 * callback receives. The test's own thread plays the main thread: worker answers are queued in
 * posted_ and run only when run_posted() is called, so a test waiting for one has to keep draining
 * that queue. Native commands skip the queue and answer inside handle(). Further tests pin down
 * the thread on which a reply is released, and that a ticker stops once its callback returns
 * false.
 */
#include "host/bridge.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <future>

#include "core/service/operations.hpp"
#include "core/util/error.hpp"
#include "host/background.hpp"
#include "host/native_commands.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::host {
namespace {

// Keeps the side effects in call order as plain text. The two getters return fixed values and
// leave no entry, so they do not show up in calls.
class RecordingCommands final : public HostCommands {
public:
    void open_url(const std::string& url) override { calls.push_back("open_url " + url); }
    bool autostart_is_enabled() override { return false; }
    void autostart_enable() override { calls.push_back("autostart_enable"); }
    void autostart_disable() override { calls.push_back("autostart_disable"); }
    // A missing location is written as "-", so level 5 with "boom" and no location becomes "log 5
    // boom -".
    void log(int level, const std::string& message, const std::optional<std::string>& location) override {
        calls.push_back("log " + std::to_string(level) + " " + message + " " + location.value_or("-"));
    }
    std::string desktop_color_scheme() override { return "dark"; }

    std::vector<std::string> calls;
};

// The table exactly as the host builds it: the core's operations plus the
// host's own commands.
class BridgeTest : public ::testing::Test {
protected:
    // The members are built in the order they are declared: context_ needs the path of dir_, and
    // table_ needs context_. The native commands are added in the body, when commands_ exists.
    BridgeTest()
        : context_(platform::AppPaths::under_root(dir_.path()), std::make_shared<SystemClock>(),
                   std::make_shared<RealSleeper>()),
          table_(service::make_operation_table(context_)) {
        register_native_commands(table_, commands_);
    }

    // Runs one page message; main-thread tasks posted by workers are run here.
    BridgeOutcome call(const std::string& message) {
        // The reply sets the promise, and a second reply to the same message would make set_value
        // throw. Waiting on the future alone would hang for worker operations, as their answer is
        // set by a task that only this thread runs; hence the short waits with run_posted()
        // between them.
        std::promise<BridgeOutcome> answer;
        auto future = answer.get_future();
        bridge_.handle(message, [&answer](BridgeOutcome outcome) { answer.set_value(std::move(outcome)); });
        while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) run_posted();
        return future.get();
    }

    void run_posted() {
        // The queue is swapped out under the lock and run without it. A task that posts another
        // would otherwise lock the same mutex twice; what it posts waits for the next call.
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(posted_mutex_);
            tasks.swap(posted_);
        }
        for (auto& task : tasks) task();
    }

    // Declared first, so it is destroyed last and the directory outlasts the context that keeps
    // its files there.
    testing::TempDir dir_;
    service::ServiceContext context_;
    service::OperationTable table_;
    RecordingCommands commands_;
    WorkerPool workers_{2};
    service::LongWork long_work_;
    std::mutex posted_mutex_;
    std::deque<std::function<void()>> posted_;
    // Stands in for the main loop's way of accepting work from other threads: tasks are only
    // stored here, and run_posted() runs them.
    Bridge bridge_{table_, workers_, long_work_, [this](std::function<void()> task) {
                       std::lock_guard lock(posted_mutex_);
                       posted_.push_back(std::move(task));
                   }};
};

// Covers refusals at different depths: text that does not parse, an unknown name, a missing or
// mistyped argument, and values of the right type that the command itself rejects, such as level 6
// or a file: address. A null for a required argument counts as missing, not as a wrong type.
TEST_F(BridgeTest, RefusesMalformedCallsBeforeAnyCommandRuns) {
    struct Case {
        std::string message;
        std::string error;
    } cases[] = {
        {R"({"name":"no_such_command","args":{}})", "Unknown command \"no_such_command\"."},
        {R"({"name":"open_url","args":{}})", "Missing argument \"url\" for command \"open_url\"."},
        {R"({"name":"open_url","args":{"url":7}})",
         "Invalid argument \"url\" for command \"open_url\": expected a text, got an integer."},
        {R"({"name":"open_url","args":{"url":null}})", "Missing argument \"url\" for command \"open_url\"."},
        {R"({"name":"open_url","args":{"url":"https://a.test","url":"file:///etc/passwd"}})",
         "The JSON text gives the member \"url\" twice."},
        {R"({"name":"log","args":{"level":"5","message":"m"}})",
         "Invalid argument \"level\" for command \"log\": expected an integer, got a text."},
        // The tray and the close handling follow the core's cycle now; the page cannot set them.
        {R"({"name":"set_tray_status","args":{"status":"Idle"}})", "Unknown command \"set_tray_status\"."},
        {R"({"name":"set_background_mode","args":{"enabled":false}})", "Unknown command \"set_background_mode\"."},
        {R"({"name":"log","args":{"level":6,"message":"m"}})",
         "Invalid argument \"level\" for command \"log\": expected a level from 1 to 5, got 6."},
        {R"({"name":"log","args":{"level":5,"message":"m","location":3}})",
         "Invalid argument \"location\" for command \"log\": expected a text, got an integer."},
        {R"({"name":"open_url","args":{"url":"file:///etc/passwd"}})",
         "Only http, https, mailto and tel addresses can be opened."},
        {R"({"name":"remove_mirror_dir","args":{}})", "Missing argument \"name\" for command \"remove_mirror_dir\"."},
        {R"({"args":{}})", "The page sent a call without a command name."},
        {R"(not json)", ""},
    };
    for (const auto& c : cases) {
        BridgeOutcome outcome = call(c.message);
        EXPECT_FALSE(outcome.succeeded) << c.message;
        // An empty expected error means that only the failure is checked, not its wording.
        if (!c.error.empty()) {
            EXPECT_EQ(outcome.error, c.error) << c.message;
        }
    }
    // The level 6 and file: cases name real commands with well-typed arguments, so this shows that
    // they too were stopped before reaching HostCommands.
    EXPECT_TRUE(commands_.calls.empty());
}

// Also shows that args may be left out for a command that takes none, and that a null for the
// optional location is the same as giving none.
TEST_F(BridgeTest, RunsNativeCommandsInArrivalOrder) {
    std::vector<BridgeOutcome> outcomes;
    for (const std::string& message :
         {std::string(R"({"name":"autostart_enable"})"), std::string(R"({"name":"autostart_disable","args":{}})"),
          std::string(R"({"name":"log","args":{"level":3,"message":"first","location":"app"}})"),
          std::string(R"({"name":"log","args":{"level":5,"message":"boom","location":null}})"),
          std::string(R"({"name":"open_url","args":{"url":"mailto:someone@example.test"}})"),
          std::string(R"({"name":"autostart_is_enabled"})"), std::string(R"({"name":"desktop_color_scheme"})")}) {
        // Native commands answer at once, before handle() returns.
        bridge_.handle(message, [&outcomes](BridgeOutcome outcome) { outcomes.push_back(std::move(outcome)); });
    }
    // Nothing was drained from posted_, so seven outcomes here mean each answer came during
    // handle(). It has to stop the test on failure because the lines below index up to 6.
    ASSERT_EQ(outcomes.size(), 7u);
    for (const auto& outcome : outcomes) EXPECT_TRUE(outcome.succeeded) << outcome.error;
    EXPECT_EQ(outcomes[5].json, "false");
    EXPECT_EQ(outcomes[6].json, R"("dark")");
    // Seven messages leave five entries, since the two getters record nothing.
    EXPECT_EQ(commands_.calls, (std::vector<std::string>{"autostart_enable", "autostart_disable", "log 3 first app",
                                                         "log 5 boom -", "open_url mailto:someone@example.test"}));
}

// Uses a table and bridge of its own, with handlers that succeed, throw and return broken text,
// while sharing the fixture's pools and queue.
TEST_F(BridgeTest, ServiceOperationsAnswerOnTheMainThread) {
    service::OperationTable table;
    // Written on the worker and read here only after the echo answer has passed through
    // posted_mutex_, which orders the two accesses.
    std::thread::id handler_thread;
    table.add({"echo",
               {{"text", service::ArgumentType::Text}},
               [&handler_thread](const Json& arguments) {
                   handler_thread = std::this_thread::get_id();
                   return Json(arguments["text"]);
               },
               service::Execution::Worker});
    table.add({"fail",
               {},
               [](const Json&) -> Json { throw Error("The store could not be opened."); },
               service::Execution::Worker});
    table.add({"mangled",
               {},
               [](const Json&) {
                   // The literal is split because "\xffb" would be read as one hex escape. The
                   // byte 0xFF cannot occur in UTF-8.
                   return Json(
                       std::string("a\xff"
                                   "b"));
               },
               service::Execution::Worker});
    Bridge bridge(table, workers_, long_work_, [this](std::function<void()> task) {
        std::lock_guard lock(posted_mutex_);
        posted_.push_back(std::move(task));
    });

    std::optional<BridgeOutcome> echoed;
    std::optional<BridgeOutcome> failed;
    bridge.handle(R"({"name":"echo","args":{"text":"</script><script>alert(1)</script>"}})",
                  [&echoed](BridgeOutcome outcome) { echoed = std::move(outcome); });
    bridge.handle(R"({"name":"fail"})", [&failed](BridgeOutcome outcome) { failed = std::move(outcome); });
    std::optional<BridgeOutcome> mangled;
    bridge.handle(R"({"name":"mangled"})", [&mangled](BridgeOutcome outcome) { mangled = std::move(outcome); });
    // Holds however fast the worker is: even a finished answer only sits in posted_ until
    // run_posted() is called.
    EXPECT_FALSE(echoed.has_value());  // not before the main thread runs what the worker posted
    while (!echoed || !failed || !mangled) run_posted();

    EXPECT_NE(handler_thread, std::this_thread::get_id());
    EXPECT_TRUE(echoed->succeeded);
    EXPECT_EQ(echoed->json, R"("</script><script>alert(1)</script>")");
    EXPECT_FALSE(failed->succeeded);
    EXPECT_EQ(failed->error, "The store could not be opened.");
    // A result that is not UTF-8 still reaches the page, the bad byte replaced.
    EXPECT_TRUE(mangled->succeeded);
    // The three bytes EF BF BD are U+FFFD, the replacement character, standing where 0xFF was.
    EXPECT_EQ(mangled->json,
              "\"a\xEF\xBF\xBD"
              "b\"");
}

// Stands in for the page's promise (WebKit and JavaScriptCore references):
// records the thread that releases it.
struct ReleaseRecorder {
    explicit ReleaseRecorder(std::promise<std::thread::id>& released) : released(released) {}
    // Runs on whichever thread drops the last shared_ptr to the recorder, and that is the thread
    // the test wants to know.
    ~ReleaseRecorder() { released.set_value(std::this_thread::get_id()); }
    std::promise<std::thread::id>& released;
};

// The worker finishes its operation and posts the answer, then is held back
// while the main thread runs that answer to the end: whatever the worker's
// task and continuation still hold dies on the worker after that. None of it
// may be the reply: not for long work, nor for a caller answered later from
// another thread.
TEST_F(BridgeTest, RepliesAreReleasedOnTheMainThreadWhenTheWorkerLingers) {
    // Lets the lingering threads go when the test ends, failed or not.
    struct HoldBack {
        std::promise<void> release;
        // A shared future, so both handlers can wait for the one release. It is made from release
        // and so must be declared after it.
        std::shared_future<void> held = release.get_future().share();
        std::thread answering;
        ~HoldBack() {
            // Release comes before join; the other way round, join would wait for a thread that is
            // itself waiting for the release.
            release.set_value();
            if (answering.joinable()) answering.join();
        }
    } hold;
    service::OperationTable table;
    service::Operation lingering{"lingering", {}, {}};
    lingering.work = service::WorkClass::Long;
    // Answers first and then blocks, so the worker still has its copy of done on the stack while
    // the main thread runs the answer.
    lingering.async_handler = [held = hold.held](const Json&, const service::CallContext&, service::Completion done) {
        done(nullptr, Json("long"));
        held.wait();
    };
    table.add(std::move(lingering));
    service::Operation joined{"joined", {}, {}};
    // Here the handler returns at once and the answer comes from another thread, which keeps its
    // own copy of done until the release.
    joined.async_handler = [&hold](const Json&, const service::CallContext&, service::Completion done) {
        // Answers from a thread of its own that keeps `done` after calling
        // it, as a caller that joined a sync under way is answered.
        hold.answering = std::thread([done, held = hold.held] {
            done(nullptr, Json("joined"));
            held.wait();
        });
    };
    table.add(std::move(joined));

    Bridge bridge(table, workers_, long_work_, [this](std::function<void()> task) {
        std::lock_guard lock(posted_mutex_);
        posted_.push_back(std::move(task));
    });
    const std::thread::id main_thread = std::this_thread::get_id();
    for (const char* name : {"lingering", "joined"}) {
        std::promise<std::thread::id> released;
        auto released_on = released.get_future();
        std::optional<BridgeOutcome> outcome;
        {
            // The inner block drops the test's own reference, leaving only those inside the reply.
            // Otherwise the recorder would stay alive here whatever the bridge did.
            auto recorder = std::make_shared<ReleaseRecorder>(released);
            bridge.handle(std::string(R"({"name":")") + name + R"("})",
                          [recorder, &outcome](BridgeOutcome answer) { outcome = std::move(answer); });
        }
        while (!outcome) run_posted();
        EXPECT_TRUE(outcome->succeeded) << name;
        EXPECT_EQ(bridge.pending_replies(), 0u);
        // The wait is zero because the reply must be gone by the time run_posted() returns.
        // Stopping on failure matters: get() below would block until the held thread let go.
        ASSERT_EQ(released_on.wait_for(std::chrono::seconds(0)), std::future_status::ready)
            << name << ": the reply outlived its answer on the main thread";
        EXPECT_EQ(released_on.get(), main_thread) << name;
    }
}

// The root is a fresh temporary directory, so the list of mirror directories is empty.
TEST_F(BridgeTest, CoreOperationsGoThroughTheSameTable) {
    BridgeOutcome outcome = call(R"({"name":"mirror_dir_names","args":{}})");
    EXPECT_TRUE(outcome.succeeded) << outcome.error;
    EXPECT_EQ(outcome.json, "[]");
}

// The callback returns true for calls 1 and 2 and false for call 3, so the count must stay at 3.
TEST(Ticker, StopsForGoodAfterAFailedEmit) {
    std::promise<void> third_call;
    std::atomic<int> calls{0};
    {
        Ticker ticker(std::chrono::milliseconds(1), [&] {
            if (++calls == 3) {
                third_call.set_value();
                return false;
            }
            return true;
        });
        third_call.get_future().wait();
        // Leaves room for about twenty more periods of 1 ms, in which a ticker still running would
        // raise the count.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(calls.load(), 3);
}

}  // namespace
}  // namespace quorvane::host
