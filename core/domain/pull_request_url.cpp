/*
 * Checks an address against one known pull request and, when it matches, builds a new address from
 * the parts. The characters are screened first, then the repository is split into owner and name,
 * then the origin is settled: either the caller's allowed origin or an https GitHub host. Both
 * branches leave a path that starts with a slash, and one shared check compares its segments with
 * owner, name and number. A failed check returns nothing.
 */
#include "core/domain/pull_request_url.hpp"

#include <algorithm>
#include <vector>

#include "core/util/text.hpp"

namespace quorvane::domain {

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return ascii_lower(a) == ascii_lower(b);
}

// Keeps empty parts, so "a//b" gives three and an empty text gives one; the segment counts below
// rely on this to reject doubled or trailing slashes. The parts are views into `text`, which must
// outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

bool is_github_host(const std::string& host) {
    if (host == "github.com") return true;
    std::size_t start = 0;
    // Runs one step past the last character so that the final part is compared too. Whole parts
    // must match: "mygithub.com" splits into "mygithub" and "com" and fails. The host must already
    // be in lower case.
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.' || host[i] == '-') {
            std::string_view part(host.data() + start, i - start);
            if (part == "github" || part == "ghe") return true;
            start = i + 1;
        }
    }
    return false;
}

bool is_host_name(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

// Controls, blanks and bytes beyond ASCII never appear in a pull request's
// address, and neither do the delimiters an address must encode; a stored
// repository name holding one (GitHub's names never do) must not carry it
// into the address handed to the desktop.
bool is_address_character(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7f && std::string_view("?#\\\"<>`{}|^").find(c) == std::string_view::npos;
}

bool is_decimal(std::string_view text) {
    // The largest 19-digit number is below the 64-bit unsigned maximum, so std::stoull cannot
    // overflow on a text that passes.
    return !text.empty() && text.size() <= 19 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::string> pull_request_web_url(std::string_view url, std::string_view repository, std::uint64_t number,
                                                std::string_view allowed_origin) {
    if (!std::all_of(url.begin(), url.end(), is_address_character)) return std::nullopt;
    auto parts = split(repository, '/');
    if (parts.size() != 2 || parts[0].empty() || parts[1].empty()) return std::nullopt;
    const std::string_view owner = parts[0];
    const std::string_view name = parts[1];

    std::string origin;
    std::string_view path;
    // The longer size makes the index below valid, and the slash after the prefix stops an origin
    // on port 80 from matching an address on port 8080.
    if (!allowed_origin.empty() && url.size() > allowed_origin.size() &&
        ascii_lower(url.substr(0, allowed_origin.size())) == ascii_lower(allowed_origin) &&
        url[allowed_origin.size()] == '/') {
        origin = std::string(allowed_origin);
        while (!origin.empty() && origin.back() == '/') origin.pop_back();
        path = url.substr(allowed_origin.size());
    } else {
        constexpr std::string_view kScheme = "https://";
        if (url.size() <= kScheme.size() || ascii_lower(url.substr(0, kScheme.size())) != kScheme) return std::nullopt;
        std::string_view rest = url.substr(kScheme.size());
        std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        std::string host = ascii_lower(rest.substr(0, slash));
        // No credentials, no port, nothing but a plain name.
        if (!is_host_name(host) || !is_github_host(host)) return std::nullopt;
        origin = "https://" + host;
        path = rest.substr(slash);
    }

    auto segments = split(path.substr(1), '/');
    if (segments.size() != 4) return std::nullopt;
    if (!same_ignoring_case(segments[0], owner) || !same_ignoring_case(segments[1], name) || segments[2] != "pull" ||
        !is_decimal(segments[3]))
        return std::nullopt;
    if (std::stoull(std::string(segments[3])) != number) return std::nullopt;
    // Owner and name take their spelling from `repository`, not from `url`, and the number is
    // printed afresh: a segment "007" matches number 7 and comes out as "7".
    return origin + "/" + std::string(owner) + "/" + std::string(name) + "/pull/" + std::to_string(number);
}

}  // namespace quorvane::domain
