#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "host/background.hpp"

namespace quorvane::host {

// The one window, labelled "main": title "Quorvane", 1440×960, at least
// 960×640, placed by the window manager. A close request hides it while
// background mode is on; otherwise it closes and on_closed runs.
class MainWindow {
public:
    static constexpr const char* kLabel = "main";

    // What the app hears of the window: it was shown (mapped), took the
    // input focus, or was closed to the tray.
    enum class Activity { Shown, Focused, Hidden };

    // REQUIRES: the main thread; view is a fresh web view (floating or owned),
    // background outlives the window.
    MainWindow(WebKitWebView* view, BackgroundMode& background, std::function<void()> on_closed);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Show, leave the minimised state, take the focus; each step is tried
    // even if the one before failed. Does nothing once the window is gone.
    void present();
    // Ends the window as a completed close does (on_closed runs).
    void destroy();
    // Called on the main thread each time the window is shown, focused or hidden.
    void set_activity_listener(std::function<void(Activity)> listener);

    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_map(GtkWidget*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    void tell(Activity activity);

    BackgroundMode& background_;
    std::function<void()> on_closed_;
    std::function<void(Activity)> on_activity_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

}  // namespace quorvane::host
