/*
 * Exercises render-node detection and the lowering of worker-thread priority, first over made-up
 * directory trees and then over live threads. Lookups take the directory to search as an argument,
 * so a TempDir can play the device directory or /proc. The last two tests use the real /proc, with
 * a thread and then a forked child carrying the names searched for. Both keep their worker
 * blocked, by a promise or a pipe, until the assertions have run, because an exited thread has no
 * /proc entry or priority left to read.
 */
#include "host/rendering.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "tests/support/temp_dir.hpp"

namespace quorvane::host {
namespace {

TEST(GpuRenderNode, OnlyARenderNodeCounts) {
    testing::TempDir dir;
    EXPECT_FALSE(has_gpu_render_node(dir.path() / "missing"));
    EXPECT_FALSE(has_gpu_render_node(dir.path()));
    // A primary node alone is the display's, not one to render with.
    std::ofstream(dir.path() / "card0").put('\n');
    EXPECT_FALSE(has_gpu_render_node(dir.path()));
    // A plain file plays the device here, so the expected answer rests on the directory entry and
    // needs no GPU.
    std::ofstream(dir.path() / "renderD128").put('\n');
    EXPECT_TRUE(has_gpu_render_node(dir.path()));
}

// A /proc of processes, each given as pid, its stat line's name and parent,
// and its threads' names.
struct FakeProcess {
    pid_t pid;
    std::string name;
    pid_t parent;
    // Entry i gets thread id pid + i, so the first one names the main thread, whose id equals the
    // pid.
    std::vector<std::string> threads;
};

void write_proc(const std::filesystem::path& proc, const std::vector<FakeProcess>& processes) {
    std::filesystem::create_directories(proc / "self");
    for (const auto& process : processes) {
        const auto dir = proc / std::to_string(process.pid);
        std::filesystem::create_directories(dir);
        // Process 200 gets "200 (WebKitWebProces) S 100 1 1 0 -1": the parent is the second field
        // after the name's closing parenthesis.
        std::ofstream(dir / "stat") << process.pid << " (" << process.name << ") S " << process.parent << " 1 1 0 -1\n";
        for (std::size_t i = 0; i < process.threads.size(); ++i) {
            const auto task = dir / "task" / std::to_string(process.pid + static_cast<pid_t>(i));
            std::filesystem::create_directories(task);
            std::ofstream(task / "comm") << process.threads[i] << "\n";
        }
    }
}

TEST(BackgroundThreads, FindsTheHostsWebProcessesAndTheirWorkerThreads) {
    testing::TempDir dir;
    const auto proc = dir.path() / "proc";
    // Linux keeps at most 15 characters of a thread's name, hence "WebKitWebProces" and
    // "WebKitNetworkPr" without their ends.
    write_proc(proc,
               {
                   {100, "quorvane", 1, {"quorvane"}},
                   {200, "WebKitWebProces", 100, {"WebKitWebProces", "WebCore: Worker", "JITWorker", "HeapHelper"}},
                   {300, "WebKitWebProces", 999, {"WebKitWebProces", "WebCore: Worker"}},  // someone else's
                   {400, "WebKitNetworkPr", 100, {"WebKitNetworkPr"}},
                   {500, "a (b) WebKitWebProces", 100, {"x"}},  // a name with parentheses is read whole
               });
    // Process 300 has the name but parent 999, and 400 has the parent but another name, which
    // leaves 200.
    EXPECT_EQ(child_processes(100, "WebKitWebProces", proc), std::vector<pid_t>{200});
    // Ending the name at the first closing parenthesis would yield "a (b" and miss this process.
    EXPECT_EQ(child_processes(100, "a (b) WebKitWebProces", proc), std::vector<pid_t>{500});
    EXPECT_TRUE(child_processes(100, "WebKitWebProces", dir.path() / "missing").empty());
    // The four threads of 200 are 200 to 203; the second and third carry the names asked for.
    EXPECT_EQ(named_threads(200, {"WebCore: Worker", "JITWorker"}, proc), (std::vector<pid_t>{201, 202}));
    EXPECT_TRUE(named_threads(777, {"JITWorker"}, proc).empty());
}

// On the real /proc: a thread of this test named like a page worker is
// lowered once, the test's own thread keeps its priority.
TEST(BackgroundThreads, LowersOnlyTheNamedThreadsOnce) {
    std::promise<pid_t> started;
    std::promise<void> finish;
    std::thread worker([&] {
        pthread_setname_np(pthread_self(), "JITWorker");
        // Sent after the name is set, so whoever receives the id can already find the thread by
        // name.
        started.set_value(::gettid());
        finish.get_future().wait();
    });
    const pid_t thread = started.get_future().get();
    // On Linux the nice value belongs to a thread, so PRIO_PROCESS with a thread id reads that one
    // thread.
    const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));

    EXPECT_EQ(named_threads(::getpid(), {"JITWorker"}), std::vector<pid_t>{thread});
    EXPECT_TRUE(lower_thread_priority(thread, 10));
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(thread)), 10);
    // A higher nice number means a lower priority: going from 10 to 5 would raise the thread, so
    // the call is refused.
    EXPECT_FALSE(lower_thread_priority(thread, 5)) << "a thread already lower stays as it is";
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(thread)), 10);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), own);
    EXPECT_FALSE(lower_thread_priority(0x7ffffff0, 10)) << "no such thread";

    // Must come before the join, which would otherwise wait forever for a blocked worker.
    finish.set_value();
    worker.join();
}

// A child of this test that names itself like WebKit's web process and starts
// a thread named like a page worker: lowered on the first call, not again.
TEST(BackgroundThreads, LowersAWebProcessWorkerOfTheHostOnce) {
    // The child's worker reports through ready once it is named, then waits on done until the
    // parent has finished checking.
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_NAME, "WebKitWebProces");
        std::thread worker([&] {
            pthread_setname_np(pthread_self(), "WebCore: Worker");
            char byte = 1;
            (void)!::write(ready[1], &byte, 1);
            (void)!::read(done[0], &byte, 1);
        });
        // The _exit that follows keeps the child from running on into the assertions, or through
        // exit handlers and stdio buffers copied from the test process.
        worker.join();
        ::_exit(0);
    }
    char byte = 0;
    // The process name was set before the worker started, so this one byte shows that both names
    // are in place.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    BackgroundThreads threads(::getpid());
    EXPECT_EQ(threads.lower(), 1);
    EXPECT_EQ(threads.lower(), 0);
    const auto workers = named_threads(child, {"WebCore: Worker"});
    ASSERT_EQ(workers.size(), 1U);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(workers[0])), 10);
    // A child inherits its parent's nice value, so 0 is right when the test itself runs at 0.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(child)), 0) << "the page's own thread keeps its priority";

    (void)!::write(done[1], &byte, 1);
    // The byte written to done lets the worker return and the child exit, so the wait below can
    // end.
    int status = 0;
    ::waitpid(child, &status, 0);
    for (const int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

}  // namespace
}  // namespace quorvane::host
