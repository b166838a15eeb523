#pragma once

#include <memory>
#include <string>

#include "core/platform/paths.hpp"
#include "core/util/clock.hpp"
#include "core/vault/snapshot_file.hpp"

namespace quorvane::store {
class Store;
}
namespace quorvane::vault {
class Vault;
class VaultSession;
}  // namespace quorvane::vault
namespace quorvane::github {
class GithubAccount;
class RateLimitLedger;
class ResponseCache;
}  // namespace quorvane::github
namespace quorvane::sync {
class SyncEngine;
}
namespace quorvane::review {
class Mirrors;
class CodeReviews;
}  // namespace quorvane::review
namespace quorvane::ai {
class AiAccount;
class AiProvider;
class PrBriefs;
}  // namespace quorvane::ai
namespace quorvane::background {
class Alarm;
class Cycle;
class CycleSteps;
}  // namespace quorvane::background

namespace quorvane::service {

// Testing options: they point the outside services at loopback fakes. Only
// the CLI and host flags set them; nothing else may change an address.
struct ServiceOptions {
    std::string github_api_base;  // empty: the address from the GitHub settings
    std::string github_web_base;  // empty: https://github.com
    std::string openrouter_base;  // empty: the public endpoint
    // The scrypt work factor of vault saves. In-process tests lower it; the
    // CLI and host flags never change it.
    int vault_work_factor = vault::kSnapshotWorkFactor;
};

// Checks a testing address: only http://127.0.0.1:PORT or an https address.
// Throws Error with a sentence naming the option otherwise.
void check_testing_address(const std::string& option, const std::string& address);

// The state every operation shares: directories, time, options, and the
// long-lived module state (the open store, the vault, caches), each guarded
// by its module. One per process; shared by the worker threads.
class ServiceContext {
public:
    ServiceContext(platform::AppPaths paths, std::shared_ptr<Clock> clock, std::shared_ptr<Sleeper> sleeper,
                   ServiceOptions options = {});
    ~ServiceContext();
    ServiceContext(const ServiceContext&) = delete;
    ServiceContext& operator=(const ServiceContext&) = delete;

    const platform::AppPaths& paths() const { return paths_; }
    Clock& clock() const { return *clock_; }
    Sleeper& sleeper() const { return *sleeper_; }
    const ServiceOptions& options() const { return options_; }
    // The local store: opened on its first use, once per process.
    store::Store& store() const { return *store_; }
    // The secret vault: its records (opened on first use, once per run) and
    // the GitHub settings with their token cache.
    vault::VaultSession& vault() const { return *vault_session_; }
    github::GithubAccount& github_account() const { return *github_account_; }
    // The sync engine with its freshness, failure and in-flight memories.
    sync::SyncEngine& sync_engine() const { return *sync_engine_; }
    // The GitHub quota seen on the sync engine's answers since it was last taken.
    github::RateLimitLedger& github_rate_limits() const { return *github_rate_limits_; }
    // The repository mirrors and the runner of git and codex (search path
    // from HOME).
    review::Mirrors& mirrors() const { return *mirrors_; }
    // The AI settings with the OpenRouter key cache, and the model calls
    // (OpenRouter and Codex) every AI feature goes through.
    ai::AiAccount& ai_account() const { return *ai_account_; }
    ai::AiProvider& ai_provider() const { return *ai_provider_; }
    // The pull-request briefs and the code reviews, one of each per process
    // so a second start of the same brief or review joins the one running.
    ai::PrBriefs& pr_briefs() const { return *pr_briefs_; }
    review::CodeReviews& code_reviews() const { return *code_reviews_; }
    // The background cycle: the host starts its thread, the CLI runs it once.
    background::Cycle& cycle() const { return *cycle_; }

private:
    platform::AppPaths paths_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<Sleeper> sleeper_;
    ServiceOptions options_;
    std::unique_ptr<store::Store> store_;
    std::unique_ptr<vault::Vault> vault_;
    std::unique_ptr<vault::VaultSession> vault_session_;
    std::unique_ptr<github::GithubAccount> github_account_;
    std::unique_ptr<github::RateLimitLedger> github_rate_limits_;
    std::shared_ptr<github::ResponseCache> github_response_cache_;
    std::unique_ptr<sync::SyncEngine> sync_engine_;
    std::unique_ptr<review::Mirrors> mirrors_;
    std::unique_ptr<ai::AiAccount> ai_account_;
    std::unique_ptr<ai::AiProvider> ai_provider_;
    std::unique_ptr<ai::PrBriefs> pr_briefs_;
    std::unique_ptr<review::CodeReviews> code_reviews_;
    // Last, so the cycle ends before what its steps use.
    std::unique_ptr<background::CycleSteps> cycle_steps_;
    std::unique_ptr<background::Alarm> alarm_;
    std::unique_ptr<background::Cycle> cycle_;
};

}  // namespace quorvane::service
