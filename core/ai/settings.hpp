#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/store/database.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"
#include "core/vault/cached_record.hpp"

namespace quorvane::store {
class Store;
}

namespace quorvane::ai {

inline constexpr const char* kOpenRouterProvider = "openrouter";
inline constexpr const char* kCodexProvider = "codex";
// The vault record that holds the OpenRouter key (UTF-8 of the trimmed key).
inline constexpr const char* kOpenRouterKeyRecordKey = "openrouter-api-key";

// The longest key and model id a save accepts.
inline constexpr std::size_t kApiKeyMaxCharacters = 1000;
inline constexpr std::size_t kModelIdMaxCharacters = 200;

inline constexpr const char* kAiNotEnabledMessage = "AI mode is not enabled. Turn it on in Settings.";
inline constexpr const char* kApiKeyRequiredMessage = "An OpenRouter API key is required to enable AI mode.";
inline constexpr const char* kApiKeyMissingMessage =
    "The OpenRouter API key is missing from the secret vault; enter it again in Settings.";
inline constexpr const char* kApiKeyShapeMessage = "The OpenRouter API key must be one line without spaces.";
inline constexpr const char* kModelIdShapeMessage =
    "The model id must be one word without spaces and must not start with a dash.";

// The "ai-settings" record, normalised.
struct AiSettings {
    bool enabled = false;
    std::string provider = kOpenRouterProvider;
    std::string model;
    bool api_key_configured = false;

    bool operator==(const AiSettings&) const = default;
};

// What one AI call needs, resolved fresh for every generation. `api_key` is
// set only for OpenRouter; keep the record in memory only, never log or
// serialise it.
struct AiCallConfig {
    std::string provider;
    std::string model;
    std::optional<std::string> api_key;
};

// The input record of saveDesktopAiSettings.
struct AiSettingsInput {
    std::optional<std::string> api_key;
    std::string provider;
    std::optional<std::string> model;
    bool enabled = false;
};

// { enabled, provider, model, apiKeyConfigured } in that order.
Json to_json(const AiSettings& settings);

// The provider's default model, as the settings key table records it (the
// "ai-settings" defaults for OpenRouter, the "ai-review" defaults for Codex,
// whose default serves code review too).
std::string default_model(std::string_view provider);
// "codex" stays "codex"; anything else is "openrouter".
std::string normalize_provider(const Json& value);
// Trimmed; a missing, non-text or blank model reads as the provider's default.
std::string normalize_model(const Json& value, std::string_view provider);
// The stored record read leniently: anything that is not a record of the
// right shape reads as the defaults, member by member.
AiSettings normalize_ai_settings(const Json& record);

// readAiSettings: the stored record, normalised (a missing or unreadable row
// reads as the defaults). Throws Error only when the database fails.
AiSettings read_ai_settings(store::StatementRunner& runner);
// isAiAvailable: enabled, and either Codex or a configured key.
bool is_ai_available(const AiSettings& settings);

// The refusals of a save; nothing when the value is acceptable. The key is
// checked after trimming: one line, no blanks or control characters inside, at
// most kApiKeyMaxCharacters. A model id (trimmed, non-empty) must hold no white
// space or control characters, not start with "-" (it follows "-m" on a
// command line) and be at most kModelIdMaxCharacters long.
std::optional<std::string> api_key_refusal(std::string_view trimmed_key);
std::optional<std::string> model_id_refusal(std::string_view trimmed_model);

// The AI settings of one start of the service: the record in the store and
// the OpenRouter key in the vault, kept by a vault::CachedRecord (read once
// while it exists and the vault is unchanged, concurrent first reads share
// one load, an absent key is not remembered, a load begun before a store or
// removal never overwrites what it did). Changes to the record are read and
// written in one transaction, so another process's change in between is kept.
//
// Thread safe: operations run on the worker pool.
class AiAccount {
public:
    // REQUIRES: store, secrets and clock outlive the account.
    AiAccount(store::Store& store, vault::SecretRecords& secrets, const Clock& clock);

    // readAiSettings of the account's store.
    AiSettings read_settings();
    // getDesktopAiSettings: `apiKeyConfigured` holds only when the record says
    // so and a key is stored (asked only then). Whether a key is stored comes
    // from the vault index when it is current, so a start that has not opened
    // the vault yet answers at once; otherwise the vault is read.
    AiSettings status();
    // saveDesktopAiSettings. Throws Error with the refusals above; nothing is
    // stored, in the vault or the settings table, when one occurs.
    AiSettings save(const AiSettingsInput& input);
    // clearDesktopOpenRouterKey: turns the key flag off (and OpenRouter's AI
    // mode with it), then removes the vault record and the cached key; every
    // other setting stays. A failing database removes nothing; a failing vault
    // leaves the flag off and the record in the vault, and its error is raised.
    AiSettings clear_key();
    // resolveAiCallConfig. Throws Error(kAiNotEnabledMessage) when AI mode is
    // off or OpenRouter has no configured key, Error(kApiKeyMissingMessage)
    // when the flag is set but the vault holds no key.
    AiCallConfig resolve_call_config();

    // The key, through the cache; empty when the vault holds none.
    std::string read_key();

private:
    store::Store& store_;
    vault::CachedRecord key_;
    const Clock& clock_;
};

}  // namespace quorvane::ai
