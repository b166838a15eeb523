/*
 * Answers WebKit's requests for the app scheme from resources embedded in the program.
 * register_app_scheme installs serve as the callback; serve turns the path into a resource, falls
 * back to the start page for paths that look like routes, and finishes the request through
 * respond, respond_not_found or an error. Bytes returned by lookup belong to serve, which releases
 * them after responding.
 */
#include "host/scheme.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <string>

#include "host/gobject_ptr.hpp"
#include "host/logging.hpp"
#include "host/web_assets.hpp"

extern "C" void quorvane_frontend_register_resource(void);

namespace quorvane::host {
namespace {

// Returns a new reference that the caller must release, or null when there is no such resource;
// the error detail is not asked for.
GBytes* lookup(const std::string& resource_path) {
    return g_resources_lookup_data(resource_path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

// Borrows `body`: the stream takes its own reference, so the caller may release its own as soon as
// this returns.
void respond(WebKitURISchemeRequest* request, guint status, const std::string& content_type, GBytes* body) {
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    // Both the 200 and the 404 pass through here, so neither can miss the policy. "nosniff" holds
    // the browser to the declared type, and "no-cache" makes it revalidate a stored copy before
    // using it.
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void respond_not_found(WebKitURISchemeRequest* request) {
    static const char kBody[] = "Not found";
    // The array is 10 bytes with its terminating zero, so 9 are sent. The bytes are referenced,
    // not copied, which is why the array is static.
    GBytes* body = g_bytes_new_static(kBody, sizeof kBody - 1);
    respond(request, 404, "text/plain; charset=utf-8", body);
    g_bytes_unref(body);
}

// An address that does not parse, or has no host, gives an empty string, which fails the
// comparison in serve. The host is copied before the GUri that owns it is released.
std::string host_of(const char* uri) {
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return {};
    std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
    g_uri_unref(parsed);
    return host;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    try {
        const char* path = webkit_uri_scheme_request_get_path(request);
        std::string request_path = path ? path : "/";
        auto resource = host_of(webkit_uri_scheme_request_get_uri(request)) == "app" ? resource_path_for(request_path)
                                                                                     : std::nullopt;
        GBytes* body = resource ? lookup(*resource) : nullptr;
        std::string served = resource ? *resource : std::string();
        // "/reviews/7" names no file and has no dot, so it gets the start page, whose script can
        // then read the route; a missing "/app.js" stays a 404. A wrong host or a refused path
        // leaves `resource` empty and gets no fallback.
        if (!body && resource && is_route_path(request_path)) {
            // `served` must follow the switch, since the content type is taken from it:
            // "/reviews/7" has no extension and would be sent as plain binary data.
            served = *resource_path_for("/");
            body = lookup(served);
        }
        if (!body) {
            respond_not_found(request);
            return;
        }
        respond(request, 200, mime_type_for(served), body);
        g_bytes_unref(body);
    } catch (const std::exception& failure) {
        Log::host()->error("could not serve {}: {}", webkit_uri_scheme_request_get_uri(request), failure.what());
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, failure.what());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
}

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
    // The flag is shared by the whole process, so a second context gets its own scheme handler
    // without the resources being registered twice.
    static bool registered = false;
    if (!registered) {
        quorvane_frontend_register_resource();
        registered = true;
    }
    webkit_web_context_register_uri_scheme(context, kAppScheme, serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace quorvane::host
