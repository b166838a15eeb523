#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/background.hpp"
#include "host/gobject_ptr.hpp"
#include "host/window.hpp"
#include "host/window_link.hpp"

namespace quorvane::host {

struct WindowOptions {
    std::filesystem::path webview_dir;
    bool automation = false;
    bool keep_gpu_compositing = false;
    bool background_mode = true;
};

// Parses the window process's arguments (the app passes them; a person never
// types them). Throws Error on anything else.
WindowOptions parse_window_options(const std::vector<std::string>& arguments);

// The window process: the web view with the app's page, linked to the app
// process that answers every call of the page. It ends when the app says so,
// when the app is gone (its link closed) or when the user closes the window
// for good.
class WindowApp {
public:
    // REQUIRES: gtk_init has run; link_fd is the connected link to the app.
    WindowApp(WindowOptions options, int link_fd);
    ~WindowApp();
    WindowApp(const WindowApp&) = delete;
    WindowApp& operator=(const WindowApp&) = delete;

    // Runs the main loop; returns the process's exit code.
    int run();

private:
    struct PendingReply;

    void build_window();
    void on_frame(Frame frame);
    void dispatch_event(const std::string& message);
    void tell_app(MainWindow::Activity activity);
    void quit();

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                      gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer self);
    static void on_view_close(WebKitWebView*, gpointer self);

    WindowOptions options_;
    BackgroundMode background_;
    std::unique_ptr<FrameLink> link_;
    GObjectPtr<WebKitWebContext> web_context_;
    GObjectPtr<WebKitUserContentManager> content_manager_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<Ticker> background_threads_;
    std::uint32_t next_call_ = 0;
    std::unordered_map<std::uint32_t, std::unique_ptr<PendingReply>> pending_;
    // Events that came before the page could hear them.
    std::vector<std::string> early_events_;
    bool page_loaded_ = false;
    bool quitting_ = false;
};

int run_window_process(int argc, char** argv);

}  // namespace quorvane::host
