// Runs under dbus-run-session: the session bus is the test's own, and the
// notification service on it is the fake one this test starts.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "host/logging.hpp"
#include "host/notifications.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::host {
namespace {

using Json = nlohmann::json;
using background::Notification;
using background::NotificationTarget;

// Runs the main context until `done` holds. The guard only turns a hang into
// a failure; nothing waits on it when the service answers.
void iterate_until(const std::function<bool()>& done) {
    bool expired = false;
    const guint guard = g_timeout_add_seconds(
        30,
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
    if (!expired) g_source_remove(guard);
    ASSERT_FALSE(expired) << "nothing arrived";
}

class FakeNotificationService {
public:
    explicit FakeNotificationService(std::filesystem::path record) : record_(std::move(record)) {
        GError* error = nullptr;
        process_ = g_subprocess_new(
            static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), &error,
            QUORVANE_FAKE_NOTIFICATIONS_PATH, "--record", record_.c_str(), nullptr);
        if (!process_) ADD_FAILURE() << error->message;
        output_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
        EXPECT_EQ(read_line(), "ready");
    }
    ~FakeNotificationService() {
        // Standard input ends: the service ends.
        g_output_stream_close(g_subprocess_get_stdin_pipe(process_), nullptr, nullptr);
        g_subprocess_wait(process_, nullptr, nullptr);
        g_object_unref(output_);
        g_object_unref(process_);
    }

    // Tells the service one command and waits until it did it.
    void command(const std::string& line) {
        const std::string text = line + "\n";
        g_output_stream_write_all(g_subprocess_get_stdin_pipe(process_), text.data(), text.size(), nullptr, nullptr,
                                  nullptr);
        read_line();
    }

    std::vector<Json> calls() const {
        std::vector<Json> calls;
        std::ifstream file(record_);
        for (std::string line; std::getline(file, line);) calls.push_back(Json::parse(line));
        return calls;
    }

private:
    std::string read_line() {
        gsize length = 0;
        gchar* line = g_data_input_stream_read_line_utf8(output_, &length, nullptr, nullptr);
        std::string text = line ? line : "";
        g_free(line);
        return text;
    }

    std::filesystem::path record_;
    GSubprocess* process_ = nullptr;
    GDataInputStream* output_ = nullptr;
};

Notification notification(const std::string& summary, NotificationTarget target) {
    return {summary, "Title &lt;b&gt;\nReview requested", std::move(target)};
}

const NotificationTarget kOne{NotificationTarget::Kind::PullRequest, "pr101"};
const NotificationTarget kTwo{NotificationTarget::Kind::PullRequest, "pr102"};
const NotificationTarget kYourMove{NotificationTarget::Kind::YourMoveTab, ""};

class DesktopNotifierTest : public ::testing::Test {
protected:
    std::unique_ptr<DesktopNotifier> notifier() {
        return std::make_unique<DesktopNotifier>(
            "Quorvane", "app.quorvane.desktop", "app.quorvane.desktop",
            [this](const NotificationTarget& target) { opened_.push_back(target); });
    }

    quorvane::testing::TempDir temp_;
    std::vector<NotificationTarget> opened_;
};

// First: the bus has had no notification service yet.
TEST_F(DesktopNotifierTest, WithoutAServiceNothingFailsTheLogSaysSoOnceAndALaterServiceIsUsed) {
    std::ostringstream log;
    Log::start({std::make_shared<spdlog::sinks::ostream_sink_mt>(log)});
    auto shown = notifier();
    auto warnings = [&] {
        Log::host()->flush();
        const std::string text = log.str();
        std::size_t count = 0;
        for (std::size_t at = text.find("notifications are not shown"); at != std::string::npos;
             at = text.find("notifications are not shown", at + 1))
            ++count;
        return count;
    };
    shown->show(notification("acme/widgets#101 is your move", kOne));
    iterate_until([&] { return warnings() == 1; });
    shown->show(notification("acme/widgets#102 is your move", kTwo));
    shown->show(notification("acme/widgets#103 is your move", kTwo));

    // The failed calls answered before this one, sent after them, is recorded.
    FakeNotificationService service(temp_.path() / "calls.jsonl");
    shown->show(notification("acme/widgets#104 is your move", kOne));
    iterate_until([&] {
        auto calls = service.calls();
        return !calls.empty() && calls.back()["summary"] == "acme/widgets#104 is your move";
    });
    EXPECT_EQ(warnings(), 1u);
    // A service that came after the notifier still reaches it with clicks.
    service.command("invoke " + service.calls().back()["id"].dump());
    iterate_until([&] { return !opened_.empty(); });
    EXPECT_EQ(opened_, (std::vector<NotificationTarget>{kOne}));
    Log::start({});
}

TEST_F(DesktopNotifierTest, EachNotificationReplacesTheLastAndItsDefaultActionOpensItsTarget) {
    FakeNotificationService service(temp_.path() / "calls.jsonl");
    auto shown = notifier();

    // The second arrives before the service answered the first: it still replaces it.
    shown->show(notification("acme/widgets#101 is your move", kOne));
    shown->show(notification("acme/widgets#102 is your move", kTwo));
    iterate_until([&] { return service.calls().size() == 2; });
    std::vector<Json> calls = service.calls();
    EXPECT_EQ(calls[0]["appName"], "Quorvane");
    EXPECT_EQ(calls[0]["replacesId"], 0);
    EXPECT_EQ(calls[0]["appIcon"], "app.quorvane.desktop");
    EXPECT_EQ(calls[0]["summary"], "acme/widgets#101 is your move");
    EXPECT_EQ(calls[0]["body"], "Title &lt;b&gt;\nReview requested");
    EXPECT_EQ(calls[0]["actions"], (Json{"default", "Open"}));
    EXPECT_EQ(calls[0]["hints"], (Json{{"urgency", 1}, {"desktop-entry", "app.quorvane.desktop"}}));
    EXPECT_EQ(calls[0]["expireTimeout"], -1);
    const int id = calls[0]["id"];
    EXPECT_EQ(calls[1]["replacesId"], id);
    EXPECT_EQ(calls[1]["id"], id);
    EXPECT_EQ(calls[1]["summary"], "acme/widgets#102 is your move");

    // Another program's notification opens nothing; the signals arrive in
    // order, so once ours opened, the other one was seen.
    service.command("invoke " + std::to_string(id + 100));
    service.command("invoke " + std::to_string(id));
    iterate_until([&] { return !opened_.empty(); });
    EXPECT_EQ(opened_, (std::vector<NotificationTarget>{kTwo}));

    // The click closed it: the next one is new, not a replacement.
    shown->show(notification("3 pull requests are your move", kYourMove));
    iterate_until([&] { return service.calls().size() == 3; });
    const Json third = service.calls()[2];
    EXPECT_EQ(third["replacesId"], 0);
    EXPECT_NE(third["id"], id);
    service.command("invoke " + third["id"].dump());
    iterate_until([&] { return opened_.size() == 2; });
    EXPECT_EQ(opened_.back(), kYourMove);
    // Closed, then shown again from the server's history and clicked: it still opens.
    service.command("invoke " + third["id"].dump());
    iterate_until([&] { return opened_.size() == 3; });
    EXPECT_EQ(opened_.back(), kYourMove);
}

}  // namespace
}  // namespace quorvane::host
