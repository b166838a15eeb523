/*
 * Keeps the application's settings as JSON text rows in app_settings and applies a per-key rule
 * when such a row is missing or does not parse. A static table of known keys supplies that rule
 * and the fallback record. Reads go from the raw text through the parser, and the table is
 * consulted only once the text is missing or has failed to parse. Changes that depend on the
 * stored record go through update_setting_record, which runs the same read and write functions on
 * the transaction's connection.
 */
#include "core/store/settings.hpp"

#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace quorvane::store {
namespace {

std::vector<SettingsKey> make_settings_keys() {
    using enum UnparsableRecord;
    // The sync key appears twice, told apart only by the suffix flag: once for the bare key and
    // once for its scoped forms. Json() is null and marks a key with no record to fall back on.
    return {
        {kGithubSettingsKey, false, Raises, Json{{"repositories", Json::array()}, {"tokenConfigured", false}}},
        {kOnboardingKey, false, Raises, Json{{"version", 1}}},
        {kAttentionThresholdsKey, false, ReadsAsDefaults, Json{{"elevatedAfterHours", 24}, {"overdueAfterHours", 72}}},
        {kInsightsVisitKey, false, Raises, Json()},
        {kSyncLastSuccessKey, false, Raises, Json()},
        {kSyncLastSuccessKey, true, Raises, Json()},
        {kAiSettingsKey, false, ReadsAsDefaults,
         Json{{"enabled", false},
              {"provider", "openrouter"},
              {"model", "anthropic/claude-sonnet-4.6"},
              {"apiKeyConfigured", false}}},
        {kAiTurnInferenceLastFailureKey, false, ReadsAsDefaults, Json()},
        {kAiReviewKey, false, ReadsAsDefaults, Json{{"model", "gpt-5.5"}, {"effort", "high"}}},
        {kStrongholdUnlockSecretKey, false, ReadsAsDefaults, Json()},
        {kGithubRateLimitsKey, false, ReadsAsDefaults, Json()},
        {kDesktopPreferencesKey, false, ReadsAsDefaults,
         Json{{"boardFilterQuery", ""},
              {"runInBackground", true},
              {"notifyWhenMyMove", true},
              {"previews",
               {{"pullRequestDetail", false},
                {"codeReviewDetail", false},
                {"automaticCodeReview", false},
                {"boardChat", false}}},
              {"handedOver", false}}},
        {kAutomaticReviewFailuresKey, false, ReadsAsDefaults, Json::object()},
        {kNotificationBaselineKey, false, ReadsAsDefaults, Json()},
    };
}

}  // namespace

const std::vector<SettingsKey>& settings_keys() {
    // Built on the first call and never changed afterwards, so the pointers find_settings_key
    // hands out stay valid.
    static const std::vector<SettingsKey> keys = make_settings_keys();
    return keys;
}

const SettingsKey* find_settings_key(std::string_view key) {
    for (const auto& entry : settings_keys()) {
        if (!entry.has_scope_suffix && key == entry.key) return &entry;
        // The size test also keeps the index below in range. The sync key has 24 characters, so a
        // key needs at least 26: the colon at index 24 and one character of scope. A bare trailing
        // colon matches no entry.
        if (entry.has_scope_suffix && key.size() > entry.key.size() + 1 &&
            key.substr(0, entry.key.size()) == entry.key && key[entry.key.size()] == ':')
            return &entry;
    }
    return nullptr;
}

std::optional<std::string> read_setting(StatementRunner& runner, std::string_view key) {
    auto rows = runner.select("select value_json from app_settings where key = $1", Json::array({key}));
    if (rows.empty()) return std::nullopt;
    const Json& value = rows.front().at("value_json");
    // The column is declared text, but SQLite would keep a number written by
    // another tool as a number; read it back as its JSON text.
    if (value.is_string()) return value.get<std::string>();
    return to_compact_text(value);
}

void write_setting(StatementRunner& runner, std::string_view key, const Json& record, const Clock& clock) {
    runner.execute(
        "insert into app_settings (key, value_json, updated_at) values ($1, $2, $3) "
        "on conflict(key) do update set value_json = excluded.value_json, updated_at = excluded.updated_at",
        Json::array({key, to_compact_text(record), format_iso_time(clock.now())}));
}

void delete_setting(StatementRunner& runner, std::string_view key) {
    runner.execute("delete from app_settings where key = $1", Json::array({key}));
}

std::optional<Json> read_setting_record(StatementRunner& runner, std::string_view key) {
    auto text = read_setting(runner, key);
    if (!text) return std::nullopt;
    try {
        return parse_json_strict(*text);
    } catch (const Error&) {
        // Unknown keys get nullptr here and therefore raise, like the strict ones.
        const SettingsKey* entry = find_settings_key(key);
        if (entry != nullptr && entry->unparsable == UnparsableRecord::ReadsAsDefaults) return std::nullopt;
        throw;
    }
}

Json read_setting_record_or_defaults(StatementRunner& runner, std::string_view key) {
    // A stored JSON null is a record too and is returned as null, not replaced by the defaults.
    if (auto record = read_setting_record(runner, key)) return *record;
    const SettingsKey* entry = find_settings_key(key);
    return entry != nullptr ? entry->defaults : Json();
}

std::optional<Json> update_setting_record(Database& database, std::string_view key, const SettingRecordChange& change,
                                          const Clock& clock) {
    std::optional<Json> written;
    database.transaction([&](Connection& connection) {
        // Reads through the transaction's connection, so the record handed to the change cannot be
        // altered by another writer before the upsert.
        written = change(read_setting_record(connection, key));
        if (written) write_setting(connection, key, *written, clock);
    });
    return written;
}

}  // namespace quorvane::store
