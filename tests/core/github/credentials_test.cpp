/*
 * Exercises GithubAccount, which keeps GitHub settings as a JSON record in the SQLite store and
 * the token as a separate record in the secret vault. The fixture joins an account to a store in a
 * temporary directory, a manual clock and an in-memory vault, and the tests check both sides after
 * what they do to the account. Call counters on the fake vault show when the account answers from
 * its cache or from the index instead of reading the secret. Another process is played by changing
 * the store or the fake's records directly, and a second account on the same store and vault
 * stands for one that has nothing cached.
 */
#include "core/github/credentials.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <thread>
#include <utility>

#include "core/store/settings.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::github {
namespace {

// The vault's text records in memory, counting what the account asks of it.
class FakeSecrets final : public vault::SecretRecords {
public:
    std::optional<std::string> read_text(const std::string& key) override {
        // Counted before the gate, so a test that sees a nonzero count knows a reader has already
        // entered and is held there or about to be.
        ++reads;
        if (read_gate) read_gate->wait();
        if (failure) throw Error(*failure);
        // The value is copied out before the after_read hook runs. If the hook erases or replaces
        // the record, the caller still gets the text from before that change.
        std::optional<std::string> value;
        if (auto it = records.find(key); it != records.end()) value = it->second;
        // What another process does right after this read.
        if (auto then = std::exchange(after_read, nullptr)) then();
        return value;
    }
    void write_text(const std::string& key, const std::string& text) override {
        ++writes;
        // A failed call is counted but changes no record, because the throw comes before the
        // assignment. remove_record follows the same order.
        if (failure) throw Error(*failure);
        records[key] = text;
    }
    void remove_record(const std::string& key) override {
        ++removals;
        if (failure) throw Error(*failure);
        records.erase(key);
    }
    // What a current vault index would say, once `indexed` is set.
    std::optional<bool> record_presence(const std::string& key) override {
        // No value means the index cannot tell, which leaves the account to find out by reading
        // the record. An empty text counts as absent.
        if (!indexed) return std::nullopt;
        auto it = records.find(key);
        return it != records.end() && !it->second.empty();
    }
    std::uint64_t revision() override { return revision_number; }
    // Index and revision queries are not counted, so a total of zero still allows those.
    int calls() const { return reads + writes + removals; }

    bool indexed = false;
    // The fake's own writes and removals never advance this. A test raises it by hand to signal a
    // change made by another process.
    std::uint64_t revision_number = 0;

    std::map<std::string, std::string> records;
    std::optional<std::string> failure;
    // A shared future lets several readers wait on the same gate. While unset, reads go straight
    // through.
    std::optional<std::shared_future<void>> read_gate;
    // Fires for one read only: read_text swaps it out before calling it, so later reads run
    // undisturbed.
    std::function<void()> after_read;
    // Atomic because the concurrency test polls it from the main thread while a worker raises it.
    std::atomic<int> reads = 0;
    int writes = 0;
    int removals = 0;
};

class GithubAccountTest : public ::testing::Test {
protected:
    GithubAccountTest() {
        account.set_settings_changed_listener([this] { ++settings_changes; });
    }
    std::optional<std::string> stored_record() {
        // The raw text is returned, so tests compare the exact stored JSON, including the order of
        // its keys.
        return store::read_setting(store.database(), store::kGithubSettingsKey);
    }
    // Goes past the account, so its change listener does not run and settings_changes stays as it
    // was.
    void store_record(const char* text) {
        store::write_setting(store.database(), store::kGithubSettingsKey, Json::parse(text), clock);
    }
    // Every write of a settings record fails from now on, as on a full disk.
    void refuse_settings_writes() {
        // An insert and an update each need a trigger of their own, so the write is refused
        // whether or not the record already exists. Reads still work, which lets a test look at
        // the record afterwards.
        for (const char* when : {"insert", "update"})
            store.database().execute(std::string("create trigger refuse_") + when + " before " + when +
                                     " on app_settings begin select raise(abort, 'database or disk is full'); end");
    }
    std::string failure_of(const std::function<void()>& action) {
        // An empty result means that nothing was thrown, so a comparison with an expected message
        // then fails. Exceptions of other types escape and fail the test by themselves.
        try {
            action();
        } catch (const Error& error) {
            return error.what();
        }
        return "";
    }

