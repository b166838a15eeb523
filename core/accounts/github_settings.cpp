/*
 * Converts GitHub settings between typed or stored text and checked values. Reading a stored
 * record sends its repositories and address through the same rules as typed text, so a stored
 * address that breaks the rule throws instead of being used. The address rule first splits the
 * text with a small parser, then compares host and path with the accepted forms. Writing
 * serialises the settings as given, so values have to be normalised before they are passed in.
 */
#include "core/accounts/github_settings.hpp"

#include <algorithm>
#include <cctype>

#include "core/store/settings.hpp"
#include "core/util/error.hpp"
#include "core/util/text.hpp"

namespace quorvane::accounts {
namespace {

// Used when the text cannot be split into address parts at all; a well-formed http address does
// parse and gets the next message instead.
constexpr const char* kInvalidUrlMessage = "GitHub API base URL must be a valid HTTPS URL.";
constexpr const char* kUnsafeUrlMessage =
    "GitHub API base URL must be an HTTPS URL without credentials, query, or fragment.";
constexpr const char* kUnsupportedHostMessage =
    "GitHub API base URL must be the public GitHub API endpoint (https://api.github.com) or a GitHub Enterprise URL "
    "ending in /api/v3 on a github or ghe host.";

// Takes code points rather than bytes, so that spaces outside ASCII, such as U+00A0 and U+3000,
// are recognised too.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000 ||
           c == 0xfeff;
}

// Refusing a slash here is what limits an entry to one: the caller splits at the first slash, so
// "a/b/c" leaves "b/c" as the second part and is dropped.
bool is_repository_part(std::u32string_view part) {
    return !part.empty() &&
           std::none_of(part.begin(), part.end(), [](char32_t c) { return c == U'/' || is_white_space(c); });
}

// The parts of an absolute address that the base-address rule looks at.
struct ParsedUrl {
    std::string scheme;  // lower case
    bool has_credentials = false;
    std::string host;  // lower case, without the port
    std::string path;  // dot segments resolved; "/" when empty
    // A bare "?" or "#" with nothing after it leaves its flag false.
    bool has_query = false;
    bool has_fragment = false;
};

// Needs a path that starts with "/", because scanning begins at index 1. A ".." drops the segment
// before it, or nothing at the root. A final "." or ".." adds an empty segment to keep the
// trailing slash: "/api/x/../v3" gives "/api/v3", and "/api/v3/.." gives "/api/".
std::string remove_dot_segments(const std::string& path) {
    std::vector<std::string> segments;
    size_t start = 1;
    for (;;) {
        size_t end = path.find('/', start);
        std::string segment = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        bool last = end == std::string::npos;
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (segment == ".") {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(segment);
        }
        if (last) break;
        start = end + 1;
    }
    std::string result;
    for (const auto& segment : segments) result += "/" + segment;
    return result.empty() ? "/" : result;
}

bool is_host_character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

// A deliberately small parser for absolute addresses: enough to tell an
// https address's parts apart and to refuse what is not an address. Hosts
// outside ASCII are refused rather than converted.
std::optional<ParsedUrl> parse_absolute_url(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
    if (std::any_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
        return std::nullopt;
    // The first colon ends the scheme. "github.com/api" has none and is refused, while
    // "localhost:8080" parses as an address with the scheme "localhost".
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view scheme = text.substr(0, colon);
    if (!std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        }))
        return std::nullopt;
    ParsedUrl url;
    url.scheme = ascii_lower(scheme);
    std::string_view rest = text.substr(colon + 1);
    if (url.scheme != "https") {
        // Any other scheme is an address, just not an acceptable one; a
        // web scheme still needs a host.
        bool web = url.scheme == "http" || url.scheme == "ws" || url.scheme == "wss" || url.scheme == "ftp";
        if (web && rest.find_first_not_of("/\\") == std::string_view::npos) return std::nullopt;
        // Only the scheme is filled in, which is enough because the caller rejects a scheme other
        // than https before it looks at the other parts.
        return url;
    }
    size_t authority_start = rest.find_first_not_of("/\\");
    if (authority_start == std::string_view::npos) return std::nullopt;
    rest = rest.substr(authority_start);
    size_t authority_end = rest.find_first_of("/\\?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view after = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

    // Splitting at the last "@" keeps an "@" inside a password from becoming part of the host. An
    // empty user part or a lone ":" does not count as credentials.
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view user_information = authority.substr(0, at);
        url.has_credentials = !user_information.empty() && user_information != ":";
        authority = authority.substr(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    // A bracketed IPv6 host has colons of its own, so a port is looked for only after the closing
    // bracket: "[::1]:8443" splits into "[::1]" and "8443".
    if (!host.empty() && host.front() == '[') {
        size_t close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') return std::nullopt;
            port = host.substr(close + 2);
        }
        host = host.substr(0, close + 1);
        if (!std::all_of(host.begin() + 1, host.end() - 1,
                         [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }))
            return std::nullopt;
    } else {
        // With several colons only the last is taken as the port separator; "a:b:80" leaves the
        // host "a:b", which the character check below refuses.
        size_t port_colon = host.rfind(':');
        if (port_colon != std::string_view::npos) {
            port = host.substr(port_colon + 1);
            host = host.substr(0, port_colon);
        }
        if (!std::all_of(host.begin(), host.end(), is_host_character)) return std::nullopt;
    }
    if (host.empty() || host == "[]") return std::nullopt;
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    if (!port.empty() && (port.size() > 5 || std::stoul(std::string(port)) > 65535)) return std::nullopt;
    url.host = ascii_lower(host);

    // The fragment is cut off before the query is sought, because a "?" after the "#" belongs to
    // the fragment.
    size_t fragment = after.find('#');
    if (fragment != std::string_view::npos) {
        url.has_fragment = fragment + 1 < after.size();
        after = after.substr(0, fragment);
    }
    size_t query = after.find('?');
    if (query != std::string_view::npos) {
        url.has_query = query + 1 < after.size();
        after = after.substr(0, query);
    }
    std::string path(after);
    // Backslashes also end the authority above, so they must become slashes before the segments
    // are resolved. A path that is not empty therefore starts with "/", as the next step requires.
    std::replace(path.begin(), path.end(), '\\', '/');
    url.path = path.empty() ? "/" : remove_dot_segments(path);
    return url;
}

// "github" or "ghe" as a whole part of the host name, parts being delimited
// by the ends, "." or "-".
bool is_enterprise_host(const std::string& host) {
    // "github.example.com" and "my-ghe.example.com" match, while "mygithub.example.com" does not,
    // because its first part is compared as a whole.
    size_t start = 0;
    for (;;) {
        size_t end = host.find_first_of(".-", start);
        std::string part = host.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "github" || part == "ghe") return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// Rebuilds the comma-separated form so that a stored array can go through the parser for typed
// lists. A null adds an empty piece, which that parser drops, and an entry that itself contains a
// comma is split: "a/b,c/d" becomes two repositories.
std::string join_entries(const Json& list) {
    std::string joined;
    bool first = true;
    for (const Json& entry : list) {
        if (!first) joined += ",";
        first = false;
        if (entry.is_string())
            joined += entry.get<std::string>();
        else if (!entry.is_null())
            joined += to_compact_text(entry);
    }
    return joined;
}

}  // namespace

std::vector<std::string> parse_repository_list(std::string_view text) {
    std::vector<std::string> repositories;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string piece =
            trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        // The code points serve only for the check; what is kept is the trimmed piece in its
        // original encoding.
        std::u32string points = code_points(piece);
        size_t slash = points.find(U'/');
        if (slash != std::u32string::npos && is_repository_part(std::u32string_view(points).substr(0, slash)) &&
            is_repository_part(std::u32string_view(points).substr(slash + 1)))
            repositories.push_back(piece);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return repositories;
}

std::optional<std::string> normalize_api_base_url(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string trimmed = trim(*text);
    if (trimmed.empty()) return std::nullopt;
    std::optional<ParsedUrl> url = parse_absolute_url(trimmed);
    if (!url) throw Error(kInvalidUrlMessage);
    if (url->scheme != "https" || url->has_credentials || url->has_query || url->has_fragment)
        throw Error(kUnsafeUrlMessage);
    // Trailing slashes are removed before the comparison, so "/api/v3//" counts as "/api/v3", and
    // a path of slashes alone shrinks to "/".
    std::string path = url->path;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) path = "/";
    if (url->host == kPublicApiHost && path == "/") return std::string(kPublicApiBaseUrl);
    if (is_enterprise_host(url->host) && path == "/api/v3") return "https://" + url->host + "/api/v3";
    throw Error(kUnsupportedHostMessage);
}

