/*
 * Owns the GTK top-level window around the web view and turns GTK's signals into callbacks for the
 * app. A close request either hides the window, keeping the page alive, or lets GTK destroy it;
 * on_destroy then clears both pointers and runs on_closed. Showing, focusing and hiding go through
 * tell to one listener. What the callbacks throw is caught here, since an exception must not
 * unwind through GTK's C code.
 */
#include "host/window.hpp"

#include <gdk/gdkx.h>

#include "host/logging.hpp"

namespace quorvane::host {

MainWindow::MainWindow(WebKitWebView* view, BackgroundMode& background, std::function<void()> on_closed)
    : background_(background), on_closed_(std::move(on_closed)), view_(view) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window_ = GTK_WINDOW(window);
    gtk_widget_set_name(window, kLabel);
    gtk_window_set_title(window_, "Quorvane");
    gtk_window_set_default_size(window_, 1440, 960);
    GdkGeometry minimum{};
    minimum.min_width = 960;
    minimum.min_height = 640;
    gtk_window_set_geometry_hints(window_, nullptr, &minimum, GDK_HINT_MIN_SIZE);
    // The container takes its own reference to the view, so view_ stays valid until the window is
    // destroyed.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window, "map", G_CALLBACK(on_map), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), this);
    gtk_widget_show_all(window);
    gtk_window_present(window_);
}

MainWindow::~MainWindow() {
    if (window_) {
        // Disconnecting first keeps on_destroy from running, so dropping the object does not call
        // on_closed, while destroy() does.
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

void MainWindow::present() {
    if (!window_) return;
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_deiconify(window_);
    // A plain present may be refused by focus-stealing prevention; the X
    // server's time makes it count as the user's own request.
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window))
        gtk_window_present_with_time(window_, gdk_x11_get_server_time(gdk_window));
    else
        gtk_window_present(window_);
}

void MainWindow::destroy() {
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void MainWindow::set_activity_listener(std::function<void(Activity)> listener) {
    on_activity_ = std::move(listener);
}

void MainWindow::tell(Activity activity) {
    // The constructor maps the window before a listener can be set, so that first showing is not
    // reported.
    if (!on_activity_) return;
    try {
        on_activity_(activity);
    } catch (const std::exception& failure) {
        Log::host()->error("telling the app of the window failed: {}", failure.what());
    }
}

void MainWindow::on_map(GtkWidget*, gpointer self) {
    static_cast<MainWindow*>(self)->tell(Activity::Shown);
}

gboolean MainWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<MainWindow*>(self)->tell(Activity::Focused);
    // Focus handling goes on as usual.
    return FALSE;
}

gboolean MainWindow::on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    bool is_main = g_strcmp0(gtk_widget_get_name(widget), kLabel) == 0;
    if (is_main && window->background_.enabled()) {
        gtk_widget_hide(widget);
        Log::host()->info("main window hidden; still running in the background");
        window->tell(Activity::Hidden);
        // TRUE stops GTK's default handler, which would destroy the window and the page with it.
        return TRUE;
    }
    return FALSE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    // With the pointers cleared, present(), destroy() and the destructor leave the dying widget
    // alone, also when on_closed calls them.
    window->window_ = nullptr;
    window->view_ = nullptr;
    try {
        if (window->on_closed_) window->on_closed_();
    } catch (const std::exception& failure) {
        Log::host()->error("closing the main window failed: {}", failure.what());
    }
}

}  // namespace quorvane::host
