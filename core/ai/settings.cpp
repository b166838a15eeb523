#include "core/ai/settings.hpp"

#include "core/ai/model_id.hpp"
#include "core/store/settings.hpp"
#include "core/store/store.hpp"
#include "core/util/error.hpp"
#include "core/util/text.hpp"

namespace quorvane::ai {

namespace {

std::string table_default_model(const char* key) {
    const store::SettingsKey* entry = store::find_settings_key(key);
    if (entry && entry->defaults.is_object()) {
        const Json* model = find_member(entry->defaults, "model");
        if (model && model->is_string()) return model->get<std::string>();
    }
    // The table always carries both; reaching this is a programming error.
    throw Error(std::string("The settings table has no default model under ") + key + ".");
}

// White space (ASCII and Unicode) or a control character anywhere.
bool has_blank_or_control(std::string_view text) {
    for (char32_t point : code_points(text)) {
        if (point < 0x20 || point == 0x7f || (point >= 0x80 && point < 0xa0)) return true;
        // A code point that is empty after trimming is one that trim counts as white space, which
        // keeps this check in line with the trimming done before it.
        if (trim(from_code_points(std::u32string(1, point))).empty()) return true;
        if (point == 0x2028 || point == 0x2029 || point == 0x200b || point == 0xfeff) return true;
    }
    return false;
}

}  // namespace

Json to_json(const AiSettings& settings) {
    Json record = Json::object();
    record["enabled"] = settings.enabled;
    record["provider"] = settings.provider;
    record["model"] = settings.model;
    record["apiKeyConfigured"] = settings.api_key_configured;
    return record;
}

// Both defaults are looked up on the first call, whichever provider is asked for, and kept for the
// life of the process. If a lookup throws, that static stays uninitialised and the next call tries
// again.
std::string default_model(std::string_view provider) {
    static const std::string openrouter = table_default_model(store::kAiSettingsKey);
    static const std::string codex = table_default_model(store::kAiReviewKey);
    return provider == kCodexProvider ? codex : openrouter;
}

std::string normalize_provider(const Json& value) {
    return value.is_string() && value.get<std::string>() == kCodexProvider ? kCodexProvider : kOpenRouterProvider;
}

std::string normalize_model(const Json& value, std::string_view provider) {
    if (value.is_string()) {
        std::string model = trim(value.get<std::string>());
        if (!model.empty()) return model;
    }
    return default_model(provider);
}

AiSettings normalize_ai_settings(const Json& record) {
    AiSettings settings;
    const Json none;
    auto member = [&](const char* name) -> const Json& {
        if (!record.is_object()) return none;
        const Json* found = find_member(record, name);
        return found ? *found : none;
    };
    settings.enabled = member("enabled").is_boolean() && member("enabled").get<bool>();
    settings.provider = normalize_provider(member("provider"));
    // The provider must be settled first, because a blank model falls back to that provider's
    // default.
    settings.model = normalize_model(member("model"), settings.provider);
    settings.api_key_configured = member("apiKeyConfigured").is_boolean() && member("apiKeyConfigured").get<bool>();
    return settings;
}

AiSettings read_ai_settings(store::StatementRunner& runner) {
    return normalize_ai_settings(store::read_setting_record_or_defaults(runner, store::kAiSettingsKey));
}

bool is_ai_available(const AiSettings& settings) {
    // The flag comes from the settings as given; the vault is not asked here.
    return settings.enabled && (settings.provider == kCodexProvider || settings.api_key_configured);
}

std::optional<std::string> api_key_refusal(std::string_view trimmed_key) {
    if (code_point_count(trimmed_key) > kApiKeyMaxCharacters || has_blank_or_control(trimmed_key))
        return std::string(kApiKeyShapeMessage);
    return std::nullopt;
}

std::optional<std::string> model_id_refusal(std::string_view trimmed_model) {
    // Blank reads as the provider's default; anything else must be a model id
    // a call would accept too.
    if (!trimmed_model.empty() && !is_model_id_word(trimmed_model)) return std::string(kModelIdShapeMessage);
    return std::nullopt;
}

AiAccount::AiAccount(store::Store& store, vault::SecretRecords& secrets, const Clock& clock)
    : store_(store),
      key_(secrets, kOpenRouterKeyRecordKey, [](std::string text) { return trim(text); }),
      clock_(clock) {}

AiSettings AiAccount::read_settings() {
    return read_ai_settings(store_.database());
}

std::string AiAccount::read_key() {
    return key_.read();
}

AiSettings AiAccount::status() {
    AiSettings settings = read_settings();
    settings.api_key_configured = settings.api_key_configured && key_.present();
    return settings;
}

AiSettings AiAccount::save(const AiSettingsInput& input) {
    std::string key = input.api_key ? trim(*input.api_key) : std::string();
    std::string model = input.model ? trim(*input.model) : std::string();
    // Refusals come before anything is stored, so a refused save changes
    // neither the vault nor the settings table.
    if (!key.empty()) {
        if (auto refusal = api_key_refusal(key)) throw Error(*refusal);
    }
    if (auto refusal = model_id_refusal(model)) throw Error(*refusal);

    const bool key_given = !key.empty();
    if (key_given) key_.store(key);
    const std::string provider = normalize_provider(Json(input.provider));
    // Whether a key is stored matters only when none was given and the record
    // says so. It is learnt outside the record's transaction, so that opening
    // the vault (when its index cannot tell) never holds the database's write
    // lock; should another process turn the flag on in between, the
    // transaction is given up and run again once it is known.
    std::optional<bool> key_stored;
    if (!key_given && read_settings().api_key_configured) key_stored = key_.present();
    for (;;) {
        std::optional<AiSettings> stored;
        store::update_setting_record(
            store_.database(), store::kAiSettingsKey,
            [&](const std::optional<Json>& record) -> std::optional<Json> {
                AiSettings current = normalize_ai_settings(record.value_or(Json::object()));
                bool key_configured = key_given;
                if (!key_given && current.api_key_configured) {
                    if (!key_stored) return std::nullopt;
                    key_configured = *key_stored;
                }
                if (input.enabled && provider == kOpenRouterProvider && !key_configured)
                    throw Error(kApiKeyRequiredMessage);
                stored = AiSettings{input.enabled, provider, normalize_model(Json(model), provider), key_configured};
                return to_json(*stored);
            },
            clock_);
        if (stored) return *stored;
        key_stored = key_.present();
    }
}

AiSettings AiAccount::clear_key() {
    AiSettings cleared;
    // The record goes first: should the vault then fail, the record says no
    // key is configured, rather than "enabled, key configured" with no key.
    // Read and written in one transaction: another process's change to the
    // other settings in between is kept.
    store::update_setting_record(
        store_.database(), store::kAiSettingsKey,
        [&](const std::optional<Json>& record) -> std::optional<Json> {
            cleared = normalize_ai_settings(record.value_or(Json::object()));
            cleared.api_key_configured = false;
            // OpenRouter without a key cannot answer: left on, every call
            // would fail while the card still read "Enabled".
            if (cleared.provider == kOpenRouterProvider) cleared.enabled = false;
            return to_json(cleared);
        },
        clock_);
    key_.remove();
    return cleared;
}

AiCallConfig AiAccount::resolve_call_config() {
    AiSettings settings = read_settings();
    if (!settings.enabled) throw Error(kAiNotEnabledMessage);
    // Codex returns before the key checks, so neither a missing flag nor an empty vault blocks it.
    if (settings.provider == kCodexProvider) return {settings.provider, settings.model, std::nullopt};
    if (!settings.api_key_configured) throw Error(kAiNotEnabledMessage);
    std::string key = read_key();
    if (key.empty()) throw Error(kApiKeyMissingMessage);
    return {settings.provider, settings.model, std::move(key)};
}

}  // namespace quorvane::ai
