/*
 * Builds the object graph that the operations and the background cycle share, and checks the
 * addresses given as testing options. The constructor wires the store, vault, GitHub account, sync
 * engine, mirrors, AI services and cycle together through references, raw pointers and callbacks.
 * That makes the member order in the header part of the contract: whatever is borrowed must be
 * declared before its borrower, so it is built earlier and destroyed later. Credentials, keys and
 * the database are fetched through callbacks when needed, not copied at construction.
 */
#include "core/service/context.hpp"

#include <pwd.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdlib>

#include "core/ai/brief.hpp"
#include "core/ai/codex_runner.hpp"
#include "core/ai/provider.hpp"
#include "core/ai/settings.hpp"
#include "core/background/alarm.hpp"
#include "core/background/cycle.hpp"
#include "core/git/mirror.hpp"
#include "core/github/credentials.hpp"
#include "core/github/rate_limits.hpp"
#include "core/github/stored_response_cache.hpp"
#include "core/platform/directories.hpp"
#include "core/review/code_review.hpp"
#include "core/service/cycle_steps.hpp"
#include "core/service/github_files.hpp"
#include "core/store/settings.hpp"
#include "core/store/store.hpp"
#include "core/sync/sync_engine.hpp"
#include "core/util/error.hpp"
#include "core/vault/key_derivation.hpp"
#include "core/vault/vault_session.hpp"

namespace quorvane::service {

void check_testing_address(const std::string& option, const std::string& address) {
    const std::string loopback = "http://127.0.0.1:";
    // The size test refuses the prefix with nothing after it.
    bool loopback_ok = address.rfind(loopback, 0) == 0 && address.size() > loopback.size();
    if (loopback_ok) {
        std::string rest = address.substr(loopback.size());
        size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        // The port must be followed by the end or a slash: "8080/api" stops at index 4 on "/" and
        // passes, while "80a" stops at index 2 on a letter and is refused.
        loopback_ok = digits > 0 && (digits == rest.size() || rest[digits] == '/');
    }
    bool https_ok = address.rfind("https://", 0) == 0 && address.size() > 8;
    // Tests clone from local bare repositories: the web host (clone
    // addresses) may also be a file:// root.
    bool file_ok = option == "--github-web-base" && address.rfind("file:///", 0) == 0 && address.size() > 8;
    if (!loopback_ok && !https_ok && !file_ok)
        throw Error("The option " + option + " accepts only http://127.0.0.1:PORT or an https address" +
                    (option == "--github-web-base" ? std::string(" (or a file:// root)") : std::string()) + ".");
}

namespace {

// A HOME that is unset or empty falls through to the password database, and then to the root
// directory.
std::filesystem::path home_directory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

}  // namespace

// Initialisers run in the header's declaration order, whatever order is written here. The vault
// session's two callbacks capture this and reach store_ only when called.
ServiceContext::ServiceContext(platform::AppPaths paths, std::shared_ptr<Clock> clock, std::shared_ptr<Sleeper> sleeper,
                               ServiceOptions options)
    : paths_(std::move(paths)),
      clock_(std::move(clock)),
      sleeper_(std::move(sleeper)),
      options_(std::move(options)),
      store_(std::make_unique<store::Store>(store::database_path(paths_))),
      vault_(std::make_unique<vault::Vault>(paths_.local_data_dir / vault::kSaltFileName, options_.vault_work_factor)),
      vault_session_(std::make_unique<vault::VaultSession>(
          *vault_, paths_.local_data_dir, paths_.data_dir,
          vault::LegacyPasswordRecord{
              [this] { return store::read_setting(store_->database(), store::kStrongholdUnlockSecretKey); },
              [this] { store::delete_setting(store_->database(), store::kStrongholdUnlockSecretKey); }})),
      github_account_(std::make_unique<github::GithubAccount>(*store_, *vault_session_, *clock_)),
      github_rate_limits_(std::make_unique<github::RateLimitLedger>()),
      github_response_cache_(github::make_stored_response_cache(
          [store = store_.get()]() -> store::Database& { return store->database(); })),
      sync_engine_(std::make_unique<sync::SyncEngine>(
          *store_, *github_account_, *clock_, *sleeper_, std::make_shared<platform::CurlHttpClient>(),
          sync::SyncClientOptions{options_.github_api_base, options_.github_web_base, Milliseconds(15000),
                                  github_response_cache_,
                                  [ledger = github_rate_limits_.get(), clock = clock_.get()](
                                      std::string_view resource, const platform::HttpResponse& response) {
                                      // The ledger and the clock are raw pointers held by the
                                      // engine's callback; both members are declared before
                                      // sync_engine_, so they outlive it.
                                      ledger->observe(resource, response, clock->now());
                                  }})) {
    mirrors_ = std::make_unique<review::Mirrors>(
        review::ToolRunner(std::make_shared<platform::SystemProcessRunner>(),
                           review::tool_search_path(home_directory()), paths_.data_dir / "mirrors"),
        paths_, options_.github_web_base);
    // What the engine remembers and the cached responses were gained under the previous GitHub
    // settings, so both are dropped together when those change.
    github_account_->set_settings_changed_listener([engine = sync_engine_.get(), cache = github_response_cache_] {
        engine->forget_memories();
        cache->clear();
    });
    // A failure here is only logged and construction goes on.
    try {
        platform::make_app_directories_private(paths_);
    } catch (const std::exception& failure) {
        // The store or the vault will report what is really in the way.
        spdlog::warn("{}", failure.what());
    }
    ai_account_ = std::make_unique<ai::AiAccount>(*store_, *vault_session_, *clock_);
    ai::OpenRouterOptions openrouter_options;
    openrouter_options.base_url = options_.openrouter_base;
    ai_provider_ = std::make_unique<ai::AiProvider>(
        ai::OpenRouterClient(std::make_shared<platform::CurlHttpClient>(), openrouter_options),
        ai::CodexClient(ai::system_codex_process_runner(paths_),
                        [this] { return std::filesystem::path(platform::codex_scratch_dir(paths_)); }));
    // The call settings and credentials are passed as callbacks, so PrBriefs can ask for the
    // current ones and needs no rebuilding after a settings change.
    pr_briefs_ = std::make_unique<ai::PrBriefs>([this]() -> store::Database& { return store_->database(); },
                                                *ai_provider_, [this] { return ai_account_->resolve_call_config(); },
                                                [this] { return github_account_->credentials(); }, *mirrors_,
                                                github_file_lister(*this), *clock_);
    code_reviews_ = std::make_unique<review::CodeReviews>(review::CodeReviewServices{
        *store_, *mirrors_, *ai_provider_, *clock_, [this] { return github_account_->credentials(); },
        [this] {
            // Built anew on each call, so a key replaced since the last review is picked up. An
            // empty key is left out because an empty text would match everywhere.
            std::vector<std::string> secrets;
            try {
                if (std::string key = ai_account_->read_key(); !key.empty()) secrets.push_back(key);
            } catch (const std::exception&) {
                // No readable key: there is nothing of it to redact.
            }
            return secrets;
        }});
    // The steps receive this context while cycle_ is still null, so their constructor may store
    // references but must not use the cycle.
    cycle_steps_ = std::make_unique<ServiceCycleSteps>(*this);
    alarm_ = std::make_unique<background::ClockAlarm>(*clock_);
    cycle_ = std::make_unique<background::Cycle>(*cycle_steps_, *clock_, *alarm_, background::system_unit_random());
}

// Defined here because the header only forward-declares the owned types, and unique_ptr needs the
// complete type to delete one.
ServiceContext::~ServiceContext() = default;

}  // namespace quorvane::service
