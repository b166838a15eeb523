/*
 * Tests an address's scheme and launches addresses through GIO; launching does not repeat the
 * test, so callers must do it first.
 */
#include "host/opener.hpp"

#include <gio/gio.h>

#include "core/util/error.hpp"

namespace quorvane::host {

bool is_openable_url(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string scheme;
    // Lowercases ASCII letters only, whatever the locale: "HTTPS:" matches "https".
    for (char c : url.substr(0, colon)) scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

void open_with_default_handler(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        // Copied first, because clearing the error frees its message.
        std::string reason = error ? error->message : "the desktop could not open it";
        g_clear_error(&error);
        throw Error(reason);
    }
}

}  // namespace quorvane::host
