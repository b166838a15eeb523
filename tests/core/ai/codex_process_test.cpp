/*
 * Drives CodexClient against a fake codex program started by the real process runner, so that
 * arguments, working directory, exit codes, output and killing are checked on live processes.
 * Where a test needs scripted behaviour, it stores a scenario in the fake install, makes a request
 * through a client built by the fixture, and then reads back the calls the fake recorded. The
 * scenario has to be in place before the request, because the request is what starts the fake.
 * Failures are compared by the text of the thrown Error.
 */
#include <gtest/gtest.h>

#include "core/ai/codex.hpp"
#include "core/ai/codex_runner.hpp"
#include "core/platform/process_runner.hpp"
#include "core/review/tool_runner.hpp"
#include "core/util/error.hpp"
#include "tests/core/ai/fake_codex_install.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::ai {
namespace {

using testing::FakeCodexInstall;

const Json kSchema = Json::parse(R"({"type":"object"})");

// dump() without an indent writes one line and escapes newlines inside the text, so even a
// multi-line answer stays a single event line on standard output.
std::string agent_line(const std::string& text) {
    return Json{{"type", "item.completed"}, {"item", Json{{"type", "agent_message"}, {"text", text}}}}.dump();
}

// The real process runner on the fake codex. The search path holds only the
// fake's directory, so a codex installed on this machine is never reached.
class CodexProcessTest : public ::testing::Test {
protected:
    CodexClient client(const std::string& search_path, CodexOptions options = {}) {
        auto tools = std::make_shared<review::ToolRunner>(std::make_shared<platform::SystemProcessRunner>(),
                                                          search_path, temp.path() / "mirrors");
        std::filesystem::create_directories(scratch);
        // The scratch callback captures the fixture, so a client must not outlive the test that
        // made it.
        return CodexClient(
            codex_process_runner(tools), [this] { return scratch; }, options);
    }
    CodexClient client(CodexOptions options = {}) { return client(fake.bin_dir().string(), options); }
    // Only Error is caught; another exception type escapes and fails the test. The fallback text
    // matches no expected message, so a call that wrongly succeeds fails the comparison too.
    std::string failure_of(const std::function<void()>& action) {
        try {
            action();
        } catch (const Error& error) {
            return error.what();
        }
        return "(no failure)";
    }

    // Must stay the first member: scratch and fake build their paths from it, and members are
    // initialized in declaration order and destroyed in reverse.
    quorvane::testing::TempDir temp;
    std::filesystem::path scratch = temp.path() / "codex-scratch";
    FakeCodexInstall fake{temp.path() / "home/.local/bin"};
};

TEST_F(CodexProcessTest, ArgumentsWorkingDirectoryAndTheLaterOfTwoAnswers) {
    // Two answers arrive between unrelated lines. The later one wins, loses its json fence, and is
    // unwrapped from {"turn_inference":{"turns":[1]}} to {"turns":[1]}.
    fake.set_scenario(
        {{"stdoutLines",
          {"Reading prompt from argv", R"({"type":"thread.started"})", agent_line("{\"first\":true}"),
           agent_line("```json\n{\"turn_inference\":{\"turns\":[1]}}\n```"), R"({"type":"turn.completed"})"}}});
    Json value = client().request_structured("gpt-5.5", "SYS", "USR", "turn_inference", kSchema);
    EXPECT_EQ(value, Json::parse(R"({"turns":[1]})"));

    std::vector<Json> calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    std::vector<std::string> argv = calls[0]["argv"];
    // The program name comes first in argv, followed by the built argument list. Comparing the
    // whole vector shows that a prompt with spaces and newlines arrives as one unsplit argument.
    std::vector<std::string> expected{"codex"};
    for (const std::string& argument :
         codex_call_arguments("gpt-5.5", codex_structured_prompt("SYS", "USR", "turn_inference", kSchema)))
        expected.push_back(argument);
    EXPECT_EQ(argv, expected);
    std::filesystem::path cwd = calls[0]["cwd"].get<std::string>();
    EXPECT_EQ(cwd.parent_path(), scratch);
    EXPECT_FALSE(std::filesystem::exists(cwd)) << "the call's directory goes with the call";
}

TEST_F(CodexProcessTest, ChatAnswerAmongGarbageAndBytesThatAreNotUtf8) {
    // Lines that do not parse as JSON are skipped and do not fail the call, so the one real answer
    // is still found and trimmed.
    fake.set_scenario({{"stdoutLines", {"{\"type\":", "][", agent_line("  All three are yours.  ")}},
                       {"stdoutHex", "ff fe 7b 0a c3 28 0a"}});
    EXPECT_EQ(client().request_chat("gpt-5.5", "S", {{"user", "What is mine?"}}), "All three are yours.");
}

TEST_F(CodexProcessTest, ExitCodesStandardErrorAndErrorEvents) {
    struct Case {
        Json scenario;
        std::string message;
    };
    // In the second row "not signed in" is ignored because it is not on the last line of standard
    // error. In the third, "author" must not count as "auth". In the fourth, the turn.failed event
    // beats the exit code 0, the valid answer "{}" and the standard error text.
    const Case cases[] = {
        {{{"exitCode", 1}, {"stderr", "warning: config ignored\nError: You are not signed in\n"}},
         "Codex is not signed in. Run `codex login` in a terminal, then try again."},
        {{{"exitCode", 1}, {"stderr", "Error: not signed in\nstack backtrace:\n  0: codex::main\n"}},
         "Codex error: 0: codex::main"},
        {{{"exitCode", 1}, {"stderr", "review by author bob failed\n"}}, "Codex error: review by author bob failed"},
        {{{"exitCode", 0},
          {"stdoutLines", {agent_line("{}"), R"({"type":"turn.failed","error":{"message":"429 Too Many Requests"}})"}},
          {"stderr", "not signed in"}},
         "Codex reports your plan's usage limit is reached. Wait for the window to reset and try again."},
        {{{"exitCode", 3}, {"stderr", "  \n"}}, "Codex failed without an error message. Try again."},
        {{{"exitCode", 0}, {"stdoutLines", {agent_line("I think the answer is yes.")}}}, kCodexInvalidJsonMessage},
        {{{"exitCode", 0}}, kCodexNoResponseMessage},
    };
    CodexClient codex = client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario.dump());
        // One client serves the whole table, so the scenario is replaced before each run.
        fake.set_scenario(c.scenario);
        EXPECT_EQ(failure_of([&] { codex.request_structured("gpt-5.5", "S", "U", "x", kSchema); }), c.message);
    }
}

