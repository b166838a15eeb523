/*
 * Tests how the AI settings record is normalised, saved, read and cleared, and how the OpenRouter
 * key is kept apart from it: the database record carries a flag, while the key itself lives in the
 * vault. The fixture joins an AiAccount to a temporary store, a manual clock and an in-memory
 * vault whose counters show when it was asked. Some tests change the record or the vault behind
 * the account's back to play another process, and raise the vault's revision number when a cached
 * key must be noticed as stale.
 */
#include "core/ai/settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "core/store/settings.hpp"
#include "core/store/store.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"
#include "core/vault/vault_session.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::ai {
namespace {

// The vault's text records in memory, counting what the account asks of it.
class FakeSecrets final : public vault::SecretRecords {
public:
    // Returns the value as it was when the read began, even if a save replaces the record while
    // the gate holds this thread. With neither gate nor start signal set, it is a plain counted
    // lookup that gives nullopt for a missing key.
    std::optional<std::string> read_text(const std::string& key) override {
        ++reads;
        // The value is taken before the gate, as a vault read that finished
        // decrypting just before a save would hold it.
        std::optional<std::string> value;
        {
            // The lock covers the lookup alone. Held during the wait at the gate, it would block
            // write_text, and a test that saves before it opens the gate would hang.
            std::lock_guard lock(mutex);
            auto it = records.find(key);
            if (it != records.end()) value = it->second;
        }
        // The gate is copied before the start is signalled: the test drops
        // its own copy once the read has started.
        std::optional<std::shared_future<void>> gate = read_gate;
        // A promise can be fulfilled once, so it is dropped after the first signal and later reads
        // pass by.
        if (read_started) {
            read_started->set_value();
            read_started.reset();
        }
        if (gate) gate->wait();
        return value;
    }
    void write_text(const std::string& key, const std::string& text) override {
        ++writes;
        std::lock_guard lock(mutex);
        records[key] = text;
    }
    void remove_record(const std::string& key) override {
        ++removals;
        // Throws before the erase, so a failed removal leaves the record in place, though it is
        // still counted.
        if (removal_failure) throw Error(*removal_failure);
        std::lock_guard lock(mutex);
        records.erase(key);
    }
    // What a current vault index would say, once `indexed` is set.
    std::optional<bool> record_presence(const std::string& key) override {
        // Means "cannot tell", which is not the same as false. Once the index is on, a record with
        // empty text counts as absent.
        if (!indexed) return std::nullopt;
        std::lock_guard lock(mutex);
        auto it = records.find(key);
        return it != records.end() && !it->second.empty();
    }
    std::uint64_t revision() override { return revision_number; }

    bool indexed = false;
    // Writes and removals here do not raise it; a test does so by hand to say that the vault
    // changed elsewhere.
    std::atomic<std::uint64_t> revision_number = 0;
    std::mutex mutex;
    std::map<std::string, std::string> records;
    // Neither of these two is locked. Set both before the reading thread starts, and change the
    // gate again only after the start signal has arrived.
    std::optional<std::shared_future<void>> read_gate;
    std::optional<std::promise<void>> read_started;
    std::optional<std::string> removal_failure;
    // Atomic because a read may run on another thread while the test saves or looks at the counts.
    std::atomic<int> reads = 0;
    std::atomic<int> writes = 0;
    std::atomic<int> removals = 0;
};

class AiAccountTest : public ::testing::Test {
protected:
    std::optional<std::string> stored_record() { return store::read_setting(store.database(), store::kAiSettingsKey); }
    // Writes any text, valid JSON or not, straight into the row, past the account, as another
    // connection would. The key spelled out in the statement has to match store::kAiSettingsKey,
    // or the account would not see the row.
    void store_raw(const std::string& text) {
        store.database().execute(
            "insert into app_settings (key, value_json, updated_at) values ('ai-settings', ?, '') "
            "on conflict (key) do update set value_json = excluded.value_json",
            Json::array({text}));
    }
    // Gives an empty string when nothing was thrown, so a comparison with an expected message also
    // fails if the action went through. Exceptions other than Error pass on to the test framework.
    static std::string failure_of(const std::function<void()>& action) {
        try {
            action();
        } catch (const Error& error) {
            return error.what();
        }
        return "";
    }

