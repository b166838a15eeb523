#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/service/context.hpp"
#include "core/service/long_work.hpp"
#include "core/service/operation_table.hpp"
#include "host/autostart.hpp"
#include "host/background.hpp"
#include "host/bridge.hpp"
#include "host/command_line.hpp"
#include "host/desktop_theme.hpp"
#include "host/gobject_ptr.hpp"
#include "host/native_commands.hpp"
#include "host/notifications.hpp"
#include "host/tray.hpp"
#include "host/tray_state.hpp"
#include "host/window_process.hpp"
#include "host/worker_pool.hpp"

namespace quorvane::host {

// The app's process: start-up in order (single instance, logging, the
// window's process, commands, then tray and the core's background cycle), the
// main loop, and the host's own commands behind the bridge. It never loads
// the web engine: the window lives in a process of its own that comes and
// goes (WindowProcess), while this one keeps the tray and the cycle.
class Application final : public HostCommands {
public:
    explicit Application(HostOptions options);
    ~Application() override;

    // Returns the process's exit code.
    int run(const std::vector<std::string>& argv);

    // HostCommands (main thread).
    void open_url(const std::string& url) override;
    bool autostart_is_enabled() override;
    void autostart_enable() override;
    void autostart_disable() override;
    void log(int level, const std::string& message, const std::optional<std::string>& location) override;
    std::string desktop_color_scheme() override;

private:
    void start_window();
    // What a close of the window does: hide it (true) or quit.
    void set_background_mode(bool enabled);
    void run_setup_hook();
    // Starts the core's background cycle, which feeds the tray and the page.
    void start_background_cycle();
    // Main thread: the tray shows the cycle's line and queue.
    void show_in_tray(std::string status, std::vector<TrayReviewItem> items);
    void on_tray_menu_item(const std::string& identifier);
    // A click on a desktop notification: the window, at what it told of.
    void open_notification_target(const background::NotificationTarget& target);
    // The desktop's theme and notifications; after gtk_init.
    void follow_desktop();
    void present_main_window();
    // Shows the tray state's current text and items; a failure is logged.
    void rebuild_tray();
    // Sends an event to every listener in the page; callable from any thread.
    // False once the process is shutting down.
    bool emit(const std::string& event, Json payload = nullptr);
    // Ends the process if the work asked to stop has not ended in time.
    static void start_quit_deadline();
    const Autostart& autostart();

    HostOptions options_;
    TrayState tray_state_;
    std::optional<platform::AppPaths> paths_;
    // Before the context: the cycle it owns reports here until it has ended.
    std::unique_ptr<CycleFeed> cycle_feed_;
    std::unique_ptr<service::ServiceContext> context_;
    std::unique_ptr<service::OperationTable> table_;
    std::unique_ptr<WorkerPool> workers_;
    std::unique_ptr<service::LongWork> long_work_;
    std::unique_ptr<Bridge> bridge_;
    std::optional<Autostart> autostart_;
    std::unique_ptr<WindowProcess> window_;
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<DesktopNotifier> notifier_;
    GObjectPtr<GDBusConnection> session_bus_;  // what theme_ borrows
    std::unique_ptr<DesktopTheme> theme_;
    std::atomic<bool> shutting_down_{false};
};

int run_application(int argc, char** argv);

}  // namespace quorvane::host
