/*
 * Runs the separate process that shows the page and forwards the page's calls to the app over a
 * FrameLink. run_window_process checks the arguments, the link descriptor and the display, then
 * WindowApp builds the web view and runs the GTK loop. A call from the page gets a number and a
 * PendingReply, and the answer frame with that number settles the promise. Events come the other
 * way and wait in early_events_ until the first load has finished. Once the loop is left, the
 * destructor fails the promises still open.
 */
#include "host/window_app.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <spdlog/sinks/base_sink.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <utility>

#include "core/platform/paths.hpp"
#include "core/util/error.hpp"
#include "host/icon.hpp"
#include "host/logging.hpp"
#include "host/main_thread.hpp"
#include "host/opener.hpp"
#include "host/page_script.hpp"
#include "host/rendering.hpp"
#include "host/scheme.hpp"
#include "host/web_assets.hpp"

namespace quorvane::host {
namespace {

constexpr int kLinkDescriptor = 3;
constexpr const char* kForeignCaller = "Calls are accepted only from the app's own pages.";
constexpr const char* kAppGone = "Quorvane is shutting down.";
// How soon a worker the page starts is put behind the page.
constexpr std::chrono::milliseconds kBackgroundThreadsPeriod{1000};

bool is_app_address(std::string_view uri) {
    std::string_view prefix = "quorvane://app/";
    return uri.starts_with(prefix) || uri == "quorvane://app";
}

// The link the log records travel on; main thread only.
FrameLink* log_link = nullptr;

// This process's records go to the app, which writes them to its log file
// among its own, so one file tells the whole story in order.
class LinkSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    // Any thread may log, but log_link belongs to the main thread, so the text is copied, as the
    // message is only a view, and posted there. One byte with the level number comes before the
    // unformatted text: the info record "ready" (level 2) becomes six bytes. With no link the
    // record is dropped.
    void sink_it_(const spdlog::details::log_msg& message) override {
        std::string payload(1, static_cast<char>(message.level));
        payload.append(message.payload.data(), message.payload.size());
        post_to_main([payload = std::move(payload)] {
            if (log_link) log_link->send({FrameKind::LogRecord, 0, payload});
        });
    }
    void flush_() override {}
};

}  // namespace

// Starts from the defaults in WindowOptions; a repeated option overwrites the earlier one. For
// --webview-dir=/tmp/w the directory is /tmp/w, and an empty one counts as missing.
WindowOptions parse_window_options(const std::vector<std::string>& arguments) {
    WindowOptions options;
    for (const std::string& argument : arguments) {
        if (argument == "--automation")
            options.automation = true;
        else if (argument == "--keep-gpu-compositing")
            options.keep_gpu_compositing = true;
        else if (argument == "--background-mode=1" || argument == "--background-mode=0")
            options.background_mode = argument.back() == '1';
        else if (argument.starts_with("--webview-dir="))
            options.webview_dir = argument.substr(std::string_view("--webview-dir=").size());
        else
            throw Error("quorvane-window is started by Quorvane itself; unknown argument " + argument);
    }
    if (options.webview_dir.empty()) throw Error("quorvane-window needs --webview-dir=DIR");
    return options;
}