    // Members are destroyed in reverse order, so the account goes before the vault, clock and
    // store it was built on, and the store goes before the temporary directory holding its file.
    quorvane::testing::TempDir temp;
    store::Store store{temp.path() / "vellicor.sqlite"};
    ManualClock clock{*parse_iso_time("2026-03-04T05:06:07.089Z")};
    FakeSecrets secrets;
    GithubAccount account{store, secrets, clock};
    int settings_changes = 0;
};

TEST_F(GithubAccountTest, SaveStoresTheRecordAndTheTokenApart) {
    // Of the five comma-separated entries, "noslash" has no slash and "octo/a/b" has two, so both
    // are dropped; the others are trimmed and the duplicate stays. The blank login becomes absent,
    // and the address loses its outer spaces, its capitals in the host and its final slash.
    accounts::GithubSettingsStatus status = account.save({"octo/alpha,noslash,octo/a/b,  octo/beta  ,octo/alpha",
                                                          "  ghp_secret  ", "  ", " https://GHE.x.com/api/v3/ "});
    EXPECT_EQ(to_compact_text(to_json(status)),
              R"({"repositories":["octo/alpha","octo/beta","octo/alpha"],"apiBaseUrl":"https://ghe.x.com/api/v3",)"
              R"("tokenConfigured":true,"storage":"stronghold"})");
    // The stored record names the field tokenStorage where the status says storage, and the token
    // itself appears in neither.
    EXPECT_EQ(stored_record(),
              R"({"repositories":["octo/alpha","octo/beta","octo/alpha"],"apiBaseUrl":"https://ghe.x.com/api/v3",)"
              R"("tokenConfigured":true,"tokenStorage":"stronghold"})");
    EXPECT_EQ(secrets.records, (std::map<std::string, std::string>{{"github-token", "ghp_secret"}}));
    EXPECT_EQ(settings_changes, 1);
    // The stored token is cached: the lookup does not read the vault.
    auto credentials = account.credentials();
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->token, "ghp_secret");
    EXPECT_EQ(secrets.reads, 0);
}

