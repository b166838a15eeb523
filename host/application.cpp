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
#include "host/page_script.hpp"
#include "host/rendering.hpp"
#include "host/scheme.hpp"
#include "host/single_instance.hpp"
#include "host/web_assets.hpp"

namespace quorvane::host {
namespace {

constexpr std::size_t kWorkerThreads = 4;
constexpr std::chrono::milliseconds kQuitDeadline{1500};
// How soon a worker the page starts is put behind the page.
constexpr std::chrono::milliseconds kBackgroundThreadsPeriod{1000};
constexpr const char* kForeignCaller = "Calls are accepted only from the app's own pages.";
constexpr const char* kBuildFailure = "error while building Quorvane desktop application";

// A start from the desktop's menu shows launch feedback (a busy pointer, a
// spinner) until the started program reports that it is up. The first start
// reports when its window appears; a later one only hands over to it and has
// no window, so it reports before leaving.
void finish_launch_feedback() {
    if (!g_getenv("DESKTOP_STARTUP_ID") && !g_getenv("XDG_ACTIVATION_TOKEN")) return;
    if (!gdk_init_check(nullptr, nullptr)) return;
    gdk_notify_startup_complete();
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

bool is_app_address(std::string_view uri) {
    std::string_view prefix = "quorvane://app/";
    return uri.starts_with(prefix) || uri == "quorvane://app";
}

// Holds a pending reply of the page's promise until the outcome is known.
// WebKit's objects: made, answered and released on the main thread only (the
// bridge keeps it in a table there while the work runs elsewhere).
struct PendingReply {
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply(webkit_script_message_reply_ref(reply)), context(GObjectPtr<JSCContext>::share(context)) {}
    ~PendingReply() { webkit_script_message_reply_unref(reply); }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    WebKitScriptMessageReply* reply;
    GObjectPtr<JSCContext> context;
};

}  // namespace

Application::Application(HostOptions options) : options_(std::move(options)) {}

Application::~Application() {
    shutting_down_ = true;
    request_quit();
    if (context_) context_->cycle().stop();
    background_threads_.reset();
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

    // 3-4. Commands: the core's operations and the host's own, in one table.
    context_ = std::make_unique<service::ServiceContext>(*paths_, std::make_shared<SystemClock>(),
                                                         std::make_shared<RealSleeper>(), options_.service);
    table_ = std::make_unique<service::OperationTable>(service::make_operation_table(*context_));
    register_native_commands(*table_, *this);
    workers_ = std::make_unique<WorkerPool>(kWorkerThreads);
    long_work_ = std::make_unique<service::LongWork>();
    bridge_ = std::make_unique<Bridge>(*table_, *workers_, *long_work_, post_to_main);

    // 6-7. The window, then the set-up hook.
    try {
        // The window's class (X11) and app id (Wayland) name the installed
        // desktop entry, so the desktop shows the window as that entry's app.
        // (GTK derives a capitalised class at start-up; ours replaces it after.)
        g_set_prgname(platform::kApplicationIdentifier);
        g_set_application_name(platform::kProductName);
        if (!gtk_init_check(nullptr, nullptr)) throw Error("cannot open the display");
        gdk_set_program_class(platform::kApplicationIdentifier);
        build_window();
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
    // Waits end, transfers abort and children go at once; whatever still
    // runs after that (a statement deep in SQLite, whose journal keeps the
    // store whole either way) does not keep the user's quit waiting.
    request_quit();
    platform::terminate_all_children();
    start_quit_deadline();
    return 0;
}

void Application::start_quit_deadline() {
    std::thread([] {
        std::this_thread::sleep_for(kQuitDeadline);
        Log::host()->warn("work still running {} ms after quit; ending the process", kQuitDeadline.count());
        spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
        std::_Exit(0);
    }).detach();
}

void Application::build_window() {
    auto webview_dir = paths_->local_data_dir / "webview";
    GObjectPtr<WebKitWebsiteDataManager> data_manager(
        webkit_website_data_manager_new("base-data-directory", (webview_dir / "data").c_str(), "base-cache-directory",
                                        (webview_dir / "cache").c_str(), nullptr));
    web_context_ = GObjectPtr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data_manager.get()));
    register_app_scheme(web_context_.get());
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
        g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
    }

    content_manager_ = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
    // The signal first, then the handler, so no message can arrive unheard.
    std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
    g_signal_connect(content_manager_.get(), signal.c_str(), G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_.get(), kBridgeHandlerName,
                                                                           nullptr);
    WebKitUserScript* script = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_manager_.get(), script);
    webkit_user_script_unref(script);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager", content_manager_.get(),
        "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.automation ? TRUE : FALSE);
    if (!options_.keep_gpu_compositing && !has_gpu_render_node()) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        Log::host()->info("no GPU render node; drawing the window without GPU compositing");
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    // No browser context menu (reload, inspect …) in the product window.
    if (!options_.automation)
        g_signal_connect(view, "context-menu",
                         G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
                             return TRUE;
                         }),
                         nullptr);
    else
        g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);

    background_threads_ =
        std::make_unique<Ticker>(kBackgroundThreadsPeriod, [threads = BackgroundThreads(::getpid())]() mutable {
            threads.lower();
            return true;
        });

    window_ = std::make_unique<MainWindow>(view, background_, [] { gtk_main_quit(); });
    set_window_icon(window_->window());
    webkit_web_view_load_uri(view, kEntryUri);
}

