/*
 * Runs the Codex client and the installation probe against a fake codex that is started as a real
 * child process, so arguments, environment, working directory, exit codes and killing go through
 * the operating system. A test describes the child's behaviour with set_scenario, makes a call
 * through CodexClient, CodexInstallation or the operation table, then reads what the child
 * recorded with calls(). The scenario has to be set before the call it is meant for. The record of
 * calls survives a change of scenario, which is why some tests note its size before going on and
 * one removes its file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "core/ai/codex.hpp"
#include "core/ai/codex_installation.hpp"
#include "core/ai/codex_runner.hpp"
#include "core/git/tool_runner.hpp"
#include "core/platform/process_runner.hpp"
#include "core/util/error.hpp"
#include "tests/core/ai/ai_service_fixture.hpp"
#include "tests/core/ai/fake_codex_install.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::ai {
namespace {

using testing::FakeCodexInstall;
using testing::recorded_codex_run;

const Json kSchema = Json::parse(R"({"type":"object"})");

// Builds one line of the event stream. dump() escapes quotes and newlines inside the text, so even
// a fenced answer of several lines stays a single line of output, which the line-by-line reader
// depends on.
std::string agent_line(const std::string& text) {
    return Json{{"type", "item.completed"}, {"item", Json{{"type", "agent_message"}, {"text", text}}}}.dump();
}

// The real process runner on the fake codex. The search path holds only the
// fake's directory, so a codex installed on this machine is never reached.
class CodexProcessTest : public ::testing::Test {
protected:
    // Builds a client whose programs are looked up in search_path alone. The scratch root is
    // created here, and the client gets it through a callback that captures this, so a client must
    // not outlive its fixture.
    CodexClient client(const std::string& search_path, CodexOptions options = {}) {
        auto tools = std::make_shared<review::ToolRunner>(std::make_shared<platform::SystemProcessRunner>(),
                                                          search_path, temp.path() / "mirrors");
        std::filesystem::create_directories(scratch);
        return CodexClient(
            codex_process_runner(tools), [this] { return scratch; }, options);
    }
    CodexClient client(CodexOptions options = {}) { return client(fake.bin_dir().string(), options); }
    // Turns the outcome of a call into text that can be compared with one EXPECT_EQ. When nothing
    // is thrown the placeholder sentence comes back and shows up as a mismatch. An exception that
    // is not an Error passes through and fails the test by itself.
    std::string failure_of(const std::function<void()>& action) {
        try {
            action();
        } catch (const Error& error) {
            return error.what();
        }
        return "(no failure)";
    }

    // Declared first because scratch and fake take their paths from it during construction.
    // Members are destroyed in reverse order, so the directory also outlasts the fake installed in
    // it.
    quorvane::testing::TempDir temp;
    std::filesystem::path scratch = temp.path() / "codex-scratch";
    FakeCodexInstall fake{temp.path() / "home/.local/bin"};
};

void write_text(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::trunc);
    out << text;
}

// The environment a recorded call started with, as NAME=value entries.
std::optional<std::string> environment_value(const Json& call, const std::string& name) {
    for (const Json& entry : call["environment"]) {
        std::string text = entry.get<std::string>();
        // Comparing with the equals sign included keeps a longer name with the same beginning from
        // matching. For RUST_BACKTRACE=0 the name has 14 characters, so the value starts at index
        // 15 and is "0". A variable set to nothing gives an empty string, an absent one gives
        // nullopt.
        if (text.rfind(name + "=", 0) == 0) return text.substr(name.size() + 1);
    }
    return std::nullopt;
}

// Sets an environment variable of this process for one test.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        // The old value has to be copied before setenv runs, because the pointer from getenv may
        // no longer be valid once the environment changes. A variable that was not set leaves
        // saved_ empty.
        if (const char* old = std::getenv(name)) saved_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // Restores the earlier value or removes the variable, so one that was unset does not come back
    // as an empty string. This also runs when a failed ASSERT leaves the test early.
    ~ScopedEnvironment() {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // A copy would restore the variable a second time, at a moment when another guard may have set
    // it.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Just the pointer is kept and the destructor uses it again, so the name must live as long as
    // the guard. The string literals passed in these tests do.
    const char* name_;
    std::optional<std::string> saved_;
};

// Replays recorded output with its exit code through the whole path from child process to answer
// or sentence. Success and failure share one string: the compact dump of the answer, or the text
// of the Error.
TEST_F(CodexProcessTest, RecordedRunsOfTheRealCli) {
    struct Case {
        const char* fixture;
        int exit_code;
        std::string outcome;  // the answer's JSON, or the failure's sentence
    };
    const Case cases[] = {
        // A dropped stream, then the answer.
        {"reconnect-then-answer", 0, R"({"ok":true})"},
        // WebSocket upgrades refused four times, then the answer over HTTPS.
        {"websocket-fallback", 0, R"({"ok":true})"},
        // Not signed in, with the backtrace RUST_BACKTRACE=1 adds.
        {"not-signed-in-backtrace", 1, "Codex is not signed in. Run `codex login` in a terminal, then try again."},
        // Every retry failed: the last error decides.
        {"retries-exhausted", 1,
         "Codex error: We\u2019re currently experiencing high demand, which may cause temporary errors."},
        {"ephemeral-refused-0.98.0", 2, kCodexTooOldMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        fake.set_scenario(recorded_codex_run(c.fixture, c.exit_code));
        std::string outcome;
        try {
            // A new client is built for each recording, so nothing learned from one run can carry
            // over into the next. That matters for the refused run, since other tests here show
            // that a refusal can block later calls.
            outcome = client().request_structured("gpt-5.5", "S", "U", "answer", kSchema).dump();
        } catch (const Error& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, c.outcome);
    }
}

// Both variables are switched on in this process and must still reach the child as 0. Rust lets
// RUST_LIB_BACKTRACE take precedence over RUST_BACKTRACE for captured backtraces, so overriding
// just one of them would not be enough.
TEST_F(CodexProcessTest, TheChildRunsWithoutRustBacktraces) {
    ScopedEnvironment backtrace("RUST_BACKTRACE", "1");
    ScopedEnvironment library_backtrace("RUST_LIB_BACKTRACE", "full");
    fake.set_scenario({{"stdoutLines", {agent_line("Ship it.")}}});
    client().request_chat("gpt-5.5", "S", {{"user", "hi"}});
    std::vector<Json> calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(environment_value(calls[0], "RUST_BACKTRACE"), std::optional<std::string>("0"));
    EXPECT_EQ(environment_value(calls[0], "RUST_LIB_BACKTRACE"), std::optional<std::string>("0"));
}

// npm's codex is "#!/usr/bin/env node": installed under the user's npm
// prefix beside its own node, it must start with that node, not the one of
// the inherited PATH (/usr/bin/node here, which would print the error line).
TEST_F(CodexProcessTest, FoundInTheUsersNpmPrefixAndRunByTheNodeBesideIt) {
    const std::filesystem::path home = temp.path() / "user";
    const std::filesystem::path npm_bin = home / ".npm-global/bin";
    std::filesystem::create_directories(npm_bin);
    write_text(npm_bin / "codex",
               "#!/usr/bin/env node\n"
               "process.stderr.write('Error: started by a node that is not beside this codex\\n');\n"
               "process.exit(1);\n");
    // A file written through a stream is not executable. Without this the script could not be
    // started, and the test would not get as far as the choice of node.
    std::filesystem::permissions(npm_bin / "codex", std::filesystem::perms::owner_all);
    // The fake is installed under the name node here. It takes the place of the interpreter, so it
    // records how the script was started instead of running the script's text.
    FakeCodexInstall node(npm_bin, "node");
    node.set_scenario({{"stdoutLines", {agent_line("From the npm prefix.")}}});
    // Found later along the search: never started.
    FakeCodexInstall later(home / ".cargo/bin");

    const std::string search_path = review::tool_search_path(home, "/usr/bin:/bin");
    EXPECT_EQ(client(search_path).request_chat("gpt-5.5", "S", {{"user", "hi"}}), "From the npm prefix.");

    std::vector<Json> calls = node.calls();
    ASSERT_EQ(calls.size(), 1u);
    std::vector<std::string> argv = calls[0]["argv"];
    ASSERT_GE(argv.size(), 3u);
    // The shebang makes env start node with the script's path, so argv[0] is the interpreter,
    // argv[1] the codex script and argv[2] the first argument meant for codex. For a codex that is
    // a program itself, "exec" would be argv[1].
    EXPECT_EQ(argv[1], (npm_bin / "codex").string());
    EXPECT_EQ(argv[2], "exec");
    // The directory of the codex that was found goes in front of the search path. env looks node
    // up through PATH, so this is what makes it find the neighbour before /usr/bin/node.
    EXPECT_EQ(environment_value(calls[0], "PATH"), std::optional<std::string>(npm_bin.string() + ":" + search_path));
    EXPECT_TRUE(later.calls().empty());
}

// What `codex --version` and `codex exec --help` answer, as the real CLI
// printed them.
Json probe_answers(const std::string& version) {
    // The keys are the arguments of a call joined by a space, and the fake answers a matching call
    // with that recorded run. Both entries come from the same version, so the version line and the
    // help agree.
    return {{"--version", recorded_codex_run("version-" + version, 0)},
            {"exec --help", recorded_codex_run("exec-help-" + version, 0)}};
}

TEST_F(CodexProcessTest, TheInstallationIsProbedOnceUntilRefreshed) {
    auto tools = std::make_shared<review::ToolRunner>(std::make_shared<platform::SystemProcessRunner>(),
                                                      fake.bin_dir().string() + ":/usr/bin:/bin", temp.path());
    CodexInstallation installation(tools);
    fake.set_scenario({{"answers", probe_answers("0.177.4")}});
    // The comparison covers the whole object, so it also checks that a usable installation has no
    // "problem" member at all, not even a null one.
    Json expected = {{"found", true},
                     {"path", (fake.bin_dir() / "codex").string()},
                     {"version", "0.177.4"},
                     {"ephemeralSupported", true}};
    EXPECT_EQ(to_json(installation.report()), expected);
    std::vector<Json> calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u) << "a release's version decides without its help";
    EXPECT_EQ(calls[0]["argv"], Json::array({"codex", "--version"}));

    // The new answers are in place, but the report is kept in the CodexInstallation object. Both
    // the equal JSON and the unchanged number of calls show that nothing was started again.
    fake.set_scenario({{"answers", probe_answers("0.98.0")}});
    EXPECT_EQ(to_json(installation.report()), expected) << "kept until asked again";
    EXPECT_EQ(fake.calls().size(), 1u);
    // Refresh::Yes drops the kept report and asks the program again, so the change from 0.177.4 to
    // 0.98.0 becomes visible: the flag turns false and the problem appears.
    CodexInstallationReport again = installation.report(Refresh::Yes);
    EXPECT_EQ(again.version, std::optional<std::string>("0.98.0"));
    EXPECT_FALSE(again.ephemeral_supported);
    EXPECT_EQ(again.problem, std::optional<std::string>(kCodexTooOldMessage));
}

TEST_F(CodexProcessTest, TheHelpIsReadOnlyWhenTheVersionSaysNothing) {
    auto tools = std::make_shared<review::ToolRunner>(std::make_shared<platform::SystemProcessRunner>(),
                                                      fake.bin_dir().string(), temp.path());
    auto version_run = [](const std::string& line) { return Json{{"stdoutLines", {line}}, {"exitCode", 0}}; };
    struct Case {
        const char* name;
        std::string version_line;
        std::string help;  // the recorded help of this version
        bool supported;
        bool reads_help;
    };
    // Version and help contradict each other in the first two rows, so the result shows which one
    // decided. A release number settles it alone: 0.177.4 is supported although its help lacks the
    // option, and 0.98.0 is not although its help lists it. The number 0.0.0 settles nothing, so
    // there the help decides in both directions.
    const Case cases[] = {
        {"a release whose help does not list it", "codex-cli 0.177.4", "0.98.0", true, false},
        {"an old release whose help lists it", "codex-cli 0.98.0", "0.177.4", false, false},
        {"a source build whose help lists it", "codex-cli 0.0.0", "0.177.4", true, true},
        {"a source build whose help does not", "codex-cli 0.0.0", "0.98.0", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake appends its calls to this file, and a new scenario does not empty it. Removing
        // it lets each case expect exactly one or two calls.
        std::filesystem::remove(fake.bin_dir() / "codex-calls.jsonl");
        fake.set_scenario({{"answers",
                            {{"--version", version_run(c.version_line)},
                             {"exec --help", recorded_codex_run("exec-help-" + c.help, 0)}}}});
        // A new CodexInstallation for each case, because one that had already reported would
        // return the result of the case before.
        CodexInstallationReport report = CodexInstallation(tools).report();
        EXPECT_EQ(report.ephemeral_supported, c.supported);
        EXPECT_EQ(report.problem, c.supported ? std::nullopt : std::optional<std::string>(kCodexTooOldMessage));
        std::vector<Json> calls = fake.calls();
        ASSERT_EQ(calls.size(), c.reads_help ? 2u : 1u);
        if (c.reads_help) {
            EXPECT_EQ(calls[1]["argv"], Json::array({"codex", "exec", "--help"}));
        }
    }
}

TEST_F(CodexProcessTest, ATooOldCliIsNeverStartedForACallUntilItIsReplaced) {
    auto tools = std::make_shared<review::ToolRunner>(std::make_shared<platform::SystemProcessRunner>(),
                                                      fake.bin_dir().string(), temp.path());
    auto installation = std::make_shared<CodexInstallation>(tools);
    std::filesystem::create_directories(scratch);
    CodexClient codex(codex_process_runner(installation), [this] { return scratch; });
    Json old_cli = recorded_codex_run("ephemeral-refused-0.98.0", 2);
    // The answers serve the version and help probes, while the rest of the recorded run applies to
    // exec. So the probe finds 0.98.0, and an exec call that did start would be refused with exit
    // code 2.
    old_cli["answers"] = probe_answers("0.98.0");
    fake.set_scenario(old_cli);
    EXPECT_FALSE(installation->report().ephemeral_supported);
    // Taken after the report, so it already contains the probes. A call that was really started
    // would end in the same sentence, since its run is the recorded refusal. Just this count can
    // tell a blocked call from a refused one.
    size_t probes = fake.calls().size();

    EXPECT_EQ(failure_of([&] { codex.request_chat("gpt-5.5", "S", {{"user", "hi"}}); }), kCodexTooOldMessage);
    EXPECT_EQ(failure_of([&] { codex.request_structured("gpt-5.5", "S", "U", "x", kSchema); }), kCodexTooOldMessage);
    EXPECT_EQ(fake.calls().size(), probes) << "no call was started";

    // An upgrade replaces the file: the next call runs it.
    fake.install();
    fake.set_scenario({{"stdoutLines", {agent_line("Upgraded.")}}});
    // No refresh is requested here. The kept report still describes the old program, so the runner
    // has to notice by itself that the file was replaced, or the user would stay locked out after
    // an upgrade.
    EXPECT_EQ(codex.request_chat("gpt-5.5", "S", {{"user", "hi"}}), "Upgraded.");
}

TEST_F(CodexProcessTest, ARefusedEphemeralRunStopsTheNextCallsAndShowsInTheReport) {
    auto tools = std::make_shared<review::ToolRunner>(std::make_shared<platform::SystemProcessRunner>(),
                                                      fake.bin_dir().string(), temp.path());
    auto installation = std::make_shared<CodexInstallation>(tools);
    std::filesystem::create_directories(scratch);
    CodexClient codex(codex_process_runner(installation), [this] { return scratch; });
    // Probed while the help could not be read and the version said nothing.
    fake.set_scenario({{"exitCode", 2}, {"answers", {{"--version", {{"exitCode", 0}}}}}});
    // The version probe succeeds without printing anything and the help probe exits with 2, so
    // neither source tells whether the option exists. An unknown counts as supported, because a
    // wrong guess costs one refused run, while the opposite guess would block a working CLI.
    EXPECT_TRUE(installation->report().ephemeral_supported) << "unknown: calls go ahead";

    fake.set_scenario(recorded_codex_run("ephemeral-refused-0.98.0", 2));
    // The count is read after the probes, so it isolates the two chat calls. The first one starts,
    // is refused and leaves its finding in the shared installation. The second is answered from
    // there, which is why the total grows by one and not by two.
    size_t before = fake.calls().size();
    EXPECT_EQ(failure_of([&] { codex.request_chat("gpt-5.5", "S", {{"user", "hi"}}); }), kCodexTooOldMessage);
    EXPECT_EQ(failure_of([&] { codex.request_chat("gpt-5.5", "S", {{"user", "hi"}}); }), kCodexTooOldMessage);
    EXPECT_EQ(fake.calls().size(), before + 1) << "the second call was not started";
    // Asked without a refresh, so the changed flag must come from what the refused run left behind
    // and not from a new probe.
    CodexInstallationReport report = installation->report();
    EXPECT_FALSE(report.ephemeral_supported);
    EXPECT_EQ(report.problem, std::optional<std::string>(kCodexTooOldMessage));
}

TEST_F(CodexProcessTest, AProgramThatCannotRunAndOneThatIsNotThere) {
    // The npm script without any node: env says so, and the card quotes it.
    const std::filesystem::path bin = temp.path() / "npm-bin";
    std::filesystem::create_directories(bin);
    // The file holds nothing but the shebang line. The kernel can start env, but env finds no node
    // in the two directories of this search path, so the failure comes from a program that was
    // found and started.
    write_text(bin / "codex", "#!/usr/bin/env node\n");
    std::filesystem::permissions(bin / "codex", std::filesystem::perms::owner_all);
    auto lonely =
        std::make_shared<review::ToolRunner>(std::make_shared<platform::SystemProcessRunner>(),
                                             bin.string() + ":" + (temp.path() / "nothing").string(), temp.path());
    CodexInstallationReport report = CodexInstallation(lonely).report();
    // The path is reported even though the program did not run. Found but broken has to stay
    // distinct from not found, since the user must repair a different thing.
    EXPECT_EQ(report.path, std::optional<std::filesystem::path>(bin / "codex"));
    EXPECT_FALSE(report.version.has_value());
    ASSERT_TRUE(report.problem.has_value());
    // Position 0 from rfind makes this a test of the beginning. The text after the colon is env's
    // own and differs between systems, so the next check asks only that it mentions node.
    EXPECT_EQ(report.problem->rfind("The Codex CLI at " + (bin / "codex").string() + " did not run: ", 0), 0u)
        << *report.problem;
    EXPECT_NE(report.problem->find("node"), std::string::npos) << *report.problem;

    // The double colon leaves an empty entry between the two directories. By shell convention that
    // means the current directory, but it must not appear in the searched list, which has exactly
    // two members.
    const std::string search_path = (temp.path() / "a").string() + "::" + (temp.path() / "b").string();
    auto nowhere = std::make_shared<review::ToolRunner>(std::make_shared<platform::SystemProcessRunner>(), search_path,
                                                        temp.path());
    EXPECT_EQ(to_json(CodexInstallation(nowhere).report()),
              (Json{{"found", false},
                    {"searched", Json::array({(temp.path() / "a").string(), (temp.path() / "b").string()})}}));
}

// The operation the AI card calls, over the service's own search path.
class CodexInstallationOperationTest : public quorvane::testing::AiServiceTest {};

TEST_F(CodexInstallationOperationTest, ReportsTheCodexOfTheUsersHomeAndRefreshesOnRequest) {
    // The operation has to see this value when it searches, since no-programs heads the list
    // expected at the end. It also keeps the directories of the inherited PATH out of that list.
    ScopedEnvironment path("PATH", (temp_.path() / "no-programs").string());
    FakeCodexInstall fake(temp_.path() / "home/.npm-global/bin");
    fake.set_scenario({{"answers", probe_answers("0.177.4")}});
    Json expected = {{"found", true},
                     {"path", (fake.bin_dir() / "codex").string()},
                     {"version", "0.177.4"},
                     {"ephemeralSupported", true}};
    EXPECT_EQ(table_->call("getDesktopCodexInstallation", Json::object()), expected);

    fake.set_scenario({{"answers", probe_answers("0.98.0")}});
    // An explicit false behaves like the missing argument above: the kept report comes back even
    // though the fake now answers as 0.98.0.
    EXPECT_EQ(table_->call("getDesktopCodexInstallation", {{"refresh", false}}), expected);
    Json refreshed = table_->call("getDesktopCodexInstallation", {{"refresh", true}});
    EXPECT_EQ(refreshed["version"], "0.98.0");
    EXPECT_EQ(refreshed["ephemeralSupported"], false);
    EXPECT_EQ(refreshed["problem"], kCodexTooOldMessage);
    // The flag must be a real boolean. The string "yes" is rejected instead of being taken as
    // true, and the message names the argument at fault.
    EXPECT_NE(failure("getDesktopCodexInstallation", {{"refresh", "yes"}}).find("refresh"), std::string::npos);

    // The program disappears after it was found. The next call asks for a refresh because a kept
    // report would go on naming the removed file.
    std::filesystem::remove(fake.bin_dir() / "codex");
    Json missing = table_->call("getDesktopCodexInstallation", {{"refresh", true}});
    EXPECT_EQ(missing["found"], false);
    std::vector<std::string> searched = missing["searched"];
    const std::string home = (temp_.path() / "home").string();
    // The order is part of the check, as it decides which of several installations wins: first the
    // inherited PATH, then the directories under the user's home, then the system ones.
    EXPECT_EQ(searched, (std::vector<std::string>{
                            (temp_.path() / "no-programs").string(), home + "/.local/bin", home + "/.npm-global/bin",
                            home + "/.volta/bin", home + "/.local/share/pnpm", home + "/.bun/bin", home + "/.cargo/bin",
                            "/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin", "/usr/bin", "/bin"}));
}

TEST_F(CodexProcessTest, ArgumentsWorkingDirectoryAndTheLaterOfTwoAnswers) {
    fake.set_scenario(
        {{"stdoutLines",
          {"Reading prompt from argv", R"({"type":"thread.started"})", agent_line("{\"first\":true}"),
           agent_line("```json\n{\"turn_inference\":{\"turns\":[1]}}\n```"), R"({"type":"turn.completed"})"}}});
    // Three steps lie between output and value. The later agent message replaces {"first":true},
    // the code fence around it is stripped, and the sole member named turn_inference is unwrapped,
    // which leaves {"turns":[1]}. The plain text line and the other events are passed over.
    Json value = client().request_structured("gpt-5.5", "SYS", "USR", "turn_inference", kSchema);
    EXPECT_EQ(value, Json::parse(R"({"turns":[1]})"));

    std::vector<Json> calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    std::vector<std::string> argv = calls[0]["argv"];
    std::vector<std::string> expected{"codex"};
    for (const std::string& argument :
         codex_call_arguments("gpt-5.5", codex_structured_prompt("SYS", "USR", "turn_inference", kSchema)))
        expected.push_back(argument);
    EXPECT_EQ(argv, expected);
    // The directory is the one the child itself saw, so this proves where the process ran and not
    // merely what was requested. It must be a new directory directly below scratch, and it must be
    // gone when the call returns.
    std::filesystem::path cwd = calls[0]["cwd"].get<std::string>();
    EXPECT_EQ(cwd.parent_path(), scratch);
    EXPECT_FALSE(std::filesystem::exists(cwd)) << "the call's directory goes with the call";
}

TEST_F(CodexProcessTest, ChatAnswerAmongGarbageAndBytesThatAreNotUtf8) {
    // Broken lines before and after the answer must not cost the answer. The raw bytes go through
    // stdoutHex because a JSON string in the scenario could not carry bytes that are not UTF-8.
    fake.set_scenario({{"stdoutLines", {"{\"type\":", "][", agent_line("  All three are yours.  ")}},
                       {"stdoutHex", "ff fe 7b 0a c3 28 0a"}});
    EXPECT_EQ(client().request_chat("gpt-5.5", "S", {{"user", "What is mine?"}}), "All three are yours.");
}

TEST_F(CodexProcessTest, ExitCodesStandardErrorAndErrorEvents) {
    struct Case {
        Json scenario;
        std::string message;
    };
    // The rows fix which source wins. An error line on standard error beats a warning before it
    // and a backtrace after it. A turn.failed event beats both the earlier answer and standard
    // error, so "429" gives the usage sentence and not the sign-in one. The word "author" must not
    // be read as "auth". Output that is blank apart from spaces counts as no message.
    const Case cases[] = {
        {{{"exitCode", 1}, {"stderr", "warning: config ignored\nError: You are not signed in\n"}},
         "Codex is not signed in. Run `codex login` in a terminal, then try again."},
        {{{"exitCode", 1}, {"stderr", "Error: not signed in\nstack backtrace:\n  0: codex::main\n"}},
         "Codex is not signed in. Run `codex login` in a terminal, then try again."},
        {{{"exitCode", 1}, {"stderr", "review by author bob failed\n"}}, "Codex error: review by author bob failed"},
        {{{"exitCode", 0},
          {"stdoutLines", {agent_line("{}"), R"({"type":"turn.failed","error":{"message":"429 Too Many Requests"}})"}},
          {"stderr", "not signed in"}},
         "Codex reports your plan's usage limit is reached. Wait for the window to reset and try again."},
        {{{"exitCode", 3}, {"stderr", "  \n"}}, "Codex failed without an error message. Try again."},
        {{{"exitCode", 0}, {"stdoutLines", {agent_line("I think the answer is yes.")}}}, kCodexInvalidJsonMessage},
        {{{"exitCode", 0}}, kCodexNoResponseMessage},
        // An agent message of a turn that never completed is no answer.
        {{{"exitCode", 0}, {"stdoutLines", {agent_line("{}")}}, {"turnCompleted", false}}, kCodexNoResponseMessage},
    };
    // One client serves all the rows, so an ordinary failure must not influence the call that
    // follows it.
    CodexClient codex = client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario.dump());
        fake.set_scenario(c.scenario);
        EXPECT_EQ(failure_of([&] { codex.request_structured("gpt-5.5", "S", "U", "x", kSchema); }), c.message);
    }
}

TEST_F(CodexProcessTest, AMissingProgramCannotBeRun) {
    // The directory exists but holds no program, so the lookup itself fails. No process is
    // created, and the user gets the general sentence about starting Codex.
    std::filesystem::path empty = temp.path() / "empty-bin";
    std::filesystem::create_directories(empty);
    EXPECT_EQ(failure_of([&] {
                  client(empty.string()).request_chat("gpt-5.5", "S", {{"user", "hi"}});
              }),
              kCodexStartFailureMessage);
}

TEST_F(CodexProcessTest, APromptOverTheCapStartsNoProcess) {
    EXPECT_EQ(failure_of([&] {
                  // The user text alone is one byte over the limit, whatever the other parts add.
                  // The empty record below shows that the size is checked before the program
                  // starts, and not left to the system's own limit on arguments.
                  client().request_structured("gpt-5.5", "S", std::string(kCodexPromptMaxBytes + 1, 'u'), "x", kSchema);
              }),
              kCodexPromptTooLargeMessage);
    EXPECT_TRUE(fake.calls().empty());
}

TEST_F(CodexProcessTest, AHangingRunIsKilledWithEveryDescendant) {
    fake.set_scenario({{"hang", true}});
    CodexOptions options;
    // Short enough to keep the test quick, yet the child needs to have recorded its call and
    // started its own child by then, because both are read back below.
    options.call_time_limit = Milliseconds(400);
    EXPECT_EQ(failure_of([&] {
                  client(options).request_chat("gpt-5.5", "S", {{"user", "hi"}});
              }),
              codex_timeout_message(Milliseconds(400)));
    std::vector<Json> calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The recorded pid is a number while process_gone takes text. Checking the grandchild as well
    // matters because killing just the direct child would leave it running, possibly with the
    // output pipe still open.
    EXPECT_TRUE(testing::process_gone(std::to_string(calls[0]["pid"].get<long>())));
    std::vector<std::string> children = fake.child_pids();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_TRUE(testing::process_gone(children[0])) << "the hanging run's own child must not survive it";
}

TEST_F(CodexProcessTest, OutputPastTheCapEndsTheRun) {
    // Three mebibytes are written against a cap of one, and the fake then hangs instead of
    // exiting. The run therefore has to be stopped when the cap is passed. Waiting for the exit
    // would end in the time-out sentence instead.
    fake.set_scenario({{"outputBytes", 3 * 1024 * 1024}, {"hang", true}});
    CodexOptions options;
    options.output_cap = 1024 * 1024;
    EXPECT_EQ(failure_of([&] { client(options).request_structured("gpt-5.5", "S", "U", "x", kSchema); }),
              kCodexOutputTooLargeMessage);
}

}  // namespace
}  // namespace quorvane::ai
