/*
 * Runs real children, mostly short sh scripts, and checks what the runner reports: exit code or
 * signal, both output streams, and the flags for time-out, cap and cancellation. Several tests
 * have the script print a process id or read /proc, which ties them to Linux. Signal masks,
 * environment variables, descriptors and the refusal of new children belong to the test process
 * itself, so tests that change them undo the change once their runs are over.
 */
#include "core/platform/process_runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/util/error.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;

const std::string kSystemPath = "/usr/bin:/bin";

// The script travels as a single argument, so its quotes, pipes and redirections are left for sh
// to interpret. Fields not set here keep their defaults, and each test changes just those it is
// about.
ProcessRequest shell(const std::string& script) {
    ProcessRequest request;
    request.program = "sh";
    request.arguments = {"-c", script};
    request.search_path = kSystemPath;
    return request;
}

// Whether a process is gone or only waits to be reaped by whoever adopted it.
bool process_gone(const std::string& pid) {
    // A killed process may take a moment to disappear, so this polls. The bound on attempts turns
    // a survivor into false instead of a hang.
    for (int attempt = 0; attempt < 100000; ++attempt) {
        std::ifstream stat("/proc/" + pid + "/stat");
        if (!stat) return true;
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The command name stands in parentheses and may contain spaces or parentheses itself, so
        // the last one is the landmark. In "42 (sleep) Z 1" a space and then the state letter
        // follow it, hence close + 2.
        auto close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && (text[close + 2] == 'Z' || text[close + 2] == 'X'))
            return true;
        std::this_thread::yield();
    }
    return false;
}

struct Case {
    const char* name;
    std::string script;
    size_t cap;
    int code;
    std::optional<int> signal;
    std::string out;
    std::string err;
    bool capped;
};

TEST(ProcessRunner, EndingsAndOutputs) {
    // In the UTF-8 row the single byte 0xFF comes back as the three bytes EF BF BD. The expected
    // literal is split before the b because the hex escape would otherwise take that letter as
    // another digit.
    const Case cases[] = {
        {"exit code and both streams", "echo out; echo err >&2; exit 3", kDefaultOutputCap, 3, std::nullopt, "out\n",
         "err\n", false},
        {"a signal gives -1", "echo before; kill -TERM $$", kDefaultOutputCap, -1, SIGTERM, "before\n", "", false},
        {"bad UTF-8 becomes U+FFFD", "printf 'a\\377b'; printf '\\300' >&2", kDefaultOutputCap, 0, std::nullopt,
         "a\xEF\xBF\xBD"
         "b",
         "\xEF\xBF\xBD", false},
        {"stdin is empty", "cat; echo done", kDefaultOutputCap, 0, std::nullopt, "done\n", "", false},
        {"output beyond the cap stops the run", "head -c 100000 /dev/zero | tr '\\0' x; sleep 30", 1000, -1, SIGKILL,
         std::string(1000, 'x'), "", true},
    };
    SystemProcessRunner runner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessRequest request = shell(c.script);
        // In the last row the script goes on sleeping after its output, so the SIGKILL can be put
        // down to the cap; exactly 1000 of the 100000 bytes are kept.
        request.output_cap = c.cap;
        ProcessResult result = runner.run(request);
        EXPECT_EQ(result.exit_code, c.code);
        EXPECT_EQ(result.signal, c.signal);
        EXPECT_EQ(result.stdout_text, c.out);
        EXPECT_EQ(result.stderr_text, c.err);
        EXPECT_EQ(result.output_capped, c.capped);
        EXPECT_FALSE(result.timed_out);
    }
}

TEST(ProcessRunner, DrainsBothStreamsTogether) {
    // 1 MiB on stderr before anything on stdout: a reader that waited for
    // stdout first would block forever on a full stderr pipe.
    SystemProcessRunner runner;
    ProcessResult result =
        runner.run(shell("head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o"));
    EXPECT_EQ(result.exit_code, 0);
    // The full counts also show that a request which sets no cap lets 1 MiB through on each
    // stream.
    EXPECT_EQ(result.stderr_text.size(), 1048576u);
    EXPECT_EQ(result.stdout_text.size(), 1048576u);
}