void Application::run_setup_hook() {
    // BackgroundMode starts true; the cycle applies the stored preference.
    auto icon = write_icon_file(paths_->local_data_dir / "icons");
    tray_ = std::make_unique<Tray>(
        tray_state_, [this](const std::string& identifier) { on_tray_menu_item(identifier); },
        icon ? std::optional(icon->parent_path()) : std::nullopt);
    rebuild_tray();
    start_background_cycle();
}

void Application::start_background_cycle() {
    background::Cycle& cycle = context_->cycle();
    if (options_.tick_period_given) cycle.set_schedule({options_.tick_period, Milliseconds(0)});
    cycle_feed_ = std::make_unique<CycleFeed>(
        post_to_main, CycleFeed::Targets{[this](std::string status, std::vector<TrayReviewItem> items) {
                                             show_in_tray(std::move(status), std::move(items));
                                         },
                                         [this](const std::string& event) { emit(event); },
                                         [this](bool run_in_background) { background_.set(run_in_background); }});
    window_->set_activity_listener([&cycle](MainWindow::Activity activity) {
        cycle.trigger(activity == MainWindow::Activity::Shown ? background::Trigger::WindowShown
                                                              : background::Trigger::WindowFocused);
    });
    cycle.start(cycle_feed_.get());
}

void Application::show_in_tray(std::string status, std::vector<TrayReviewItem> items) {
    tray_state_.set_status(std::move(status));
    tray_state_.set_review_items(std::move(items));
    rebuild_tray();
}

void Application::present_main_window() {
    if (window_) window_->present();
}

bool Application::emit(const std::string& event) {
    if (shutting_down_) return false;
    post_to_main([this, event] {
        if (!window_ || !window_->view()) return;
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert(&arguments, "event", "s", event.c_str());
        webkit_web_view_call_async_javascript_function(
            window_->view(), "if (window.__quorvane_dispatch) window.__quorvane_dispatch(event, null);", -1,
            g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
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
    background_.set(enabled);
}

void Application::rebuild_tray() {
    if (!tray_) return;
    try {
        tray_->rebuild();
    } catch (const std::exception& failure) {
        Log::host()->warn("could not update the tray menu: {}", failure.what());
    }
}

void Application::set_tray_status(std::string status) {
    tray_state_.set_status(std::move(status));
    rebuild_tray();
}

void Application::set_tray_review_items(std::vector<TrayReviewItem> items) {
    tray_state_.set_review_items(std::move(items));
    rebuild_tray();
}

void Application::open_url(const std::string& url) {
    open_with_default_handler(url);
}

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

gboolean Application::on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                        gpointer self) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    auto* application = static_cast<Application*>(self);
    // Only the app's own pages may call in. Navigation is confined to the
    // app's scheme already; this holds even if a document of another origin
    // (about:blank, a page the confinement missed) ever ends up in the view.
    const char* document = application->window_ && application->window_->view()
                               ? webkit_web_view_get_uri(application->window_->view())
                               : nullptr;
    if (!document || !is_app_address(document)) {
        Log::host()->warn("refused a call from a document outside the app");
        webkit_script_message_reply_return_error_message(pending->reply, kForeignCaller);
        return TRUE;
    }
    try {
        char* json = jsc_value_to_json(message, 0);
        std::string text = json ? json : "null";
        g_free(json);
        application->bridge_->handle(text, [pending](BridgeOutcome outcome) {
            if (!outcome.succeeded) {
                webkit_script_message_reply_return_error_message(pending->reply, outcome.error.c_str());
                return;
            }
            // Handed over as text for the page to parse: building the objects
            // here and copying them across cost this thread 10-40 ms a
            // megabyte, time the window's frames wait for.
            JSCValue* value = jsc_value_new_string(pending->context.get(), outcome.json.c_str());
            webkit_script_message_reply_return_value(pending->reply, value);
            g_object_unref(value);
        });
    } catch (const std::exception& failure) {
        webkit_script_message_reply_return_error_message(pending->reply, service::failure_sentence(failure).c_str());
    }
    return TRUE;
}

gboolean Application::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    try {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        bool stays_inside = uri == "about:blank" || uri == "about:srcdoc" || is_app_address(uri);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && stays_inside) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        // The window never leaves the app; a link the user chose goes to the
        // desktop's browser or mail program instead.
        if (webkit_navigation_action_is_user_gesture(action) && is_openable_url(uri)) {
            try {
                open_with_default_handler(uri);
            } catch (const std::exception& failure) {
                Log::host()->warn("could not open link: {}", failure.what());
            }
        }
    } catch (const std::exception& failure) {
        webkit_policy_decision_ignore(decision);
        Log::host()->error("navigation check failed: {}", failure.what());
    }
    return TRUE;
}

void Application::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* application = static_cast<Application*>(self);
    if (event != WEBKIT_LOAD_FINISHED || application->page_loaded_once_) return;
    application->page_loaded_once_ = true;
    Log::host()->info("page loaded");
    // The benchmark measures start-up to this moment.
    if (std::getenv("QUORVANE_REPORT_LOAD_FINISHED")) {
        std::fputs("quorvane: load-finished\n", stdout);
        std::fflush(stdout);
    }
}

void Application::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Quorvane");
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), self);
}

WebKitWebView* Application::on_automation_create_web_view(WebKitAutomationSession*, gpointer self) {
    auto* application = static_cast<Application*>(self);
    return application->window_ ? application->window_->view() : nullptr;
}

void Application::on_view_close(WebKitWebView*, gpointer self) {
    // Only under automation: the driver ends its session by closing the view.
    auto* application = static_cast<Application*>(self);
    if (application->window_) application->window_->destroy();
}

int run_application(int argc, char** argv) {
    std::vector<std::string> argv_list(argv, argv + argc);
    HostOptions options;
    try {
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