// A page's promise, held until its answer comes back from the app. WebKit's
// objects: made, answered and released on the main thread only.
struct WindowApp::PendingReply {
    // Taking a reference lets the reply outlive the signal handler that received it, and the
    // destructor gives it back. The context is kept because succeed creates its value in it.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply(webkit_script_message_reply_ref(reply)), context(GObjectPtr<JSCContext>::share(context)) {}
    ~PendingReply() { webkit_script_message_reply_unref(reply); }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void succeed(const std::string& json) {
        // Handed over as text for the page to parse: building the objects
        // here and copying them across cost this thread 10-40 ms a
        // megabyte, time the window's frames wait for.
        JSCValue* value = jsc_value_new_string(context.get(), json.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
    void fail(const std::string& sentence) {
        webkit_script_message_reply_return_error_message(reply, sentence.c_str());
    }

    WebKitScriptMessageReply* reply;
    GObjectPtr<JSCContext> context;
};

// The link's read source fires only from the main loop, which run() enters after build_window, so
// frames that arrive early wait in the socket. A closed link ends the process through quit().
WindowApp::WindowApp(WindowOptions options, int link_fd) : options_(std::move(options)) {
    background_.set(options_.background_mode);
    link_ = std::make_unique<FrameLink>(
        link_fd, [this](Frame frame) { on_frame(std::move(frame)); }, [this] { quit(); });
    log_link = link_.get();
}

WindowApp::~WindowApp() {
    // Records posted from now on find no link and are dropped, instead of using one about to be
    // freed.
    log_link = nullptr;
    background_threads_.reset();
    // Promises are settled while the view still exists; after window_ is reset there would be no
    // page to hear them.
    for (auto& [call, reply] : pending_) reply->fail(kAppGone);
    pending_.clear();
    window_.reset();
}

int WindowApp::run() {
    build_window();
    gtk_main();
    // The last records (why the window ends) wait in posted tasks: hand them over first.
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    // Running the posted tasks only hands records to send, which may leave bytes queued when the
    // socket is full; flush waits for room.
    if (link_) link_->flush();
    return 0;
}

void WindowApp::quit() {
    // One ending can lead here twice: sending Closed on a broken link calls quit() through the
    // link's close handler, and the window's close handler then calls it again.
    if (quitting_) return;
    quitting_ = true;
    if (gtk_main_level() > 0) gtk_main_quit();
}

void WindowApp::build_window() {
    GObjectPtr<WebKitWebsiteDataManager> data_manager(
        webkit_website_data_manager_new("base-data-directory", (options_.webview_dir / "data").c_str(),
                                        "base-cache-directory", (options_.webview_dir / "cache").c_str(), nullptr));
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
    // Injected at document start, the script runs before the page's own scripts, and only in the
    // top frame.
    WebKitUserScript* script = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_manager_.get(), script);
    webkit_user_script_unref(script);

    // These three properties can be set only at construction, hence g_object_new. The new view has
    // a floating reference, which the container in MainWindow takes over.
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

    window_ = std::make_unique<MainWindow>(view, background_, [this] {
        // Closed for good: the app ends with its window.
        if (link_) {
            // Sent and flushed before quit(), so that the app learns the window was closed and
            // does not just see the link end.
            link_->send({FrameKind::Closed, 0, {}});
            link_->flush();
        }
        quit();
    });
    window_->set_activity_listener([this](MainWindow::Activity activity) { tell_app(activity); });
    set_window_icon(window_->window());
    // Loaded last, so that the policy check, the load signal and the message handler are in place
    // for the first page.
    webkit_web_view_load_uri(view, kEntryUri);
}

void WindowApp::tell_app(MainWindow::Activity activity) {
    switch (activity) {
        case MainWindow::Activity::Shown:
            link_->send({FrameKind::Activity, 0, "shown"});
            return;
        case MainWindow::Activity::Focused:
            link_->send({FrameKind::Activity, 0, "focused"});
            return;
        case MainWindow::Activity::Hidden:
            link_->send({FrameKind::Hidden, 0, {}});
            return;
    }
}

void WindowApp::on_frame(Frame frame) {
    switch (frame.kind) {
        case FrameKind::Answer:
        case FrameKind::Failure: {
            // The id picks the waiting call: with calls 1 and 2 open, an answer with id 2 settles
            // the second even if it comes first. The entry leaves pending_ before it is answered,
            // so a repeated id finds nothing and is ignored.
            auto entry = pending_.find(frame.id);
            if (entry == pending_.end()) return;
            std::unique_ptr<PendingReply> reply = std::move(entry->second);
            pending_.erase(entry);
            if (frame.kind == FrameKind::Answer)
                reply->succeed(frame.payload);
            else
                reply->fail(frame.payload);
            return;
        }
        case FrameKind::Event:
            if (page_loaded_)
                dispatch_event(frame.payload);
            else
                early_events_.push_back(std::move(frame.payload));
            return;
        case FrameKind::Present:
            if (window_) window_->present();
            return;
        case FrameKind::Release:
            Log::host()->info("releasing the window");
            quit();
            return;
        case FrameKind::BackgroundMode:
            // MainWindow holds a reference to background_, so its next close request follows the
            // new value. Any payload other than 1 means off.
            background_.set(frame.payload == "1");
            return;
        default:
            Log::host()->warn("the app sent a message meant for the window's side; ignored");
    }
}

void WindowApp::dispatch_event(const std::string& message) {
    // window_ itself stays set after the window is destroyed, but its view() turns null, so both
    // are checked.
    if (!window_ || !window_->view()) return;
    std::string event;
    std::string payload = "null";
    // Both fields are read before the argument dictionary is set up, so a malformed message is
    // logged and dropped with nothing to free. The message {"event":"saved","payload":{"id":3}}
    // gives the event saved and the text {"id":3}.
    try {
        Json parsed = parse_json_strict(message);
        event = parsed.at("event").get<std::string>();
        payload = parsed.at("payload").dump();
    } catch (const std::exception& failure) {
        Log::host()->warn("an event from the app could not be read: {}", failure.what());
        return;
    }
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "event", "s", event.c_str());
    g_variant_dict_insert(&arguments, "payload", "s", payload.c_str());
    // The payload travels as JSON text and is parsed as data, never run.
    webkit_web_view_call_async_javascript_function(
        window_->view(), "if (window.__quorvane_dispatch) window.__quorvane_dispatch(event, JSON.parse(payload));", -1,
        g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean WindowApp::on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                      gpointer self) {
    auto* app = static_cast<WindowApp*>(self);
    // Wrapping the reply first lets the paths below answer it, either now or after this handler
    // has returned.
    auto pending = std::make_unique<PendingReply>(reply, jsc_value_get_context(message));
    // Only the app's own pages may call in. Navigation is confined to the
    // app's scheme already; this holds even if a document of another origin
    // (about:blank, a page the confinement missed) ever ends up in the view.
    const char* document =
        app->window_ && app->window_->view() ? webkit_web_view_get_uri(app->window_->view()) : nullptr;
    if (!document || !is_app_address(document)) {
        Log::host()->warn("refused a call from a document outside the app");
        pending->fail(kForeignCaller);
        return TRUE;
    }
    // send drops a frame silently once the link is closed, so the page is told at once instead of
    // waiting for an answer.
    if (!app->link_->is_open()) {
        pending->fail(kAppGone);
        return TRUE;
    }
    char* json = jsc_value_to_json(message, 0);
    std::string text = json ? json : "null";
    g_free(json);
    // Counting before use makes the first call 1, apart from the 0 carried by frames that ask for
    // no answer. The promise then waits in pending_ for on_frame; if the link breaks first, the
    // loop ends and the destructor fails it.
    std::uint32_t call = ++app->next_call_;
    app->pending_.emplace(call, std::move(pending));
    app->link_->send({FrameKind::Call, call, std::move(text)});
    return TRUE;
}

gboolean WindowApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
    // Other decisions, such as those about responses, are left to WebKit's default by returning
    // FALSE.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    try {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        bool stays_inside = uri == "about:blank" || uri == "about:srcdoc" || is_app_address(uri);
        // An app address opens only in this view; asked for in a new window, it is refused below
        // like an outside one. A clicked https link is refused here and goes to the desktop if
        // is_openable_url accepts it, while the same navigation without a user gesture is just
        // refused.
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
        // When the check itself fails the navigation is refused, so an error does not let an
        // address through.
        webkit_policy_decision_ignore(decision);
        Log::host()->error("navigation check failed: {}", failure.what());
    }
    return TRUE;
}

