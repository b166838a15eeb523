#include "host/application.hpp"

#include <glib-unix.h>
#include <signal.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "core/background/cycle.hpp"
#include "core/platform/process_runner.hpp"
#include "core/service/operations.hpp"
#include "core/util/error.hpp"
#include "core/util/quit.hpp"
#include "host/icon.hpp"
#include "host/logging.hpp"
#include "host/main_thread.hpp"
#include "host/opener.hpp"
#include "host/single_instance.hpp"

namespace quorvane::host {
namespace {

constexpr std::size_t kWorkerThreads = 4;
constexpr std::chrono::milliseconds kQuitDeadline{1500};
constexpr const char* kBuildFailure = "error while building Quorvane desktop application";

// A start from the desktop's menu shows launch feedback (a busy pointer, a
// spinner) until the started program reports that it is up. The first start
// reports when its window appears; a later one only hands over to it and has
// no window, so it reports before leaving.
void finish_launch_feedback() {
    // With neither variable set no launch is waiting for an answer, so the display need not be
    // opened.
    if (!g_getenv("DESKTOP_STARTUP_ID") && !g_getenv("XDG_ACTIVATION_TOKEN")) return;
    // The start that hands over leaves before run reaches gtk_init_check, so GDK has to be
    // initialised here.
    if (!gdk_init_check(nullptr, nullptr)) return;
    gdk_notify_startup_complete();
    // The process exits right after this; without the flush the notice could still sit in the
    // client's buffer.
    gdk_display_flush(gdk_display_get_default());
}

// SIGTERM (logging out, systemd), SIGHUP (its terminal went) and Ctrl-C quit
// as the tray's Quit does, so the child process groups end with the app
// instead of running on orphaned.
void quit_on_termination_signals() {
    for (int signal_number : {SIGTERM, SIGHUP, SIGINT})
        g_unix_signal_add(
            signal_number,
            [](gpointer) -> gboolean {
                Log::host()->info("quitting on a termination signal");
                if (gtk_main_level() > 0) gtk_main_quit();
                return G_SOURCE_CONTINUE;
            },
            nullptr);
}

// The window's program: beside this one in a build tree, else where the
// package installs it.
std::filesystem::path window_program() {
    std::filesystem::path here = current_executable().parent_path();
    std::error_code error;
    if (std::filesystem::is_regular_file(here / "quorvane-window", error)) return here / "quorvane-window";
    return here.parent_path() / QUORVANE_LIBEXEC_DIR / "quorvane" / "quorvane-window";
}

}  // namespace

Application::Application(HostOptions options) : options_(std::move(options)) {}

Application::~Application() {
    shutting_down_ = true;
    request_quit();
    if (context_) context_->cycle().stop();
    workers_.reset();
    long_work_.reset();
}

int Application::run(const std::vector<std::string>& argv) {
    // 1. One copy per session: a later start hands over and leaves quietly.
    SingleInstance single_instance([this] {
        present_main_window();
        Log::host()->info("presented main window");
    });
    std::string bus_problem;
    if (single_instance.claim(argv, bus_problem) == SingleInstance::Claim::HandedOver) {
        finish_launch_feedback();
        return 0;
    }

    try {
        paths_ = platform::AppPaths::from_environment();
    } catch (const std::exception& failure) {
        std::cerr << "could not resolve app local data path: " << failure.what() << '\n';
        return 1;
    }

    // 2. Logging, into directories only the user can read.
    try {
        platform::make_app_directories_private(*paths_);
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << '\n';
    }
    try {
        Log::start(make_log_sinks(paths_->log_dir, true));
    } catch (const std::exception& failure) {
        std::cerr << "could not open the log file: " << failure.what() << '\n';
        Log::start({std::make_shared<spdlog::sinks::stdout_sink_mt>()});
    }
    Log::host()->info("Quorvane {} starting", QUORVANE_VERSION);
    if (!bus_problem.empty())
        Log::host()->warn("no session bus, so a second start cannot find this one: {}", bus_problem);

    // 3. The window's process first: its web engine starts while this one
    // opens the store, and the page's first calls wait on the link meanwhile.
    try {
        start_window();
    } catch (const std::exception& failure) {
        std::cerr << kBuildFailure << ": " << failure.what() << '\n';
        Log::host()->error("{}: {}", kBuildFailure, failure.what());
        return 1;
    }

    // 4. Commands: the core's operations and the host's own, in one table.
    context_ = std::make_unique<service::ServiceContext>(*paths_, std::make_shared<SystemClock>(),
                                                         std::make_shared<RealSleeper>(), options_.service);
    table_ = std::make_unique<service::OperationTable>(service::make_operation_table(*context_));
    register_native_commands(*table_, *this);
    workers_ = std::make_unique<WorkerPool>(kWorkerThreads);
    long_work_ = std::make_unique<service::LongWork>();
    bridge_ = std::make_unique<Bridge>(*table_, *workers_, *long_work_, post_to_main);

    // 5. GTK for the tray's menu only: this process draws nothing, so it
    // leaves GL alone (loading the GL driver alone cost it 25 MB); the
    // window's process gets the environment as it was.
    try {
        g_set_prgname(platform::kApplicationIdentifier);
        g_set_application_name(platform::kProductName);
        g_setenv("GDK_GL", "disable", FALSE);
        if (!gtk_init_check(nullptr, nullptr)) throw Error("cannot open the display");
        gdk_set_program_class(platform::kApplicationIdentifier);
    } catch (const std::exception& failure) {
        std::cerr << kBuildFailure << ": " << failure.what() << '\n';
        Log::host()->error("{}: {}", kBuildFailure, failure.what());
        return 1;
    }
    run_setup_hook();

    quit_on_termination_signals();
    gtk_main();
    shutting_down_ = true;
    Log::host()->info("Quorvane exiting");
    // Its link closing is the window's sign to leave with the app.
    window_.reset();
    // Waits end, transfers abort and children go at once; whatever still
    // runs after that (a statement deep in SQLite, whose journal keeps the
    // store whole either way) does not keep the user's quit waiting.
    request_quit();
    platform::terminate_all_children();
    start_quit_deadline();
    return 0;
}

// The thread is detached and uses no member, so it may outlive the Application. If the process
// ends within the deadline, the thread simply ends with it.
void Application::start_quit_deadline() {
    std::thread([] {
        std::this_thread::sleep_for(kQuitDeadline);
        Log::host()->warn("work still running {} ms after quit; ending the process", kQuitDeadline.count());
        // _Exit skips destructors and exit handlers, so buffered log lines would be lost without
        // this flush.
        spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
        std::_Exit(0);
    }).detach();
}

void Application::start_window() {
    WindowProcess::Launch launch;
    launch.program = window_program();
    launch.arguments.push_back("--webview-dir=" + (paths_->local_data_dir / "webview").string());
    if (options_.automation) launch.arguments.emplace_back("--automation");
    if (options_.keep_gpu_compositing) launch.arguments.emplace_back("--keep-gpu-compositing");
    const char* gl = g_getenv("GDK_GL");
    launch.environment.emplace_back("GDK_GL", gl ? std::optional<std::string>(gl) : std::nullopt);
    window_ = std::make_unique<WindowProcess>(
        std::move(launch),
        WindowProcess::Hooks{[this](std::string_view message, BridgeReply reply) {
                                 if (!bridge_) {
                                     reply({false, {}, "Quorvane is still starting."});
                                     return;
                                 }
                                 bridge_->handle(message, std::move(reply));
                             },
                             [this](WindowActivity activity) {
                                 if (!context_) return;
                                 context_->cycle().trigger(activity == WindowActivity::Shown
                                                               ? background::Trigger::WindowShown
                                                               : background::Trigger::WindowFocused);
                             },
                             [] {
                                 if (gtk_main_level() > 0) gtk_main_quit();
                             }},
        options_.release_window_after);
    window_->show();
}

void Application::run_setup_hook() {
    // BackgroundMode starts true; the cycle applies the stored preference.
    auto icon = write_icon_file(paths_->local_data_dir / "icons");
    tray_ = std::make_unique<Tray>(
        tray_state_, [this](const std::string& identifier) { on_tray_menu_item(identifier); },
        icon ? std::optional(icon->parent_path()) : std::nullopt);
    rebuild_tray();
    follow_desktop();
    start_background_cycle();
}

void Application::follow_desktop() {
    auto icon = paths_->local_data_dir / "icons" / (std::string(kIconName) + ".svg");
    std::error_code missing;
    std::string icon_name = std::filesystem::exists(icon, missing) ? "file://" + icon.string() : std::string(kIconName);
    notifier_ = std::make_unique<DesktopNotifier>(
        platform::kProductName, icon_name, platform::kApplicationIdentifier,
        [this](const background::NotificationTarget& target) { open_notification_target(target); });

    session_bus_ = GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    GObject* settings = G_OBJECT(gtk_settings_get_default());
    theme_ = std::make_unique<DesktopTheme>(
        session_bus_.get(), [settings] { return read_gtk_theme_hints(settings); },
        [this](ColorScheme scheme) {
            emit("color-scheme-changed", Json{{"scheme", std::string(color_scheme_name(scheme))}});
        });
    if (settings) theme_->follow_gtk_settings(settings);
}

void Application::open_notification_target(const background::NotificationTarget& target) {
    present_main_window();
    // A window that starts for this hears it once its page listens.
    if (target.kind == background::NotificationTarget::Kind::PullRequest)
        emit("open-pull-request", Json{{"key", target.pull_request_id}});
    else
        emit("open-your-move");
}

std::string Application::desktop_color_scheme() {
    return std::string(color_scheme_name(theme_ ? theme_->scheme() : ColorScheme::Light));
}

void Application::start_background_cycle() {
    background::Cycle& cycle = context_->cycle();
    if (options_.tick_period_given) cycle.set_schedule({options_.tick_period, Milliseconds(0)});
    cycle_feed_ = std::make_unique<CycleFeed>(
        post_to_main, CycleFeed::Targets{[this](std::string status, std::vector<TrayReviewItem> items) {
                                             show_in_tray(std::move(status), std::move(items));
                                         },
                                         [this](const std::string& event) { emit(event); },
                                         [this](bool run_in_background) { set_background_mode(run_in_background); },
                                         [this](const background::Notification& notification) {
                                             if (notifier_) notifier_->show(notification);
                                         }});
    cycle.start(cycle_feed_.get());
}

void Application::show_in_tray(std::string status, std::vector<TrayReviewItem> items) {
    tray_state_.set_status(std::move(status));
    tray_state_.set_review_items(std::move(items));
    rebuild_tray();
}

void Application::present_main_window() {
    if (!window_ || shutting_down_) return;
    try {
        window_->show();
    } catch (const std::exception& failure) {
        Log::host()->error("could not show the window: {}", failure.what());
    }
}

bool Application::emit(const std::string& event, Json payload) {
    if (shutting_down_) return false;
    post_to_main([this, event, payload = std::move(payload)] {
        if (window_ && !shutting_down_) window_->send_event(event, payload);
    });
    return true;
}

void Application::on_tray_menu_item(const std::string& identifier) {
    TrayMenuAction action = tray_menu_action(identifier);
    switch (action.kind) {
        case TrayMenuAction::Kind::Nothing:
            return;
        case TrayMenuAction::Kind::Show:
            present_main_window();
            return;
        case TrayMenuAction::Kind::Settings:
            present_main_window();
            emit("tray-open-settings");
            return;
        case TrayMenuAction::Kind::SyncNow:
            // Forced, on a thread of the cycle's: the window stays as it is.
            context_->cycle().sync_now({});
            return;
        case TrayMenuAction::Kind::Quit:
            gtk_main_quit();
            return;
        case TrayMenuAction::Kind::OpenReviewItem: {
            auto url = tray_state_.review_item_url(action.review_index, context_->options().github_web_base);
            if (!url) {
                Log::host()->warn("refusing to open a tray pull request whose address is not its GitHub page");
                return;
            }
            try {
                open_with_default_handler(*url);
            } catch (const std::exception& failure) {
                Log::host()->warn("could not open tray pull request in browser: {}", failure.what());
            }
            return;
        }
    }
}

void Application::set_background_mode(bool enabled) {
    if (window_) window_->set_background_mode(enabled);
}

void Application::rebuild_tray() {
    if (!tray_) return;
    try {
        tray_->rebuild();
    } catch (const std::exception& failure) {
        Log::host()->warn("could not update the tray menu: {}", failure.what());
    }
}

// Failures reach the caller here, unlike in the tray and link handlers, which log them.
void Application::open_url(const std::string& url) {
    open_with_default_handler(url);
}

// Created on first use and then kept. It serves only the check and the switch-off, which never
// write the program's path, so a path remembered from earlier does no harm there.
const Autostart& Application::autostart() {
    if (!autostart_) autostart_.emplace(platform::autostart_dir(), current_executable());
    return *autostart_;
}

bool Application::autostart_is_enabled() {
    return autostart().is_enabled();
}
void Application::autostart_enable() {
    // Looked up at each switch-on: an upgrade may have replaced the program since start-up.
    Autostart(platform::autostart_dir(), autostart_program(current_executable())).enable();
}
void Application::autostart_disable() {
    autostart().disable();
}

void Application::log(int level, const std::string& message, const std::optional<std::string>& location) {
    Log::page(level, message, location);
}

// Exit codes are 2 for options that cannot be parsed, 0 after printing the help, 1 for an
// exception that escapes run, and otherwise run's own result.
int run_application(int argc, char** argv) {
    std::vector<std::string> argv_list(argv, argv + argc);
    HostOptions options;
    try {
        // Leaves out the program name: with argc 3, two arguments are parsed. With argc 0 the
        // range is empty rather than starting past the end. The single-instance claim in run still
        // gets the full list.
        options = parse_host_options({argv_list.begin() + (argc > 0 ? 1 : 0), argv_list.end()});
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << '\n';
        return 2;
    }
    if (options.show_help) {
        std::cout << options.help;
        return 0;
    }
    try {
        Application application(std::move(options));
        return application.run(argv_list);
    } catch (const std::exception& failure) {
        std::cerr << kBuildFailure << ": " << failure.what() << '\n';
        return 1;
    }
}

}  // namespace quorvane::host
