/*
 * Tests how JSON records are read, written, merged and deleted as rows of the app_settings table.
 * The fixture gives each of its tests a fresh database file with the schema prepared and a clock
 * that moves when the test advances it, so updated_at can be compared to the millisecond. The
 * tests look at the stored text as well as at the parsed value, since the two part ways once a row
 * is missing or cannot be parsed. The last test does without the fixture and forks processes that
 * merge into one record at the same time.
 */
#include "core/store/settings.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "core/store/schema.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::store {
namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { prepare_schema(*database); }
    // Members are built in declaration order, so the directory exists before the database file is
    // opened in it, and on destruction the database handle is released first.
    testing::TempDir temp;
    std::shared_ptr<Database> database = Database::open(temp.path() / "vellicor.sqlite");
    ManualClock clock{*parse_iso_time("2026-03-04T05:06:07.089Z")};
};

TEST_F(SettingsTest, WritesUpsertsReadsAndDeletes) {
    EXPECT_EQ(read_setting(*database, kOnboardingKey), std::nullopt);
    EXPECT_EQ(read_setting_record(*database, kOnboardingKey), std::nullopt);

    // The second write hits the same key one second later. One row must remain, completedAt must
    // be gone because the value is replaced and not merged, and updated_at moves from 07.089 to
    // 08.089.
    write_setting(*database, kOnboardingKey, Json{{"version", 1}, {"completedAt", "x"}}, clock);
    clock.advance(Milliseconds(1000));
    write_setting(*database, kOnboardingKey, Json{{"version", 2}, {"introSkippedAt", "y"}}, clock);
    auto rows = database->select("select key, value_json, updated_at from app_settings");
    ASSERT_EQ(rows.size(), 1u);
    // Compared as text: version stands before introSkippedAt, so the members keep the order they
    // were given in.
    EXPECT_EQ(rows[0]["value_json"], R"({"version":2,"introSkippedAt":"y"})");
    EXPECT_EQ(rows[0]["updated_at"], "2026-03-04T05:06:08.089Z");
    EXPECT_EQ(read_setting(*database, kOnboardingKey), R"({"version":2,"introSkippedAt":"y"})");
    EXPECT_EQ(read_setting_record(*database, kOnboardingKey), (Json{{"version", 2}, {"introSkippedAt", "y"}}));

    delete_setting(*database, kOnboardingKey);
    EXPECT_EQ(read_setting(*database, kOnboardingKey), std::nullopt);
}

TEST_F(SettingsTest, MissingRecordsReadAsTheirDefaults) {
    // Nothing is stored, so these values come from the keys themselves. A key may have null as its
    // default, as the visit key below does, and then a JSON null comes back instead of an error.
    EXPECT_EQ(read_setting_record_or_defaults(*database, kAttentionThresholdsKey),
              (Json{{"elevatedAfterHours", 24}, {"overdueAfterHours", 72}}));
    EXPECT_EQ(read_setting_record_or_defaults(*database, kGithubSettingsKey),
              (Json{{"repositories", Json::array()}, {"tokenConfigured", false}}));
    EXPECT_EQ(read_setting_record_or_defaults(*database, kAiReviewKey),
              (Json{{"model", "gpt-5.5"}, {"effort", "high"}}));
    EXPECT_TRUE(read_setting_record_or_defaults(*database, kInsightsVisitKey).is_null());
}

