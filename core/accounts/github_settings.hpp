#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/database.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::accounts {

inline constexpr const char* kPublicApiBaseUrl = "https://api.github.com";
inline constexpr const char* kPublicApiHost = "api.github.com";
inline constexpr std::string_view kPublicWebBaseUrl = "https://github.com";
// The one place tokens are kept; the settings record names it.
inline constexpr const char* kTokenStorage = "stronghold";
inline constexpr const char* kGithubTokenRecordKey = "github-token";

// The settings record "github-settings". The token itself is never part of
// it: only whether one is stored in the vault.
struct GithubSettings {
    std::vector<std::string> repositories;  // "owner/name", in the user's order
    std::optional<std::string> viewer_login;
    std::optional<std::string> api_base_url;  // canonical; absent: the public API
    bool token_configured = false;
    std::optional<std::string> token_storage;  // kTokenStorage while a token is stored

    bool operator==(const GithubSettings&) const = default;
};

// What the settings screen is shown; `storage` is always kTokenStorage.
struct GithubSettingsStatus {
    std::vector<std::string> repositories;
    std::optional<std::string> viewer_login;
    std::optional<std::string> api_base_url;
    bool token_configured = false;
};

// Splits at every ",", trims each piece and keeps those of the form
// "owner/name" (one slash, no white space, both sides non-empty), in order,
// duplicates included; everything else is dropped silently.
std::vector<std::string> parse_repository_list(std::string_view text);

// The canonical API base address: nothing for an absent or blank text (the
// public API), kPublicApiBaseUrl for the public host, or "https://" + host +
// "/api/v3" for a GitHub Enterprise host (a host part "github" or "ghe"
// between the ends, "." or "-"). Throws Error with the user-facing message
// for anything else.
std::optional<std::string> normalize_api_base_url(std::optional<std::string_view> text);

// Trimmed; blank is absent.
std::optional<std::string> normalize_viewer_login(std::optional<std::string_view> text);

// The record as stored, in its member order, absent members left out.
Json to_json(const GithubSettings& settings);
Json to_json(const GithubSettingsStatus& status);

// The one reading normalisation: a missing row gives no repositories and no
// token; otherwise the text must parse (the parse error is raised) and every
// member is re-checked by its rule (a stored address that no longer passes
// raises that rule's error).
GithubSettings github_settings_from_stored_text(const std::optional<std::string>& stored_text);

// Reads and normalises the stored record. Throws Error.
GithubSettings read_github_settings(store::StatementRunner& runner);
// Writes the record with the current time.
void write_github_settings(store::StatementRunner& runner, const GithubSettings& settings, const Clock& clock);

// Who the user is on the board: the stored viewerLogin; else the non-empty
// login of the local profile row (recorded by the latest sync); else
// "viewer". Throws Error when the settings record cannot be read.
std::string read_viewer_login(store::StatementRunner& runner);

}  // namespace quorvane::accounts