void WindowApp::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* app = static_cast<WindowApp*>(self);
    // Later loads, such as a reload, finish too, but the waiting events are handed over and the
    // load is reported only for the first.
    if (event != WEBKIT_LOAD_FINISHED || app->page_loaded_) return;
    app->page_loaded_ = true;
    Log::host()->info("page loaded");
    // The exchange empties the member, so each waiting event is dispatched once, oldest first.
    for (const std::string& message : std::exchange(app->early_events_, {})) app->dispatch_event(message);
    // The benchmark measures start-up to this moment.
    if (std::getenv("QUORVANE_REPORT_LOAD_FINISHED")) {
        std::fputs("quorvane: load-finished\n", stdout);
        std::fflush(stdout);
    }
}

void WindowApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Quorvane");
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), self);
}

// Hands the driver the one existing view instead of making another; WebKit accepts it because
// build_window marked it as controlled by automation.
WebKitWebView* WindowApp::on_automation_create_web_view(WebKitAutomationSession*, gpointer self) {
    auto* app = static_cast<WindowApp*>(self);
    return app->window_ ? app->window_->view() : nullptr;
}

void WindowApp::on_view_close(WebKitWebView*, gpointer self) {
    // Only under automation: the driver ends its session by closing the view.
    auto* app = static_cast<WindowApp*>(self);
    // destroy() bypasses the delete-event, so the window closes even with background mode on, and
    // on_closed then ends the process.
    if (app->window_) app->window_->destroy();
}

// Returns 2 when the process was started wrongly, 1 when the display or the window fails, and
// otherwise the result of run(). Problems go to stderr, because log records need a WindowApp to
// carry them.
int run_window_process(int argc, char** argv) {
    WindowOptions options;
    try {
        options = parse_window_options({argv + (argc > 0 ? 1 : 0), argv + argc});
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << '\n';
        return 2;
    }
    if (fcntl(kLinkDescriptor, F_GETFD) < 0) {
        std::cerr << "quorvane-window is started by Quorvane itself (no link to the app)\n";
        return 2;
    }
    Log::start({std::make_shared<LinkSink>()});
    g_set_prgname(platform::kApplicationIdentifier);
    g_set_application_name(platform::kProductName);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::cerr << "quorvane-window: cannot open the display\n";
        return 1;
    }
    // GTK's start-up derives a default class from the program name, so the wanted one is set after
    // it and before the first window is made.
    gdk_set_program_class(platform::kApplicationIdentifier);
    // The app decides when this process ends; a termination signal (the
    // session ending) closes the window the same way.
    for (int signal_number : {SIGTERM, SIGHUP, SIGINT})
        g_unix_signal_add(
            signal_number,
            [](gpointer) -> gboolean {
                // GLib runs this from the main loop, not inside the signal handler itself, so
                // calling GTK is allowed here.
                if (gtk_main_level() > 0) gtk_main_quit();
                return G_SOURCE_CONTINUE;
            },
            nullptr);
    try {
        WindowApp app(std::move(options), kLinkDescriptor);
        return app.run();
    } catch (const std::exception& failure) {
        std::cerr << "quorvane-window: " << failure.what() << '\n';
        return 1;
    }
}

}  // namespace quorvane::host
