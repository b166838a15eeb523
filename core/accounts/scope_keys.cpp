#include "core/accounts/scope_keys.hpp"

#include <algorithm>

#include "core/store/settings.hpp"
#include "core/util/ids.hpp"
#include "core/util/json.hpp"
#include "core/util/text.hpp"

namespace quorvane::accounts {

namespace {

// The members both fingerprints name the settings by, absent ones left out.
Json settings_members(const GithubSettings& settings) {
    Json members = Json::object();
    members["repositories"] = settings.repositories;
    if (settings.viewer_login) members["viewerLogin"] = *settings.viewer_login;
    if (settings.api_base_url) members["apiBaseUrl"] = *settings.api_base_url;
    return members;
}

}  // namespace

std::optional<std::string> normalize_search_query(const std::optional<std::string>& query) {
    if (!query) return std::nullopt;
    std::string trimmed = trim(*query);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::string sync_fingerprint(const GithubSettings& settings, std::string_view token,
                             const std::optional<std::string>& github_search_query) {
    Json inner = settings_members(settings);
    // Characters, not bytes: the length is what a person counting the token
    // sees. Counted by lead bytes, so even a malformed token keeps its key.
    inner["tokenLength"] = std::count_if(token.begin(), token.end(),
                                         [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    Json outer = Json::object();
    outer["credentials"] = to_compact_text(inner);
    outer["githubSearchQuery"] = github_search_query.value_or("");
    return to_compact_text(outer);
}

std::string scope_key(std::string_view fingerprint) {
    return std::string(store::kSyncLastSuccessKey) + ":" +
           uuid_v5(kUuidNamespaceUrl, "quorvane:sync-scope:" + std::string(fingerprint));
}

std::string filter_fingerprint(const GithubSettings& settings, std::string_view trimmed_query) {
    Json fingerprint = Json::object();
    fingerprint["settings"] = settings_members(settings);
    fingerprint["githubSearchQuery"] = std::string(trimmed_query);
    return to_compact_text(fingerprint);
}

}  // namespace quorvane::accounts