TEST_F(GithubAccountTest, ValidationFailuresStoreNothingAndLeaveTheVaultAlone) {
    struct Case {
        GithubSettingsInput input;
        const char* message;
    };
    // Each row breaks one rule. Repositories made only of spaces count as none, and a blank token
    // is treated like a missing one, which fails here because the vault holds no token to keep.
    const Case cases[] = {
        {{"   ", "ghp", std::nullopt, std::nullopt}, "At least one GitHub repository is required."},
        {{"a/b", "ghp", std::nullopt, "https://ghe.x.com/api/v3?x=1"},
         "GitHub API base URL must be an HTTPS URL without credentials, query, or fragment."},
        {{"a/b", "   ", std::nullopt, std::nullopt}, "A GitHub token is required."},
        {{"a/b", std::nullopt, std::nullopt, std::nullopt}, "A GitHub token is required."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(failure_of([&] { account.save(c.input); }), c.message);
    }
    EXPECT_EQ(stored_record(), std::nullopt);
    // Reads are left out of the sum, since a save without a token may have to ask the vault
    // whether one is kept.
    EXPECT_EQ(secrets.writes + secrets.removals, 0);
    EXPECT_EQ(settings_changes, 0);
}

TEST_F(GithubAccountTest, SavingWithoutATokenKeepsTheStoredOne) {
    secrets.records["github-token"] = "ghp_kept";
    store::write_setting(store.database(), store::kGithubSettingsKey,
                         Json::parse(R"({"repositories":["a/b"],"tokenConfigured":true,"tokenStorage":"stronghold"})"),
                         clock);
    accounts::GithubSettingsStatus status = account.save({"c/d", std::nullopt, "me", std::nullopt});
    EXPECT_TRUE(status.token_configured);
    EXPECT_EQ(status.viewer_login, "me");
    EXPECT_EQ(secrets.records["github-token"], "ghp_kept");
    EXPECT_EQ(secrets.writes, 0);

    // A record that claims a token the vault does not hold is not enough.
    secrets.records.clear();
    // A new account has no token cached from the save above, so it must ask the vault, and the
    // empty vault outweighs the tokenConfigured flag still in the record.
    GithubAccount fresh(store, secrets, clock);
    EXPECT_EQ(failure_of([&] {
                  fresh.save({"c/d", std::nullopt, std::nullopt, std::nullopt});
              }),
              "A GitHub token is required.");
}

TEST_F(GithubAccountTest, TheStoredTokenNeverFollowsTheSettingsToAnotherHost) {
    // No address is given, so the token belongs to the default host. Both cases below then move to
    // a different one.
    account.save({"a/b", "ghp_public", std::nullopt, std::nullopt});
    const std::string sentence = "Enter the token again to use it with another GitHub host.";
    struct Case {
        const char* name;
        std::optional<std::string> address;
    } cases[] = {
        {"to an enterprise host", "https://ghe.evil.example/api/v3"},
        {"to another enterprise host", "https://code-ghe.example/api/v3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_of([&] { account.save({"a/b", std::nullopt, std::nullopt, c.address}); }), sentence);
    }
    // Read from the store and not from the account, to show that the refused saves wrote nothing.
    EXPECT_EQ(accounts::read_github_settings(store.database()).api_base_url, std::nullopt);
    EXPECT_EQ(secrets.records["github-token"], "ghp_public");

    // A new token given with the new host is fine, and from then on that
    // host keeps it; going back needs the token again.
    auto status = account.save({"a/b", " ghp_enterprise ", std::nullopt, "https://ghe.corp.example/api/v3"});
    EXPECT_EQ(status.api_base_url, "https://ghe.corp.example/api/v3");
    EXPECT_EQ(secrets.records["github-token"], "ghp_enterprise");
    // Repositories and login may change freely without a token as long as the host stays the same.
    EXPECT_NO_THROW(account.save({"c/d", std::nullopt, "me", "https://ghe.corp.example/api/v3"}));
    // Leaving the address out is itself a change of host here, from the enterprise one back to the
    // default.
    EXPECT_EQ(failure_of([&] { account.save({"c/d", std::nullopt, "me", std::nullopt}); }), sentence);
}

TEST_F(GithubAccountTest, ClearingRemovesOnlyTheTokenAndKeepsTheSettings) {
    // A record under another key, to show that clearing removes by key and does not empty the
    // vault.
    secrets.records["openrouter-api-key"] = "sk-or";
    account.save({"a/b", "ghp_secret", "me", "https://ghe.x.com/api/v3"});
    accounts::GithubSettingsStatus cleared = account.clear_token();
    EXPECT_EQ(to_compact_text(to_json(cleared)),
              R"({"repositories":["a/b"],"viewerLogin":"me","apiBaseUrl":"https://ghe.x.com/api/v3",)"
              R"("tokenConfigured":false,"storage":"stronghold"})");
    // Clearing drops tokenStorage from the record, although the status still reports the storage
    // kind.
    EXPECT_EQ(stored_record(), R"({"repositories":["a/b"],"viewerLogin":"me","apiBaseUrl":"https://ghe.x.com/api/v3",)"
                               R"("tokenConfigured":false})");
    EXPECT_EQ(secrets.records, (std::map<std::string, std::string>{{"openrouter-api-key", "sk-or"}}));
    EXPECT_EQ(settings_changes, 2);
    EXPECT_FALSE(account.status().token_configured);
    // With repositories saved but no token, the lookup throws. It returns no value only when no
    // repositories are configured.
    EXPECT_EQ(failure_of([&] { account.credentials(); }),
              "The GitHub settings are saved, but the GitHub token is missing from the secret vault; please "
              "re-enter the GitHub token in Settings.");
}

TEST_F(GithubAccountTest, ThePresentTokenIsReadOnceAndAnAbsentOneEachTime) {
    store::write_setting(store.database(), store::kGithubSettingsKey,
                         Json::parse(R"({"repositories":["a/b"],"tokenConfigured":true,"tokenStorage":"stronghold"})"),
                         clock);
    // The record claims a token but the vault has none, so the status says false. Absence is not
    // cached, and the second call reads again.
    EXPECT_FALSE(account.status().token_configured);
    EXPECT_FALSE(account.status().token_configured);
    EXPECT_EQ(secrets.reads, 2);
    secrets.records["github-token"] = "ghp_late";
    EXPECT_TRUE(account.status().token_configured);
    EXPECT_EQ(account.credentials()->token, "ghp_late");
    EXPECT_EQ(account.read_token(), "ghp_late");
    // Two reads found nothing and the third found the late token. The credentials and read_token
    // calls after it were served from the cache, so the count stays at 3.
    EXPECT_EQ(secrets.reads, 3);
}

TEST_F(GithubAccountTest, ConcurrentReadsShareOnePendingVaultRead) {
    secrets.records["github-token"] = "ghp_shared";
    std::promise<void> gate;
    secrets.read_gate = gate.get_future().share();
    auto first = std::async(std::launch::async, [&] { return account.read_token(); });
    while (secrets.reads == 0) std::this_thread::yield();
    // Started only once the first read is inside the vault. Whether this call joins the pending
    // read or arrives after it has finished and finds the token cached, the count stays at 1.
    auto second = std::async(std::launch::async, [&] { return account.read_token(); });
    // The gate must open before either get below, or both would wait forever on the held read.
    gate.set_value();
    EXPECT_EQ(first.get(), "ghp_shared");
    EXPECT_EQ(second.get(), "ghp_shared");
    EXPECT_EQ(secrets.reads, 1);
}

TEST_F(GithubAccountTest, CredentialsNeedRepositoriesAndVaultFailuresPassThrough) {
    EXPECT_EQ(account.credentials(), std::nullopt);
    EXPECT_EQ(secrets.calls(), 0);
    account.save({"a/b", "ghp", std::nullopt, std::nullopt});
    secrets.failure = "The secret vault could not be opened.";
    EXPECT_EQ(failure_of([&] { account.clear_token(); }), "The secret vault could not be opened.");
    // The record was written first: it no longer claims a token, so the
    // failed removal leaves nothing that reads as configured.
    EXPECT_EQ(stored_record(), R"({"repositories":["a/b"],"tokenConfigured":false})");
    // The vault still fails at this point, yet the status answers without throwing, since the
    // record no longer claims a token.
    EXPECT_FALSE(account.status().token_configured);
    // A fresh account has no cached token, so read_token has to reach the failing vault, whose
    // message arrives unchanged.
    GithubAccount fresh(store, secrets, clock);
    EXPECT_EQ(failure_of([&] { fresh.read_token(); }), "The secret vault could not be opened.");
}

TEST_F(GithubAccountTest, AClearThatCannotWriteTheRecordKeepsTheToken) {
    account.save({"a/b", "ghp_secret", std::nullopt, std::nullopt});
    const std::optional<std::string> before = stored_record();
    refuse_settings_writes();
    EXPECT_THAT(failure_of([&] { account.clear_token(); }), ::testing::HasSubstr("database or disk is full"));
    EXPECT_EQ(stored_record(), before);
    // The record is written before the vault is touched, so a refused write stops the clear while
    // the token is still there and both sides still agree.
    EXPECT_EQ(secrets.records, (std::map<std::string, std::string>{{"github-token", "ghp_secret"}}));
    EXPECT_TRUE(account.status().token_configured);
    EXPECT_EQ(account.credentials()->token, "ghp_secret");
}

TEST_F(GithubAccountTest, ASaveWithoutATokenIsRecheckedAgainstWhatAnotherProcessSavedMeanwhile) {
    const char* enterprise_record =
        R"({"repositories":["e/f"],"apiBaseUrl":"https://ghe.corp.example/api/v3","tokenConfigured":true,)"
        R"("tokenStorage":"stronghold"})";
    const char* cleared_record = R"({"repositories":["e/f"],"tokenConfigured":false})";
    struct Case {
        const char* name;
        const char* their_record;
        std::optional<std::string> their_token;
        const char* message;
    };
    const Case cases[] = {
        {"their save sent the settings and a token of its own to another host", enterprise_record, "ghp_enterprise",
         "Enter the token again to use it with another GitHub host."},
        {"they cleared the token", cleared_record, std::nullopt, "A GitHub token is required."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from the same record and token, because the hook of the previous
        // one replaced both.
        store_record(R"({"repositories":["a/b"],"tokenConfigured":true,"tokenStorage":"stronghold"})");
        secrets.records = {{"github-token", "ghp_public"}};
        // Nothing cached: this save learns from the vault that a token is
        // kept, and the other process saves right after that read.
        GithubAccount saving(store, secrets, clock);
        // Runs inside the save below, between its vault read and its write. The save has by then
        // seen a token, so only a second check against the new state can refuse it.
        secrets.after_read = [&] {
            store_record(c.their_record);
            secrets.records.erase("github-token");
            if (c.their_token) secrets.records["github-token"] = *c.their_token;
            ++secrets.revision_number;
        };
        EXPECT_EQ(failure_of([&] { saving.save({"c/d", std::nullopt, std::nullopt, std::nullopt}); }), c.message);
        // The other process's record survives whole: the refused save did not put its own "c/d"
        // over it.
        EXPECT_EQ(stored_record(), c.their_record);
        EXPECT_EQ(secrets.records.count("github-token"), c.their_token ? 1u : 0u);
    }
}

TEST_F(GithubAccountTest, ViewerLoginComesFromSettingsProfileOrDefault) {
    EXPECT_EQ(account.viewer_login(), "viewer");
    // With no login in the settings, the one in the local profile row is used, and "viewer" serves
    // when neither exists. A login saved in the settings takes precedence over both.
    store.database().execute("insert into local_profile (id, github_login) values ($1, $2)",
                             Json::array({"local", "profile-login"}));
    EXPECT_EQ(account.viewer_login(), "profile-login");
    account.save({"a/b", "ghp", "settings-login", std::nullopt});
    EXPECT_EQ(account.viewer_login(), "settings-login");

    int lookups = 0;
    AuthenticatedLoginLookup lookup = [&](const GithubCredentials& credentials) {
        ++lookups;
        EXPECT_EQ(credentials.token, "ghp");
        return std::string("from-github");
    };
    // The two credentials differ only in the login. The lookup is called just for the one without
    // it, so the count goes from 0 to 1.
    GithubCredentials with_login{{{"a/b"}, "settings-login", std::nullopt, true, "stronghold"}, "ghp"};
    GithubCredentials without_login{{{"a/b"}, std::nullopt, std::nullopt, true, "stronghold"}, "ghp"};
    EXPECT_EQ(GithubAccount::viewer_login_from_github(with_login, lookup), "settings-login");
    EXPECT_EQ(lookups, 0);
    EXPECT_EQ(GithubAccount::viewer_login_from_github(without_login, lookup), "from-github");
    EXPECT_EQ(lookups, 1);
}

TEST_F(GithubAccountTest, TheStatusAndSavesLearnWhetherATokenIsStoredFromTheIndex) {
    secrets.indexed = true;
    secrets.records["github-token"] = "ghp_stored";
    store::write_setting(store.database(), store::kGithubSettingsKey,
                         Json::parse(R"({"repositories":["a/b"],"tokenConfigured":true,"tokenStorage":"stronghold"})"),
                         clock);
    EXPECT_TRUE(account.status().token_configured);
    EXPECT_TRUE(account.save({"c/d", std::nullopt, std::nullopt, std::nullopt}).token_configured);
    // Another process removed the token.
    secrets.records.clear();
    // The removal shows without a new revision number, because presence is asked of the index
    // again and not remembered.
    EXPECT_FALSE(account.status().token_configured);
    EXPECT_EQ(failure_of([&] {
                  account.save({"c/d", std::nullopt, std::nullopt, std::nullopt});
              }),
              "A GitHub token is required.");
    // Status calls and saves without a token need only to know that a token exists, so with a
    // current index the secret is never read.
    EXPECT_EQ(secrets.reads, 0);
}

TEST_F(GithubAccountTest, ATokenReplacedByAnotherProcessIsReadAgain) {
    account.save({"a/b", "ghp_mine", std::nullopt, std::nullopt});
    EXPECT_EQ(account.credentials()->token, "ghp_mine");
    secrets.records["github-token"] = "ghp_theirs";
    // The changed revision is what tells the account that the token it cached during the save is
    // out of date.
    ++secrets.revision_number;
    EXPECT_EQ(account.credentials()->token, "ghp_theirs");
}

TEST_F(GithubAccountTest, ClearingKeepsSettingsChangedElsewhere) {
    account.save({"a/b", "ghp_secret", std::nullopt, std::nullopt});
    store::write_setting(store.database(), store::kGithubSettingsKey,
                         Json::parse(R"({"repositories":["c/d"],"tokenConfigured":true,"tokenStorage":"stronghold"})"),
                         clock);
    // The clear starts from the record now in the store, not from the settings this account saved,
    // so "c/d" stays and "a/b" does not come back.
    EXPECT_EQ(account.clear_token().repositories, std::vector<std::string>{"c/d"});
    EXPECT_EQ(stored_record(), R"({"repositories":["c/d"],"tokenConfigured":false})");
}

}  // namespace
}  // namespace quorvane::github