TEST_F(SettingsTest, UnparsableTextReadsAsDefaultsOnlyForTheLenientKeys) {
    struct Case {
        std::string key;
        // True if broken text is treated like a missing record, false if reading it throws Error.
        bool lenient;
    };
    const Case cases[] = {
        {"attention_thresholds", true},
        {"ai-settings", true},
        {"ai-review", true},
        {"ai-turn-inference-last-failure", true},
        {"stronghold-unlock-secret", true},
        {"github-settings", false},
        {"onboarding", false},
        {"insights-visit", false},
        {"github-sync-last-success", false},
        {"github-sync-last-success:0f8fad5b-d9cb-469f-a165-70867728950e", false},
        {"not-a-known-key", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Plain SQL puts the broken text into the row, as write_setting takes a Json value.
        database->execute("insert into app_settings (key, value_json) values ($1, '{not json')", Json::array({c.key}));
        if (c.lenient) {
            EXPECT_EQ(read_setting_record(*database, c.key), std::nullopt);
            const SettingsKey* entry = find_settings_key(c.key);
            // Must stop the test on failure, because the next line dereferences the pointer.
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(read_setting_record_or_defaults(*database, c.key), entry->defaults);
        } else {
            EXPECT_THROW(read_setting_record(*database, c.key), Error);
            EXPECT_THROW(read_setting_record_or_defaults(*database, c.key), Error);
        }
    }
    // A scoped key needs the colon and something after it: abc is enough, an empty suffix is not,
    // and a longer word with the same beginning does not match.
    EXPECT_NE(find_settings_key("github-sync-last-success:abc"), nullptr);
    EXPECT_EQ(find_settings_key("github-sync-last-success:"), nullptr);
    EXPECT_EQ(find_settings_key("github-sync-last-successor"), nullptr);
}

TEST_F(SettingsTest, AnUpdateWritesWhatTheChangeMadeOfTheStoredRecord) {
    // Receives nullopt when nothing is stored and then counts from 0, so the first update gives 1
    // and the second, reading that 1, gives 2.
    auto count_up = [](const std::optional<Json>& stored) -> std::optional<Json> {
        int count = stored ? stored->at("count").get<int>() : 0;
        return Json{{"count", count + 1}};
    };
    EXPECT_EQ(update_setting_record(*database, kGithubRateLimitsKey, count_up, clock), (Json{{"count", 1}}));
    clock.advance(Milliseconds(1000));
    EXPECT_EQ(update_setting_record(*database, kGithubRateLimitsKey, count_up, clock), (Json{{"count", 2}}));
    auto rows = database->select("select value_json, updated_at from app_settings where key = 'github-rate-limits'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["value_json"], R"({"count":2})");
    EXPECT_EQ(rows[0]["updated_at"], "2026-03-04T05:06:08.089Z");

    // A change that gives nothing back, or fails, leaves the row as it was.
    EXPECT_EQ(
        update_setting_record(
            *database, kGithubRateLimitsKey, [](const std::optional<Json>&) { return std::optional<Json>(); }, clock),
        std::nullopt);
    EXPECT_THROW(update_setting_record(
                     *database, kGithubRateLimitsKey,
                     [](const std::optional<Json>&) -> std::optional<Json> { throw Error("refused"); }, clock),
                 Error);
    EXPECT_EQ(read_setting(*database, kGithubRateLimitsKey), R"({"count":2})");
    // An unparsable record reads as its key says: defaults for lenient keys.
    database->execute("update app_settings set value_json = '{not json' where key = 'github-rate-limits'");
    // The count starts over at 1 instead of going on to 3, and the broken text raises no error.
    EXPECT_EQ(update_setting_record(*database, kGithubRateLimitsKey, count_up, clock), (Json{{"count", 1}}));
}

// Processes that each merge into one record from what they read must never
// write back over another's change: every increment counts.
TEST(SettingRecordUpdates, AreAtomicAcrossProcesses) {
    testing::TempDir temp;
    const auto file = temp.path() / "vellicor.sqlite";
    // The handle lives for this statement alone. A SQLite connection must not be carried across a
    // fork, so none may be open here when the children are created.
    prepare_schema(*Database::open(file));
    ManualClock clock{*parse_iso_time("2026-03-04T05:06:07.089Z")};
    constexpr int kProcesses = 3;
    constexpr int kIncrements = 30;
    std::vector<pid_t> children;
    for (int process = 0; process < kProcesses; ++process) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The outcome travels in the exit code. Leaving through _exit skips the destructors
            // and test state copied from the parent, so a child does not remove the directory the
            // others still use.
            int code = 0;
            try {
                std::shared_ptr<Database> database = Database::open(file);
                for (int i = 0; i < kIncrements; ++i)
                    update_setting_record(
                        *database, kGithubRateLimitsKey,
                        [](const std::optional<Json>& stored) -> std::optional<Json> {
                            // If two processes both read 5 and both wrote 6, one increment would
                            // be lost and the total would end below 90.
                            return Json{{"count", stored ? stored->at("count").get<int>() + 1 : 1}};
                        },
                        clock);
            } catch (const std::exception& failure) {
                // stderr is unbuffered, so the message gets out although _exit flushes nothing.
                std::fprintf(stderr, "%s\n", failure.what());
                code = 1;
            }
            ::_exit(code);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        // The exit status means something only if the child was not ended by a signal, hence the
        // order of the two checks.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(read_setting_record(*Database::open(file), kGithubRateLimitsKey),
              (Json{{"count", kProcesses * kIncrements}}));
}

}  // namespace
}  // namespace quorvane::store
