#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.hpp"
#include "host/bridge.hpp"
#include "host/window_link.hpp"

namespace quorvane::host {

// What the app hears of its window: it was shown (mapped) or took the focus.
enum class WindowActivity { Shown, Focused };

// The window, kept in a process of its own (`quorvane-window`) that the app
// starts when the window is wanted and ends when it has been hidden for a
// while: only that process loads the web engine, so the app in the tray holds
// no web process, no network process and none of their memory. The window
// process answers nothing itself: each call of its page comes here, and the
// app's events go there. Main thread only.
class WindowProcess {
public:
    struct Launch {
        std::filesystem::path program;
        std::vector<std::string> arguments;
        // Set (a value) or removed (none) in the window process's environment.
        std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    };
    struct Hooks {
        // A call of the page; the reply runs once, on the main thread.
        std::function<void(std::string_view message, BridgeReply reply)> call;
        std::function<void(WindowActivity)> activity;
        // The user closed the window for good (background mode off): the app quits.
        std::function<void()> closed;
    };

    // release_after: how long the window may stay hidden before its process
    // ends; none keeps it for as long as the app runs.
    WindowProcess(Launch launch, Hooks hooks, std::optional<std::chrono::milliseconds> release_after);
    // Ends the window process (it leaves when its link closes).
    ~WindowProcess();
    WindowProcess(const WindowProcess&) = delete;
    WindowProcess& operator=(const WindowProcess&) = delete;

    // Shows the window: presents the running one, or starts a new one (which
    // opens at the dashboard). A failure to start is logged and thrown.
    void show();
    // To every listener of the page, when a window runs (a new one reads
    // everything afresh, so nothing is kept for it).
    void send_event(std::string_view event, const Json& payload);
    void set_background_mode(bool enabled);

private:
    struct Child;

    void start();
    void on_frame(const std::shared_ptr<Child>& child, Frame frame);
    void on_link_closed(const std::shared_ptr<Child>& child);
    void arm_release();
    void disarm_release();
    void release();
    // Force-ends the child's process if it has not left a while after being asked.
    static void end_by_deadline(Child& child);

    Launch launch_;
    Hooks hooks_;
    std::optional<std::chrono::milliseconds> release_after_;
    bool background_mode_ = true;
    std::shared_ptr<Child> current_;
    unsigned release_timer_ = 0;
};

}  // namespace quorvane::host