    // The order counts: members are built from the top down and destroyed in reverse, so the
    // directory exists before the store opens its file, and the account goes before the store,
    // vault and clock it was given.
    quorvane::testing::TempDir temp;
    store::Store store{temp.path() / "vellicor.sqlite"};
    ManualClock clock{*parse_iso_time("2026-03-04T05:06:07.089Z")};
    FakeSecrets secrets;
    AiAccount account{store, secrets, clock};
};

TEST(AiSettingsRecord, StoredRecordsReadNormalised) {
    struct Case {
        const char* stored;
        const char* read;
    };
    // Types are taken strictly: the string "true" and the number 1 both read as false, and "Codex"
    // with a capital is not codex. A model is trimmed, and one that is blank or not a string
    // becomes the default of the provider chosen, so 7 under codex reads as gpt-5.5. A value that
    // is not an object gives all the defaults.
    const Case cases[] = {
        {R"({})",
         R"({"enabled":false,"provider":"openrouter","model":"anthropic/claude-sonnet-4.6","apiKeyConfigured":false})"},
        {R"({"enabled":true,"provider":"codex","model":"  o4  ","apiKeyConfigured":true})",
         R"({"enabled":true,"provider":"codex","model":"o4","apiKeyConfigured":true})"},
        {R"({"enabled":"true","provider":"Codex","model":"","apiKeyConfigured":1})",
         R"({"enabled":false,"provider":"openrouter","model":"anthropic/claude-sonnet-4.6","apiKeyConfigured":false})"},
        {R"({"enabled":true,"provider":"codex","model":7})",
         R"({"enabled":true,"provider":"codex","model":"gpt-5.5","apiKeyConfigured":false})"},
        {R"({"provider":"codex","model":"   "})",
         R"({"enabled":false,"provider":"codex","model":"gpt-5.5","apiKeyConfigured":false})"},
        {R"([true])",
         R"({"enabled":false,"provider":"openrouter","model":"anthropic/claude-sonnet-4.6","apiKeyConfigured":false})"},
        {R"("codex")",
         R"({"enabled":false,"provider":"openrouter","model":"anthropic/claude-sonnet-4.6","apiKeyConfigured":false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Compared as text, so the order of the fields is checked along with their values.
        EXPECT_EQ(to_compact_text(to_json(normalize_ai_settings(Json::parse(c.stored)))), c.read);
    }
}

TEST(AiSettingsRecord, AvailabilityNeedsEnabledAndCodexOrAKey) {
    EXPECT_FALSE(is_ai_available({false, "codex", "m", true}));
    EXPECT_TRUE(is_ai_available({true, "codex", "m", false}));
    EXPECT_TRUE(is_ai_available({true, "openrouter", "m", true}));
    EXPECT_FALSE(is_ai_available({true, "openrouter", "m", false}));
}

TEST(AiSettingsRecord, DefaultModelsComeFromTheSettingsTable) {
    EXPECT_EQ(default_model("openrouter"), "anthropic/claude-sonnet-4.6");
    EXPECT_EQ(default_model("codex"), "gpt-5.5");
    // An unknown provider name gets OpenRouter's default, in line with normalising, which reads
    // such a name as OpenRouter.
    EXPECT_EQ(default_model("anything"), "anthropic/claude-sonnet-4.6");
}

TEST(AiSettingsRecord, RefusedKeysAndModels) {
    // The last two hold a no-break space, written as its UTF-8 bytes, and a line separator, which
    // a check for ASCII blanks alone would let through.
    const char* bad_keys[] = {"sk-or v1", "sk\tor", "sk\nor", "sk\x01or", "sk\xc2\xa0or", "sk\u2028or"};
    for (const char* key : bad_keys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(api_key_refusal(key), std::optional<std::string>(kApiKeyShapeMessage));
    }
    // Both limits are inclusive: 1000 characters pass for a key and 1001 do not, as with 200 and
    // 201 for a model id below.
    EXPECT_EQ(api_key_refusal(std::string(1000, 'k')), std::nullopt);
    EXPECT_EQ(api_key_refusal(std::string(1001, 'k')), std::optional<std::string>(kApiKeyShapeMessage));
    EXPECT_EQ(api_key_refusal("sk-or-v1-0123abcd"), std::nullopt);

    const char* bad_models[] = {"gpt 5", "-c", "--config=x", "a\tb", "a\x7f", "a\nb", "a\u202eb"};
    for (const char* model : bad_models) {
        SCOPED_TRACE(model);
        EXPECT_EQ(model_id_refusal(model), std::optional<std::string>(kModelIdShapeMessage));
    }
    EXPECT_EQ(model_id_refusal(std::string(200, 'm')), std::nullopt);
    EXPECT_EQ(model_id_refusal(std::string(201, 'm')), std::optional<std::string>(kModelIdShapeMessage));
    EXPECT_EQ(model_id_refusal("anthropic/claude-sonnet-4.6:beta"), std::nullopt);
    // An empty id is no fault here, because a save turns a blank model into the provider's
    // default. For a call, check_model_id does refuse it.
    EXPECT_EQ(model_id_refusal(""), std::nullopt);
}

TEST_F(AiAccountTest, NoRecordReadsAsTheDefaultsWithoutAskingTheVault) {
    EXPECT_EQ(
        to_compact_text(to_json(account.status())),
        R"({"enabled":false,"provider":"openrouter","model":"anthropic/claude-sonnet-4.6","apiKeyConfigured":false})");
    EXPECT_EQ(secrets.reads, 0);
    // Text that is not JSON also reads as the defaults, without an error reaching the caller.
    store_raw("{not json");
    EXPECT_EQ(account.status(), AiSettings({false, "openrouter", "anthropic/claude-sonnet-4.6", false}));
}

TEST_F(AiAccountTest, CodexNeedsNoKeyAndABlankModelBecomesItsDefault) {
    // The input lists key, provider, model and enabled in that order; nullopt for the key means
    // that none was given.
    AiSettings saved = account.save({std::nullopt, "codex", "   ", true});
    EXPECT_EQ(saved, AiSettings({true, "codex", "gpt-5.5", false}));
    EXPECT_EQ(stored_record(), R"({"enabled":true,"provider":"codex","model":"gpt-5.5","apiKeyConfigured":false})");
    EXPECT_EQ(account.resolve_call_config().provider, "codex");
    EXPECT_FALSE(account.resolve_call_config().api_key.has_value());
    // Any provider other than "codex" is OpenRouter.
    EXPECT_EQ(account.save({std::nullopt, "Codex", std::nullopt, false}).provider, "openrouter");
}

TEST_F(AiAccountTest, EnablingOpenRouterWithoutAKeyIsRefusedAndWritesNothing) {
    // Puts a record in place that differs from the refused input, so a write by the refused save
    // would show in the comparison.
    account.save({std::nullopt, "codex", "o4", false});
    std::optional<std::string> before = stored_record();
    // A key made of blanks counts as no key, and the vault holds none to fall back on.
    EXPECT_EQ(failure_of([&] { account.save({"   ", "openrouter", std::nullopt, true}); }), kApiKeyRequiredMessage);
    EXPECT_EQ(stored_record(), before);
    EXPECT_EQ(secrets.writes, 0);
}

TEST_F(AiAccountTest, AKeyGivenInTheSameSaveIsStoredTrimmedFirst) {
    AiSettings saved = account.save({"  sk-or-v1-abc  ", "openrouter", " my/model ", true});
    EXPECT_EQ(saved, AiSettings({true, "openrouter", "my/model", true}));
    EXPECT_EQ(secrets.records.at(kOpenRouterKeyRecordKey), "sk-or-v1-abc");
    // The record must carry the flag alone: the key's text may not reach the database.
    EXPECT_EQ(stored_record()->find("sk-or"), std::string::npos);
    AiCallConfig config = account.resolve_call_config();
    EXPECT_EQ(config.api_key, std::optional<std::string>("sk-or-v1-abc"));
    EXPECT_EQ(config.model, "my/model");
}

TEST_F(AiAccountTest, ABlankKeyKeepsTheStoredKey) {
    account.save({"sk-or-v1-abc", "openrouter", std::nullopt, true});
    // An empty key in the input means "keep what is stored", not "remove it"; removal goes through
    // clear_key.
    AiSettings saved = account.save({"", "openrouter", "other/model", true});
    EXPECT_TRUE(saved.api_key_configured);
    EXPECT_EQ(secrets.records.at(kOpenRouterKeyRecordKey), "sk-or-v1-abc");
    EXPECT_EQ(secrets.writes, 1);
}

TEST_F(AiAccountTest, RefusedSavesChangeNothing) {
    account.save({"sk-or-v1-abc", "openrouter", std::nullopt, true});
    std::optional<std::string> before = stored_record();
    struct Case {
        AiSettingsInput input;
        const char* message;
    };
    // Two cases pair a good new key with a bad model. They show that the model is checked before
    // the key is stored; otherwise the count of writes would pass 1 and "sk-new" would replace the
    // saved key.
    const Case cases[] = {
        {{"sk-or v1", "openrouter", std::nullopt, true}, kApiKeyShapeMessage},
        {{std::string(1001, 'k'), "openrouter", std::nullopt, true}, kApiKeyShapeMessage},
        {{"sk-new", "openrouter", "-c", true}, kModelIdShapeMessage},
        {{"sk-new", "codex", "gpt 5", true}, kModelIdShapeMessage},
        {{std::nullopt, "codex", std::string(201, 'm'), true}, kModelIdShapeMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(failure_of([&] { account.save(c.input); }), c.message);
    }
    EXPECT_EQ(stored_record(), before);
    EXPECT_EQ(secrets.writes, 1);
    EXPECT_EQ(secrets.records.at(kOpenRouterKeyRecordKey), "sk-or-v1-abc");
}

TEST_F(AiAccountTest, AFlagWithoutAVaultRecordReadsAsNotConfigured) {
    store_raw(R"({"enabled":true,"provider":"openrouter","model":"m","apiKeyConfigured":true})");
    // The fake's index is off here, so the account cannot learn of the key from record_presence
    // and has to read the vault to find that it is missing.
    EXPECT_FALSE(account.status().api_key_configured);
    EXPECT_EQ(failure_of([&] { account.resolve_call_config(); }), kApiKeyMissingMessage);
    // An absent key is not remembered: a key that appears later is found.
    secrets.records[kOpenRouterKeyRecordKey] = "sk-late";
    EXPECT_TRUE(account.status().api_key_configured);
    EXPECT_EQ(account.resolve_call_config().api_key, std::optional<std::string>("sk-late"));
}

TEST_F(AiAccountTest, ResolveRefusesWhenOffOrWithoutAKeyFlag) {
    EXPECT_EQ(failure_of([&] { account.resolve_call_config(); }), kAiNotEnabledMessage);
    store_raw(R"({"enabled":true,"provider":"openrouter","apiKeyConfigured":false})");
    // The vault does hold a key, but the record's flag says no and the flag decides, so the
    // refusal is the "not enabled" one rather than the "key missing" one.
    secrets.records[kOpenRouterKeyRecordKey] = "sk-unflagged";
    EXPECT_EQ(failure_of([&] { account.resolve_call_config(); }), kAiNotEnabledMessage);
}

TEST_F(AiAccountTest, TheKeyIsReadFromTheVaultOnce) {
    account.save({"sk-or-v1-abc", "openrouter", std::nullopt, true});
    // A second account starts without a cached key. The one that made the save already holds it
    // and would show no read at all.
    AiAccount fresh{store, secrets, clock};
    int reads_before = secrets.reads;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fresh.resolve_call_config().api_key, std::optional<std::string>("sk-or-v1-abc"));
    EXPECT_EQ(secrets.reads - reads_before, 1);
}

TEST_F(AiAccountTest, ALoadBegunBeforeASaveNeverOverwritesTheSavedKey) {
    // The slow read picks up "sk-old" and stops at the gate, then the save stores "sk-new" and the
    // gate opens. The slow caller may still get the old key, but the account must not put it in
    // its cache over the new one.
    secrets.records[kOpenRouterKeyRecordKey] = "sk-old";
    store_raw(R"({"enabled":true,"provider":"openrouter","model":"m","apiKeyConfigured":true})");
    std::promise<void> gate;
    secrets.read_gate = gate.get_future().share();
    secrets.read_started.emplace();
    std::future<void> started = secrets.read_started->get_future();
    std::future<std::string> slow_read = std::async(std::launch::async, [&] { return account.read_key(); });
    started.wait();

    // From here on a read returns at once. With the gate still set, a read made by the save would
    // wait for this same thread to open it.
    secrets.read_gate.reset();
    account.save({"sk-new", "openrouter", std::nullopt, true});
    gate.set_value();
    EXPECT_EQ(slow_read.get(), "sk-old");
    int reads_before = secrets.reads;
    EXPECT_EQ(account.resolve_call_config().api_key, std::optional<std::string>("sk-new"));
    // The new key came from the cache the save had filled; a fresh read would also give "sk-new"
    // and hide a cache that was lost.
    EXPECT_EQ(secrets.reads, reads_before);
}

// OpenRouter cannot answer without its key, so removing it turns AI off
// (saved) instead of leaving an "Enabled" that every call refuses.
TEST_F(AiAccountTest, ClearingTheKeyTurnsOpenRouterOffAndKeepsEveryOtherSetting) {
    account.save({"sk-or-v1-abc", "openrouter", "my/model", true});
    // Stops the test here if AI was not on to begin with, since the checks for "off" below would
    // then prove nothing.
    ASSERT_TRUE(is_ai_available(account.status()));
    AiSettings cleared = account.clear_key();
    EXPECT_EQ(cleared, AiSettings({false, "openrouter", "my/model", false}));
    EXPECT_EQ(stored_record(),
              R"({"enabled":false,"provider":"openrouter","model":"my/model","apiKeyConfigured":false})");
    EXPECT_EQ(account.status(), cleared);
    EXPECT_EQ(secrets.records.count(kOpenRouterKeyRecordKey), 0u);
    EXPECT_FALSE(is_ai_available(account.status()));
    EXPECT_EQ(failure_of([&] { account.resolve_call_config(); }), kAiNotEnabledMessage);
    // The cached key went with the record.
    secrets.records[kOpenRouterKeyRecordKey] = "sk-elsewhere";
    EXPECT_EQ(account.read_key(), "sk-elsewhere");
}

// The record is written before the key goes, so neither failure leaves a
// record that says "enabled, key configured" while the vault holds no key.
TEST(AiAccountClear, AFailedClearNeverLeavesAConfiguredKeyThatIsGone) {
    // Each case gets a database of its own, because the triggers one case creates would refuse the
    // first save of the next. The members follow the same build order as in the fixture above.
    struct Start {
        quorvane::testing::TempDir temp;
        store::Store store{temp.path() / "vellicor.sqlite"};
        ManualClock clock{*parse_iso_time("2026-03-04T05:06:07.089Z")};
        FakeSecrets secrets;
        AiAccount account{store, secrets, clock};
    };
    struct Case {
        const char* name;
        std::function<void(Start&)> fail;
        const char* message;
        const char* record_after;
        bool enabled_after;
    };
    const Case cases[] = {
        {"the database refuses the write",
         [](Start& start) {
             // Inserts and updates are both refused, so the failure does not depend on which of
             // them the account uses. The triggers are added after the first save, which has to
             // succeed.
             for (const char* when : {"insert", "update"})
                 start.store.database().execute(std::string("create trigger refuse_") + when + " before " + when +
                                                " on app_settings begin select raise(abort, 'disk is full'); end");
         },
         "disk is full", R"({"enabled":true,"provider":"openrouter","model":"my/model","apiKeyConfigured":true})",
         true},
        {"the vault cannot save", [](Start& start) { start.secrets.removal_failure = "The vault could not be saved."; },
         "The vault could not be saved.",
         R"({"enabled":false,"provider":"openrouter","model":"my/model","apiKeyConfigured":false})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start start;
        start.account.save({"sk-or-v1-abc", "openrouter", "my/model", true});
        c.fail(start);
        std::string failure;
        try {
            start.account.clear_key();
        } catch (const Error& error) {
            failure = error.what();
        }
        // Looks for a part of the text, as a database error may say more than the trigger's own
        // message.
        EXPECT_THAT(failure, ::testing::HasSubstr(c.message));
        // If the database refuses, the record stays as saved and the key is not touched. If the
        // vault refuses, the record has already been written as off, and the removal throws before
        // it erases the key.
        EXPECT_EQ(store::read_setting(start.store.database(), store::kAiSettingsKey), c.record_after);
        // Whatever the record says holds for the vault: a key it calls
        // configured is still there to be used.
        EXPECT_EQ(start.secrets.records.count(kOpenRouterKeyRecordKey), 1u);
        EXPECT_EQ(is_ai_available(start.account.status()), c.enabled_after);
        if (c.enabled_after) {
            EXPECT_EQ(start.account.resolve_call_config().api_key, "sk-or-v1-abc");
        }
    }
}

TEST_F(AiAccountTest, ClearingTheOpenRouterKeyLeavesCodexOn) {
    account.save({"sk-or-v1-abc", "openrouter", std::nullopt, true});
    account.save({std::nullopt, "codex", std::nullopt, true});
    AiSettings cleared = account.clear_key();
    // Codex works without the key, so losing it is no reason to switch AI off, as it is under
    // OpenRouter.
    EXPECT_TRUE(cleared.enabled);
    EXPECT_EQ(cleared.provider, "codex");
    EXPECT_TRUE(is_ai_available(account.status()));
}

TEST_F(AiAccountTest, TheStatusAndSavesLearnWhetherAKeyIsStoredFromTheIndex) {
    // With the index on, record_presence answers whether a key exists, so neither the status nor a
    // save needs to read the key itself.
    secrets.indexed = true;
    secrets.records[kOpenRouterKeyRecordKey] = "sk-stored";
    store_raw(R"({"enabled":true,"provider":"openrouter","model":"m","apiKeyConfigured":true})");
    EXPECT_TRUE(account.status().api_key_configured);
    EXPECT_EQ(account.save({std::nullopt, "openrouter", "other/model", true}),
              AiSettings({true, "openrouter", "other/model", true}));
    // Another process removed the key: the record's flag alone is not enough.
    secrets.records.erase(kOpenRouterKeyRecordKey);
    EXPECT_FALSE(account.status().api_key_configured);
    // The record still says that a key is configured, from the save before. The refusal shows that
    // a save which brings no key goes by the index and not by that flag.
    EXPECT_EQ(failure_of([&] {
                  account.save({std::nullopt, "openrouter", std::nullopt, true});
              }),
              kApiKeyRequiredMessage);
    EXPECT_EQ(secrets.reads, 0);
}

TEST_F(AiAccountTest, AKeyReplacedByAnotherProcessIsReadAgain) {
    account.save({"sk-mine", "openrouter", std::nullopt, true});
    EXPECT_EQ(account.resolve_call_config().api_key, std::optional<std::string>("sk-mine"));
    {
        std::lock_guard lock(secrets.mutex);
        secrets.records[kOpenRouterKeyRecordKey] = "sk-theirs";
    }
    // The change above went past the account. The raised revision tells it that its cached
    // "sk-mine" may be stale; at an unchanged revision it would go on using the cache.
    ++secrets.revision_number;
    EXPECT_EQ(account.resolve_call_config().api_key, std::optional<std::string>("sk-theirs"));
    int reads = secrets.reads;
    EXPECT_EQ(account.resolve_call_config().api_key, std::optional<std::string>("sk-theirs"));
    // The key read again is cached under the new revision, so one change elsewhere costs one read
    // and not one per call.
    EXPECT_EQ(secrets.reads, reads);
}

// A clear reads and writes the record in one transaction, so a change another
// connection made after this process last read it is kept.
TEST_F(AiAccountTest, ClearingKeepsSettingsChangedElsewhere) {
    account.save({"sk-or-v1-abc", "openrouter", "my/model", true});
    store_raw(R"({"enabled":true,"provider":"openrouter","model":"their/model","apiKeyConfigured":true})");
    // "their/model" survives because the clear starts from the row as it now stands; starting from
    // the account's own last save would bring back "my/model".
    EXPECT_EQ(account.clear_key(), AiSettings({false, "openrouter", "their/model", false}));
    EXPECT_EQ(stored_record(),
              R"({"enabled":false,"provider":"openrouter","model":"their/model","apiKeyConfigured":false})");
}

}  // namespace
}  // namespace quorvane::ai
