#include "core/github/credentials.hpp"

#include "core/util/error.hpp"
#include "core/util/text.hpp"

namespace quorvane::github {

GithubAccount::GithubAccount(store::Store& store, vault::SecretRecords& secrets, const Clock& clock)
    : store_(store), token_(secrets, accounts::kGithubTokenRecordKey), clock_(clock) {}

void GithubAccount::set_settings_changed_listener(std::function<void()> listener) {
    settings_changed_listener_ = std::move(listener);
}

void GithubAccount::settings_changed() {
    if (settings_changed_listener_) settings_changed_listener_();
}

std::string GithubAccount::read_token() {
    return token_.read();
}

accounts::GithubSettingsStatus GithubAccount::status() {
    accounts::GithubSettings settings = accounts::read_github_settings(store_.database());
    bool configured = settings.token_configured && token_.present();
    return {settings.repositories, settings.viewer_login, settings.api_base_url, configured};
}

namespace {

constexpr const char* kTokenForAnotherHostMessage = "Enter the token again to use it with another GitHub host.";
constexpr const char* kTokenRequiredMessage = "A GitHub token is required.";

// The stored token was given for one host. Without this check anything that
// can call the save could send it to a host of its own choosing.
void check_kept_token(const accounts::GithubSettings& current, const std::optional<std::string>& api_base_url) {
    if (current.token_configured && api_base_url != current.api_base_url) throw Error(kTokenForAnotherHostMessage);
}

}  // namespace

accounts::GithubSettingsStatus GithubAccount::save(const GithubSettingsInput& input) {
    std::vector<std::string> repositories = accounts::parse_repository_list(input.repositories);
    if (repositories.empty()) throw Error("At least one GitHub repository is required.");
    std::string token = input.token ? trim(*input.token) : std::string();
    std::optional<std::string> api_base_url = accounts::normalize_api_base_url(input.api_base_url);

    // Checked before the vault is touched, so a refused save stores nothing.
    accounts::GithubSettings current = accounts::read_github_settings(store_.database());
    if (token.empty()) {
        check_kept_token(current, api_base_url);
        if (!current.token_configured || !token_.present()) throw Error(kTokenRequiredMessage);
    } else {
        token_.store(token);
    }
    accounts::GithubSettings stored{repositories, accounts::normalize_viewer_login(input.viewer_login), api_base_url,
                                    true, std::string(accounts::kTokenStorage)};
    // Storing a token can take seconds, and another process may save in the
    // meantime: its record may now name another host (and the vault hold its
    // token for that host), or say that no token is kept. So the kept token
    // is checked again against the record as it is when this one is written.
    store_.database().transaction([&](store::Connection& connection) {
        if (token.empty()) {
            accounts::GithubSettings now = accounts::read_github_settings(connection);
            check_kept_token(now, api_base_url);
            if (!now.token_configured) throw Error(kTokenRequiredMessage);
        }
        accounts::write_github_settings(connection, stored, clock_);
    });
    settings_changed();
    return {stored.repositories, stored.viewer_login, stored.api_base_url, true};
}

accounts::GithubSettingsStatus GithubAccount::clear_token() {
    accounts::GithubSettings stored;
    // The record goes first: should the vault then fail, the record says no
    // token is kept, rather than claim one the vault no longer holds. Read
    // and written in one transaction, so another process's change to the
    // repositories or the address in between is kept.
    store_.database().transaction([&](store::Connection& connection) {
        accounts::GithubSettings current = accounts::read_github_settings(connection);
        stored = {current.repositories, current.viewer_login, current.api_base_url, false, std::nullopt};
        accounts::write_github_settings(connection, stored, clock_);
    });
    settings_changed();
    token_.remove();
    return {stored.repositories, stored.viewer_login, stored.api_base_url, false};
}

std::optional<GithubCredentials> GithubAccount::credentials() {
    accounts::GithubSettings settings = accounts::read_github_settings(store_.database());
    if (settings.repositories.empty()) return std::nullopt;
    std::string token = read_token();
    if (token.empty()) throw Error(kTokenMissingMessage);
    return GithubCredentials{std::move(settings), std::move(token)};
}

std::string GithubAccount::viewer_login() {
    return accounts::read_viewer_login(store_.database());
}

std::string GithubAccount::viewer_login_from_github(const GithubCredentials& credentials,
                                                    const AuthenticatedLoginLookup& lookup) {
    if (credentials.settings.viewer_login) return *credentials.settings.viewer_login;
    return lookup(credentials);
}

}  // namespace quorvane::github