TEST(ProcessRunner, TimeLimitKillsTheWholeGroup) {
    SystemProcessRunner runner;
    // The sleep is a grandchild that the runner did not start itself, and $! prints its id. The
    // wait keeps the shell alive past the limit.
    ProcessRequest request = shell("sleep 30 & echo $!; wait");
    request.time_limit = std::chrono::milliseconds(300);
    ProcessResult result = runner.run(request);
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.exit_code, -1);
    std::string background = result.stdout_text.substr(0, result.stdout_text.find('\n'));
    // With an empty id, process_gone would read /proc//stat, the system-wide file, and say nothing
    // about the sleep.
    ASSERT_FALSE(background.empty());
    EXPECT_TRUE(process_gone(background)) << "the background sleep survived";
}

TEST(ProcessRunner, AKilledParentTakesItsChildAlong) {
    // Run in a process of its own, which is then killed as the app may be:
    // nothing of ours gets to end the child.
    testing::TempDir dir;
    const fs::path pid_file = dir.path() / "child.pid";
    // Writing under a side name and renaming means the reader finds either no file or a complete
    // id. Because exec keeps the process id, the number from $$ is also that of the sleep.
    const std::string script = "echo $$ > '" + pid_file.string() + ".new'; mv '" + pid_file.string() + ".new' '" +
                               pid_file.string() + "'; exec sleep 30";
    pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    // The forked copy must leave through _exit and not return into the test framework, where it
    // would carry on with the remaining tests a second time.
    if (parent == 0) {
        SystemProcessRunner runner;
        runner.run(shell(script));
        ::_exit(0);
    }
    std::string child;
    int status = 0;
    // Ends when the id appears or when the parent has already exited, since waitpid returns 0 only
    // while it is still running.
    while (child.empty() && ::waitpid(parent, &status, WNOHANG) == 0) {
        std::ifstream in(pid_file);
        std::getline(in, child);
    }
    ASSERT_FALSE(child.empty()) << "the parent ended before its child started";
    ::kill(parent, SIGKILL);
    ::waitpid(parent, &status, 0);
    EXPECT_TRUE(process_gone(child)) << "the child outlived its killed parent";
    ::kill(std::stoi(child), SIGKILL);
}

TEST(ProcessRunner, ChildrenStartWithNoSignalBlockedOrIgnored) {
    // The CLI blocks its termination signals in every thread, and a host may
    // ignore SIGPIPE: neither may reach git or the agent.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigset_t previous;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
    // Both an ignored signal and the blocked mask survive fork and exec, so the child would show
    // them unless the runner resets them.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous_pipe {};
    ::sigaction(SIGPIPE, &ignore, &previous_pipe);
    SystemProcessRunner runner;
    ProcessResult result = runner.run(shell("sed -n 's/^SigBlk:\\t//p; s/^SigIgn:\\t//p' /proc/self/status"));
    ::sigaction(SIGPIPE, &previous_pipe, nullptr);
    // Restored before the checks, because a failing ASSERT leaves the test at once.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::istringstream masks(result.stdout_text);
    std::string blocked_mask, ignored_mask;
    masks >> blocked_mask >> ignored_mask;
    EXPECT_EQ(blocked_mask, "0000000000000000");
    // The C library's own real-time signals (32 and up) are its business.
    ASSERT_FALSE(ignored_mask.empty());
    // Bit n-1 stands for signal n, so the mask covers signals 1 to 31. An ignored SIGPIPE, number
    // 13, would show up as 0x1000.
    EXPECT_EQ(std::stoull(ignored_mask, nullptr, 16) & 0x7fffffffULL, 0u) << ignored_mask;
}

TEST(ProcessRunner, ChildThatExitsLeavesNoStragglerHoldingThePipes) {
    SystemProcessRunner runner;
    // The sleep inherits the shell's stdout, so a runner that waited for end of file alone would
    // sit here for thirty seconds. The exit code must be the shell's own, not a trace of killing
    // the sleep.
    ProcessResult result = runner.run(shell("sleep 30 & echo $!; exit 0"));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_FALSE(result.timed_out);
    EXPECT_TRUE(process_gone(result.stdout_text.substr(0, result.stdout_text.find('\n'))));
}

TEST(ProcessRunner, OurDescriptorsAreNotInherited) {
    int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(fd, 0);
    // dup2 leaves close-on-exec off on the copy, so it is up to the runner to keep 57 out of the
    // child. A fixed high number lets the script test for one exact entry.
    int high = ::dup2(fd, 57);
    ASSERT_EQ(high, 57);
    SystemProcessRunner runner;
    ProcessResult result =
        runner.run(shell("if [ -e /proc/self/fd/57 ]; then echo leaked; else echo clean; fi; "
                         "ls /proc/self/fd | wc -l"));
    ::close(fd);
    ::close(high);
    EXPECT_EQ(result.stdout_text.substr(0, result.stdout_text.find('\n')), "clean");
}

