#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/database.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::store {

// Settings keys: one JSON record per key in app_settings.
inline constexpr const char* kGithubSettingsKey = "github-settings";
inline constexpr const char* kOnboardingKey = "onboarding";
inline constexpr const char* kAttentionThresholdsKey = "attention_thresholds";
inline constexpr const char* kInsightsVisitKey = "insights-visit";
// Alone: the latest success without a search query; followed by ":" and a
// scope UUID: the latest success of one sync fingerprint.
inline constexpr const char* kSyncLastSuccessKey = "github-sync-last-success";
inline constexpr const char* kAiSettingsKey = "ai-settings";
// The GitHub quota left as the latest sync's answers reported it, per
// resource ("rest", "graphql"), for a later process's status report.
inline constexpr const char* kGithubRateLimitsKey = "github-rate-limits";
inline constexpr const char* kAiTurnInferenceLastFailureKey = "ai-turn-inference-last-failure";
inline constexpr const char* kAiReviewKey = "ai-review";
// What the window and the background cycle share: the board filter, whether
// closing the window keeps the app running, the preview switches, and
// whether the page's own earlier copies of them were taken over.
inline constexpr const char* kDesktopPreferencesKey = "desktop-preferences";
// Pull requests whose automatic code review failed, with the update it
// failed on, so the background cycle skips them until they change.
inline constexpr const char* kAutomaticReviewFailuresKey = "automatic-review-failures";
// The pull requests that were the user's move at the end of the latest
// notifying cycle, with the filter and settings they were read under, so a
// restart never tells of the same move twice.
inline constexpr const char* kNotificationBaselineKey = "notification-baseline";
// Legacy: the vault's unlock password as earlier versions stored it.
inline constexpr const char* kStrongholdUnlockSecretKey = "stronghold-unlock-secret";

// What a reader does with a stored text that is not valid JSON.
enum class UnparsableRecord { ReadsAsDefaults, Raises };

struct SettingsKey {
    std::string key;
    // True for "github-sync-last-success:<scope UUID>": the entry covers
    // every key that starts with `key` + ":".
    bool has_scope_suffix = false;
    UnparsableRecord unparsable = UnparsableRecord::Raises;
    // The record a missing row reads as; null when there is no record to
    // fall back on (no visit yet, no success yet, no failure, nothing to
    // migrate). Feature readers normalise a stored record further.
    Json defaults;
};

// Every settings key the system uses, in the order of the settings table.
const std::vector<SettingsKey>& settings_keys();
// The entry for a key (including scoped sync keys), or nullptr.
const SettingsKey* find_settings_key(std::string_view key);

// The stored value_json text, or nothing when the key has no row.
// Throws Error on a database failure.
std::optional<std::string> read_setting(StatementRunner& runner, std::string_view key);

// Serialises the record compactly (member order kept) and upserts it with
// updated_at set to the clock's current time.
void write_setting(StatementRunner& runner, std::string_view key, const Json& record, const Clock& clock);

void delete_setting(StatementRunner& runner, std::string_view key);

// Reads and parses a record by its key's rule: nothing when the key has no
// row, or when the text is not valid JSON and the key reads unparsable text as
// its defaults; the parsed record otherwise. Throws Error with the parse
// error for the other keys (and for keys not in the table).
std::optional<Json> read_setting_record(StatementRunner& runner, std::string_view key);

// As read_setting_record, but a missing (or leniently unparsable) record
// reads as the key's defaults (null when the key has none).
Json read_setting_record_or_defaults(StatementRunner& runner, std::string_view key);

// Changes one record atomically across connections and processes: reads it
// as read_setting_record does, hands it to `change` and upserts the record
// `change` returns (updated_at from the clock), all inside one write
// transaction ("begin immediate"); when `change` returns nothing the row is
// left as it was. A record merged from memory would otherwise lose what
// another process wrote between the read and the write. An exception from
// `change` (or a read error) rolls back and propagates: nothing is written.
// Returns the record written, if any.
// REQUIRES: `change` issues no statements of its own on `database` (they
// would wait for this transaction's write lock) and is quick, since every
// other writer of the database waits for it.
using SettingRecordChange = std::function<std::optional<Json>(const std::optional<Json>& stored)>;
std::optional<Json> update_setting_record(Database& database, std::string_view key, const SettingRecordChange& change,
                                          const Clock& clock);

}  // namespace quorvane::store
