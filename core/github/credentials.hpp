#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/accounts/github_settings.hpp"
#include "core/store/store.hpp"
#include "core/util/clock.hpp"
#include "core/vault/cached_record.hpp"

namespace quorvane::github {

// What the sync and the other GitHub users need: the normalised settings and
// the token. Keep it in memory only; never log or serialise it.
struct GithubCredentials {
    accounts::GithubSettings settings;
    std::string token;
};

// The input record of saveDesktopGithubSettings.
struct GithubSettingsInput {
    std::string repositories;  // comma-separated
    std::optional<std::string> token;
    std::optional<std::string> viewer_login;
    std::optional<std::string> api_base_url;
};

// The sentence raised when the settings name repositories but the vault holds
// no token.
inline constexpr const char* kTokenMissingMessage =
    "The GitHub settings are saved, but the GitHub token is missing from the secret vault; please re-enter the "
    "GitHub token in Settings.";

// Asks GitHub who the token belongs to ("GET /user") and returns its login;
// supplied by the GitHub client. Throws Error.
using AuthenticatedLoginLookup = std::function<std::string(const GithubCredentials&)>;

// The GitHub settings and credentials of one start of the service: the
// settings record in the store and the token in the vault, kept by a
// vault::CachedRecord (the vault is read at most once while a token exists
// and the vault is unchanged; an absent token is not remembered, so a later
// call reads the vault again).
//
// Thread safe: operations run on the worker pool.
class GithubAccount {
public:
    // REQUIRES: store, secrets and clock outlive the account.
    GithubAccount(store::Store& store, vault::SecretRecords& secrets, const Clock& clock);

    // Called after every save and clear, so the sync engine forgets its
    // in-memory freshness and failure memories. Set before sharing.
    void set_settings_changed_listener(std::function<void()> listener);

    // getDesktopGithubSettingsStatus: the token counts only when the record
    // says so and a non-empty token is stored. That comes from the vault
    // index when it is current, so a start that has not opened the vault yet
    // answers at once; otherwise the vault is read.
    accounts::GithubSettingsStatus status();
    // saveDesktopGithubSettings. Throws Error with the validation messages;
    // nothing is stored when one occurs. Without a new token the record is
    // checked again in the transaction that writes it, so a save by another
    // process since the first check (another host, or no token kept) refuses
    // this one rather than send the vault's token to a host it was not given
    // for.
    accounts::GithubSettingsStatus save(const GithubSettingsInput& input);
    // clearDesktopGithubToken: writes the record with no token (its other
    // settings read and written in one transaction), then removes only the
    // "github-token" record. A failing database removes nothing; a failing
    // vault leaves the record without a token and its error is raised.
    accounts::GithubSettingsStatus clear_token();

    // Nothing when no repositories are configured; throws Error with
    // kTokenMissingMessage when the vault holds no token.
    std::optional<GithubCredentials> credentials();

    // accounts::read_viewer_login of the account's store.
    std::string viewer_login();
    // The stored viewerLogin, else the authenticated user's login from GitHub.
    static std::string viewer_login_from_github(const GithubCredentials& credentials,
                                                const AuthenticatedLoginLookup& lookup);

    // The token, through the cache; empty when the vault holds none.
    std::string read_token();

private:
    void settings_changed();

    store::Store& store_;
    vault::CachedRecord token_;
    const Clock& clock_;
    std::function<void()> settings_changed_listener_;
};

}  // namespace quorvane::github
