// bare_webview DIR: the yardstick for the host's start-up. A plain GTK window
// whose WebKit view loads DIR/index.html from a custom scheme, with nothing
// else (no bridge, no tray, no service), drawing as the host does. Prints
// "bare: load-finished" when the first load finishes.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "host/rendering.hpp"

namespace {

// Global because serve is registered without user data. main sets it before the first load, and
// request paths, which start with a slash, are appended to it.
std::string root_dir;

// Answers one request for the bench scheme from a file under root_dir. It finishes the request on
// both paths, with an error or with a response; otherwise the page would wait for it.
void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    gchar* contents = nullptr;
    gsize length = 0;
    // A path with two dots in a row anywhere gets the same "not found" as a file that cannot be
    // read. The test comes first, so no file is opened for it.
    if (path.find("..") != std::string::npos ||
        !g_file_get_contents((root_dir + path).c_str(), &contents, &length, nullptr)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        // WebKit does not take over the error, so it is freed here.
        g_error_free(error);
        return;
    }
    // The stream now owns the contents and releases them with g_free when it is done, so they must
    // not be freed here as well.
    GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "text/html; charset=utf-8");
    // The response takes ownership of the headers, so unlike the response and the stream they are
    // not released below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    // Only the first finished load counts; later ones stay silent, so the line appears once in a
    // run.
    static bool reported = false;
    if (event != WEBKIT_LOAD_FINISHED || reported) return;
    reported = true;
    std::fputs("bare: load-finished\n", stdout);
    // Without the flush the line could sit in the buffer of a pipe, and a program timing the
    // start-up would see it late.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: bare_webview DIR\n", stderr);
        return 2;
    }
    root_dir = argv[1];
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // WebKit does not treat a custom scheme as a secure origin or allow cross-origin requests to
    // it unless told so. Both calls come before the view is made.
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
    // The context of a view can be set only while it is constructed, hence g_object_new with the
    // property. A view on another context would not know the bench scheme.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    // Without a GPU render node the view draws in software, by the same test the host has, so the
    // two start-up times can be compared.
    if (!quorvane::host::has_gpu_render_node())
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 960);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    // The load starts last, after the signal is connected, so its end cannot be missed. "app" is
    // the host part of the address, and serve sees only /index.html.
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://app/index.html");
    gtk_main();
    return 0;
}
