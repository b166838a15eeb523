#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/accounts/github_settings.hpp"

// The names under which the sync, the read models and the AI keep what they
// learned about one account and one board filter. Each is a stored key: a
// change here retires every stored row written under the old text.
namespace quorvane::accounts {

// A board filter's query: trimmed, and nothing when that leaves it empty.
std::optional<std::string> normalize_search_query(const std::optional<std::string>& query);

// Names one sync scope: the settings, the token only by its length, and the
// query exactly as passed.
std::string sync_fingerprint(const GithubSettings& settings, std::string_view token,
                             const std::optional<std::string>& github_search_query);

// "github-sync-last-success:" + the scope UUID of a sync fingerprint.
std::string scope_key(std::string_view sync_fingerprint);

// Names one board filter under one set of settings: the compact JSON of
// `settings` (repositories, viewerLogin, apiBaseUrl; absent members left out)
// and `githubSearchQuery` (the trimmed query or ""), in that order. The sync
// stores memberships under it, so a change of the followed repositories,
// login or address retires the memberships of every query until it is
// synced again.
std::string filter_fingerprint(const GithubSettings& settings, std::string_view trimmed_query);

}  // namespace quorvane::accounts