TEST(ProcessRunner, LooksProgramsUpOnlyAlongTheGivenPath) {
    testing::TempDir dir;
    fs::path tool = dir.path() / "quorvane-probe";
    // The temporary stream closes at the end of this statement; Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream(tool) << "#!/bin/sh\necho \"probe $PATH\"\n";
    fs::permissions(tool, fs::perms::owner_all);

    SystemProcessRunner runner;
    ProcessRequest request;
    request.program = "quorvane-probe";
    // The path begins with an empty entry, and the probe must still be found in the next one. As
    // the script echoes its PATH, the check also shows that the child receives this exact string.
    request.search_path = ":" + dir.path().string() + ":" + kSystemPath;
    ProcessResult result = runner.run(request);
    EXPECT_EQ(result.stdout_text, "probe " + request.search_path + "\n");

    request.search_path = kSystemPath;
    try {
        runner.run(request);
        FAIL() << "a program missing from the search path was started";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Could not start quorvane-probe: command not found.");
    }
}

TEST(ProcessRunner, EnvironmentWorkingDirectoryAndRemovals) {
    ::setenv("QUORVANE_TEST_KEEP", "kept", 1);
    ::setenv("QUORVANE_DROP_ME", "x", 1);
    ::setenv("QUORVANE_DROPPED_TOO", "x", 1);
    testing::TempDir dir;
    SystemProcessRunner runner;
    // ${NAME-unset} prints "unset" only if the variable is absent, which tells removal apart from
    // an empty value.
    ProcessRequest request = shell(
        "pwd; echo \"$QUORVANE_TEST_KEEP $QUORVANE_SET ${QUORVANE_DROP_ME-unset} "
        "${QUORVANE_DROPPED_TOO-unset}\"");
    request.working_directory = dir.path();
    // One prefix has to remove both QUORVANE_DROP_ME and QUORVANE_DROPPED_TOO.
    request.unset_prefixes = {"QUORVANE_DROP"};
    // For a name given twice the later entry wins, so "second" is expected.
    request.overrides = {{"QUORVANE_SET", "first"}, {"QUORVANE_SET", "second"}};
    ProcessResult result = runner.run(request);
    EXPECT_EQ(result.stdout_text, fs::canonical(dir.path()).string() + "\nkept second unset unset\n");

    // An explicit environment replaces the inherited one: QUORVANE_TEST_KEEP is still set in this
    // process, yet the child must not see it.
    request.environment = std::vector<std::pair<std::string, std::string>>{{"ONLY", "this"}};
    request.arguments = {"-c", "echo \"${QUORVANE_TEST_KEEP-gone} $ONLY\""};
    EXPECT_EQ(runner.run(request).stdout_text, "gone this\n");
    ::unsetenv("QUORVANE_TEST_KEEP");
    ::unsetenv("QUORVANE_DROP_ME");
    ::unsetenv("QUORVANE_DROPPED_TOO");
}

TEST(ProcessRunner, StopRequestKillsTheRun) {
    SystemProcessRunner runner;
    std::stop_source stop;
    // Requested before the run begins, so the runner must notice a token that is already set, not
    // just a later change.
    stop.request_stop();
    ProcessRequest request = shell("sleep 30");
    request.stop = stop.get_token();
    ProcessResult result = runner.run(request);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.exit_code, -1);
}

TEST(ProcessRunner, QuittingEndsRunningChildrenAndRefusesNewOnes) {
    SystemProcessRunner runner;
    ProcessResult result;
    std::thread worker([&] { result = runner.run(shell("sleep 30")); });
    while (running_child_count() == 0) std::this_thread::yield();
    // The spin above matters: if children were refused before the worker's run had started, its
    // exception would escape the thread and end the program. The result is read only after the
    // join, as the worker writes it.
    terminate_all_children();
    worker.join();
    EXPECT_EQ(result.exit_code, -1);
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_TRUE(result.cancelled);
    // The refusal lasts until allow_children_again; without that call, later runs in this process
    // would throw too.
    EXPECT_THROW(runner.run(shell("true")), Error);
    allow_children_again();
    EXPECT_EQ(runner.run(shell("true")).exit_code, 0);
}

}  // namespace
}  // namespace quorvane::platform
