#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::host {

// The page is served from its own scheme: quorvane://app/index.html.
inline constexpr const char* kAppScheme = "quorvane";
inline constexpr const char* kEntryUri = "quorvane://app/index.html";
// Where the embedded front end lives in the resource bundle.
inline constexpr const char* kFrontendResourceRoot = "/app/quorvane/frontend";

// Sent with every response of the app's scheme, as one header value.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' https: data: asset:; font-src 'self' data:; connect-src 'self'; "
    "worker-src 'self' blob:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

// The MIME type for a file name, by extension (application/octet-stream when unknown).
std::string mime_type_for(std::string_view file_name);

// The resource path for a request path of the app's scheme: "/" is the entry
// document, other paths map below kFrontendResourceRoot. Nothing for a path
// with "." or ".." segments, empty segments or a backslash.
std::optional<std::string> resource_path_for(std::string_view request_path);

// True for a path that looks like one of the page's routes (no extension in
// the last segment): such a path, when no file matches it, gets the entry
// document so a reload on "/settings" still shows the app.
bool is_route_path(std::string_view request_path);

}  // namespace quorvane::host
