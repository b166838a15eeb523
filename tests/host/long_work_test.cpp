#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "core/service/operations.hpp"
#include "host/bridge.hpp"
#include "tests/fakes/fake_github.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::host {
namespace {

// The page's calls as the host runs them: quick ones on the four workers,
// long ones on threads of their own, replies through the main-thread queue.
class LongWorkTest : public ::testing::Test {
protected:
    LongWorkTest()
        : context_(platform::AppPaths::under_root(dir_.path()), std::make_shared<SystemClock>(),
                   std::make_shared<RealSleeper>(), service::ServiceOptions{fake_.base_url(), "", ""}),
          table_(service::make_operation_table(context_)) {
        auto fixtures = testing::GithubFixtures::load(QUORVANE_FIXTURES_DIR "/github");
        fake_.set_user(fixtures.user);
        fake_.put_pull_request(
            "octo/widgets", testing::make_fake_pull_request(fixtures, "octo/widgets", 1, "open", "2026-01-01T00:00:00Z",
                                                            "2026-01-02T00:00:00Z"));
    }

    // Sends a call; its reply is filed under `label` when the main thread runs it.
    void send(const std::string& label, const std::string& message) {
        bridge_.handle(message, [this, label](BridgeOutcome outcome) {
            replies_.emplace(label, outcome.succeeded ? outcome.json : "error: " + outcome.error);
        });
    }

    // Runs posted main-thread tasks until `done` holds; a generous bound
    // turns a hang into a failure instead of a stuck run.
    bool run_until(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            std::unique_lock lock(mutex_);
            if (!posted_changed_.wait_until(lock, deadline, [this] { return !posted_.empty(); })) return false;
            auto tasks = std::move(posted_);
            posted_.clear();
            lock.unlock();
            for (auto& task : tasks) task();
        }
        return true;
    }

    std::size_t replies_to(const std::string& label) const { return replies_.count(label); }

    testing::FakeGithub fake_;
    testing::TempDir dir_;
    service::ServiceContext context_;
    service::OperationTable table_;
    WorkerPool workers_{4};
    service::LongWork long_work_;
    std::mutex mutex_;
    std::condition_variable posted_changed_;
    std::deque<std::function<void()>> posted_;
    Bridge bridge_{table_, workers_, long_work_, [this](std::function<void()> task) {
                       {
                           std::lock_guard lock(mutex_);
                           posted_.push_back(std::move(task));
                       }
                       posted_changed_.notify_all();
                   }};
    std::multimap<std::string, std::string> replies_;  // main thread only
};

TEST_F(LongWorkTest, QuickCallsAreAnsweredWhileSyncsWaitOnAHeldGithub) {
    table_.call("saveDesktopGithubSettings", {{"repositories", "octo/widgets"}, {"token", "ghp_secret"}});
    fake_.hold_requests();

    const std::string sync = R"({"name":"syncDesktopGithubData","args":{"force":true}})";
    send("sync", sync);
    fake_.wait_until_held(1);
    for (int i = 0; i < 8; ++i) send("sync", sync);
    // More than the four workers are waiting, and none of them holds a worker.
    send("board", R"({"name":"getDesktopBoard","args":{}})");
    send("settings", R"({"name":"getDesktopGithubSettingsStatus","args":{}})");
    ASSERT_TRUE(run_until([&] { return replies_to("board") == 1 && replies_to("settings") == 1; }));
    EXPECT_EQ(replies_to("sync"), 0u);
    EXPECT_NE(replies_.find("board")->second.rfind("error", 0), 0u) << replies_.find("board")->second;
    EXPECT_NE(replies_.find("settings")->second.find("\"tokenConfigured\":true"), std::string::npos);

    // The eight that joined hold no thread: only the run itself is working.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (long_work_.running() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(long_work_.running(), 1u);

    fake_.release_requests();
    ASSERT_TRUE(run_until([&] { return replies_to("sync") == 9; }));
    auto [first, last] = replies_.equal_range("sync");
    for (auto it = first; it != last; ++it) EXPECT_NE(it->second.find("\"status\":\"synced\""), std::string::npos);
}

}  // namespace
}  // namespace quorvane::host