TEST_F(CodexProcessTest, AMissingProgramCannotBeRun) {
    std::filesystem::path empty = temp.path() / "empty-bin";
    std::filesystem::create_directories(empty);
    EXPECT_EQ(failure_of([&] {
                  client(empty.string()).request_chat("gpt-5.5", "S", {{"user", "hi"}});
              }),
              kCodexStartFailureMessage);
}

TEST_F(CodexProcessTest, APromptOverTheCapStartsNoProcess) {
    EXPECT_EQ(failure_of([&] {
                  // The user text alone is one byte over the cap, so the full prompt is too large
                  // whatever surrounds it.
                  client().request_structured("gpt-5.5", "S", std::string(kCodexPromptMaxBytes + 1, 'u'), "x", kSchema);
              }),
              kCodexPromptTooLargeMessage);
    EXPECT_TRUE(fake.calls().empty());
}

TEST_F(CodexProcessTest, AHangingRunIsKilledWithEveryDescendant) {
    fake.set_scenario({{"hang", true}});
    CodexOptions options;
    // Short enough to keep the test quick, yet the fake must start, record its call and spawn its
    // child within it, or the size checks below fail.
    options.call_time_limit = Milliseconds(400);
    EXPECT_EQ(failure_of([&] {
                  client(options).request_chat("gpt-5.5", "S", {{"user", "hi"}});
              }),
              codex_timeout_message(Milliseconds(400)));
    std::vector<Json> calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(testing::process_gone(std::to_string(calls[0]["pid"].get<long>())));
    std::vector<std::string> children = fake.child_pids();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_TRUE(testing::process_gone(children[0])) << "the hanging run's own child must not survive it";
}

TEST_F(CodexProcessTest, OutputPastTheCapEndsTheRun) {
    // The fake writes 3 MiB against a cap of 1 MiB and then hangs, so it does not exit by itself.
    // The expected message shows that the cap, not the time limit, ended the run.
    fake.set_scenario({{"outputBytes", 3 * 1024 * 1024}, {"hang", true}});
    CodexOptions options;
    options.output_cap = 1024 * 1024;
    EXPECT_EQ(failure_of([&] { client(options).request_structured("gpt-5.5", "S", "U", "x", kSchema); }),
              kCodexOutputTooLargeMessage);
}

}  // namespace
}  // namespace quorvane::ai