std::optional<std::string> normalize_viewer_login(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string trimmed = trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

Json to_json(const GithubSettings& settings) {
    Json record = Json::object();
    record["repositories"] = settings.repositories;
    if (settings.viewer_login) record["viewerLogin"] = *settings.viewer_login;
    if (settings.api_base_url) record["apiBaseUrl"] = *settings.api_base_url;
    record["tokenConfigured"] = settings.token_configured;
    if (settings.token_storage) record["tokenStorage"] = *settings.token_storage;
    return record;
}

Json to_json(const GithubSettingsStatus& status) {
    Json record = Json::object();
    record["repositories"] = status.repositories;
    if (status.viewer_login) record["viewerLogin"] = *status.viewer_login;
    if (status.api_base_url) record["apiBaseUrl"] = *status.api_base_url;
    record["tokenConfigured"] = status.token_configured;
    record["storage"] = kTokenStorage;
    return record;
}

GithubSettings github_settings_from_stored_text(const std::optional<std::string>& stored_text) {
    GithubSettings settings;
    if (!stored_text) return settings;
    Json record = parse_json_strict(*stored_text);
    // A record that is not an object has none of the members.
    if (!record.is_object()) return settings;
    // A member that is not an array is treated like a missing one and leaves the list empty.
    if (const Json* repositories = find_member(record, "repositories"); repositories && repositories->is_array())
        settings.repositories = parse_repository_list(join_entries(*repositories));
    if (const Json* login = find_member(record, "viewerLogin"); login && login->is_string())
        settings.viewer_login = login->get<std::string>();
    // A blank stored address ends up absent, while one that breaks the rule throws and makes the
    // whole read fail.
    if (const Json* address = find_member(record, "apiBaseUrl"); address && address->is_string())
        settings.api_base_url = normalize_api_base_url(address->get<std::string>());
    const Json* storage = find_member(record, "tokenStorage");
    const Json* configured = find_member(record, "tokenConfigured");
    // Both members must agree: the storage name has to equal the current one and the flag has to
    // be JSON true. A flag of true beside another storage name, or none, reads as no token.
    settings.token_configured = storage && *storage == kTokenStorage && configured && *configured == true;
    if (settings.token_configured) settings.token_storage = kTokenStorage;
    return settings;
}

GithubSettings read_github_settings(store::StatementRunner& runner) {
    return github_settings_from_stored_text(store::read_setting(runner, store::kGithubSettingsKey));
}

void write_github_settings(store::StatementRunner& runner, const GithubSettings& settings, const Clock& clock) {
    store::write_setting(runner, store::kGithubSettingsKey, to_json(settings), clock);
}

// The profile table is queried only when the settings hold no login.
std::string read_viewer_login(store::StatementRunner& runner) {
    GithubSettings settings = read_github_settings(runner);
    if (settings.viewer_login) return *settings.viewer_login;
    store::Rows rows = runner.select("select github_login from local_profile where id = $1", Json::array({"local"}));
    if (!rows.empty()) {
        const Json* login = find_member(rows.front(), "github_login");
        if (login && login->is_string() && !login->get<std::string>().empty()) return login->get<std::string>();
    }
    return "viewer";
}

}  // namespace quorvane::accounts
