/*
 * Keeps the AI settings record in the store and the OpenRouter key in the vault in step, and
 * resolves both into what one model call needs. Records are read leniently through the normalize
 * functions, while a save refuses bad input with an Error. AiAccount keeps the key in a cache
 * under mutex_, where a generation counter tells a vault load whether a save or removal overtook
 * it. The record's key flag only claims that a key exists, so status, save and resolve_call_config
 * also ask read_key before relying on it.
 */
#include "core/ai/settings.hpp"

#include "core/store/settings.hpp"
#include "core/store/store.hpp"
#include "core/util/error.hpp"
#include "core/util/text.hpp"
#include "core/vault/vault_session.hpp"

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
    // An empty model passes, since save turns it into the provider's default.
    if (code_point_count(trimmed_model) > kModelIdMaxCharacters || has_blank_or_control(trimmed_model) ||
        (!trimmed_model.empty() && trimmed_model.front() == '-'))
        return std::string(kModelIdShapeMessage);
    return std::nullopt;
}

AiAccount::AiAccount(store::Store& store, vault::SecretRecords& secrets, const Clock& clock)
    : store_(store), secrets_(secrets), clock_(clock) {}

AiSettings AiAccount::read_settings() {
    return read_ai_settings(store_.database());
}

// The caller that finds neither a cached key nor a load under way becomes the loader; the others
// wait on its shared future. The vault is read outside the lock.
std::string AiAccount::read_key() {
    std::promise<std::string> promise;
    std::shared_future<std::string> pending;
    unsigned long generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (cached_key_) return *cached_key_;
        if (pending_read_) {
            pending = *pending_read_;
        } else {
            pending_read_ = promise.get_future().share();
            generation = key_generation_;
        }
    }
    // Waiting happens after the lock is released. The loader needs the same mutex to publish its
    // result, so waiting while holding it would deadlock. A failed load rethrows its exception
    // here.
    if (pending.valid()) return pending.get();

    std::string key;
    try {
        key = trim(secrets_.read_text(kOpenRouterKeyRecordKey).value_or(""));
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            // Clearing the failed load lets the next caller try the vault again. After a
            // generation change pending_read_ may belong to a newer load and must be left alone.
            if (key_generation_ == generation) pending_read_.reset();
        }
        promise.set_exception(std::current_exception());
        throw;
    }
    {
        std::lock_guard lock(mutex_);
        // A save or removal since the load began has the newer word; the
        // value read here must not replace it.
        if (key_generation_ == generation) {
            if (!key.empty()) cached_key_ = key;
            pending_read_.reset();
        }
    }
    // Waiters get the loaded value even when a newer key has taken over the cache; only the cache
    // is protected by the generation. Every path of the loader must fulfil the promise, or its
    // waiters would get a broken-promise error.
    promise.set_value(key);
    return key;
}

// The vault is written first, so a failed write leaves the cache as it was. If a load began at
// generation 3, the increment to 4 makes it discard its result.
void AiAccount::store_key(const std::string& key) {
    secrets_.write_text(kOpenRouterKeyRecordKey, key);
    std::lock_guard lock(mutex_);
    ++key_generation_;
    cached_key_ = key;
    pending_read_.reset();
}

void AiAccount::forget_key() {
    std::lock_guard lock(mutex_);
    ++key_generation_;
    cached_key_.reset();
    pending_read_.reset();
}

AiSettings AiAccount::status() {
    AiSettings settings = read_settings();
    settings.api_key_configured = settings.api_key_configured && !read_key().empty();
    return settings;
}

// A blank key means "keep the present one"; removing a key is the work of clear_key. A blank model
// means the provider's default.
AiSettings AiAccount::save(const AiSettingsInput& input) {
    std::string key = input.api_key ? trim(*input.api_key) : std::string();
    std::string model = input.model ? trim(*input.model) : std::string();
    // Refusals come before anything is stored, so a refused save changes
    // neither the vault nor the settings table.
    if (!key.empty()) {
        if (auto refusal = api_key_refusal(key)) throw Error(*refusal);
    }
    if (auto refusal = model_id_refusal(model)) throw Error(*refusal);

    AiSettings current = read_settings();
    bool key_configured = false;
    if (!key.empty()) {
        store_key(key);
        key_configured = true;
    } else {
        key_configured = current.api_key_configured && !read_key().empty();
    }
    std::string provider = normalize_provider(Json(input.provider));
    // This refusal cannot follow a stored key, because storing one sets key_configured. Codex can
    // be enabled without a key.
    if (input.enabled && provider == kOpenRouterProvider && !key_configured) throw Error(kApiKeyRequiredMessage);

    AiSettings stored{input.enabled, provider, normalize_model(Json(model), provider), key_configured};
    store::write_setting(store_.database(), store::kAiSettingsKey, to_json(stored), clock_);
    return stored;
}

AiSettings AiAccount::clear_key() {
    AiSettings current = read_settings();
    secrets_.remove_record(kOpenRouterKeyRecordKey);
    forget_key();
    current.api_key_configured = false;
    store::write_setting(store_.database(), store::kAiSettingsKey, to_json(current), clock_);
    return current;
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
