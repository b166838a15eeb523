/*
 * Works out how a request for the embedded front end is answered: which resource a path names,
 * which content type a file has, and whether a path looks like a page route. The functions only
 * examine text, so a returned resource path does not mean the resource exists.
 */
#include "host/web_assets.hpp"

#include <array>
#include <utility>

namespace quorvane::host {

std::string mime_type_for(std::string_view file_name) {
    // Keys are lower case and include the dot. The size must be kept equal to the number of rows:
    // too small does not compile, too large adds empty pairs.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
    }};
    auto dot = file_name.rfind('.');
    auto slash = file_name.rfind('/');
    // A dot before the last slash belongs to a directory: "/v1.2/app" has no extension, while
    // "/a.min.JS" ends up as ".js".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string extension;
    for (char c : file_name.substr(dot))
        extension.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    for (const auto& [known, type] : kTypes)
        if (extension == known) return std::string(type);
    return "application/octet-stream";
}

std::optional<std::string> resource_path_for(std::string_view request_path) {
    if (request_path.empty() || request_path == "/") return std::string(kFrontendResourceRoot) + "/index.html";
    if (request_path.front() != '/' || request_path.find('\\') != std::string_view::npos) return std::nullopt;
    std::string_view rest = request_path.substr(1);
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        // Refuses empty and dot segments, so "/a//b" and "/a/../b" give nothing and an accepted
        // path names an entry below the root.
        if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
        // A slash was just removed, so an empty rest means the path ended in one: "/a/" is
        // refused.
        if (rest.empty()) return std::nullopt;
    }
    return std::string(kFrontendResourceRoot) + std::string(request_path);
}

bool is_route_path(std::string_view request_path) {
    auto slash = request_path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? request_path : request_path.substr(slash + 1);
    // Only the last segment counts: "/v1.2/x" is a route and "/x/app.js" is not. A path ending in
    // a slash has an empty last segment and counts as a route.
    return last.find('.') == std::string_view::npos;
}

}  // namespace quorvane::host
