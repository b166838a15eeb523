/*
 * Tests that the index beside a vault file lists the keys of its non-empty records, and that
 * current_record_keys answers from the files with no password at hand. The first two tests drive
 * the engine directly: they change records, save, and then compare what the index on disk says.
 * The fixture tests go through the service's operation table instead, and tell an index answer
 * from a vault open by putting a wrong password in the password file. The last test covers the
 * exclusive file creation helper. Each test works below its own temporary directory.
 */
#include "core/vault/vault_index.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "core/ai/settings.hpp"
#include "core/service/operations.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"
#include "core/vault/key_derivation.hpp"
#include "core/vault/secure_file.hpp"
#include "core/vault/unlock_password.hpp"
#include "core/vault/vault_session.hpp"
#include "tests/core/vault/vault_test_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::vault {
namespace {

namespace fs = std::filesystem;
using testing::file_mode;
using testing::file_text;

constexpr int kTestWorkFactor = 10;

// One vault goes through all stages in turn: a named record, no record left, an index that belongs
// to other vault bytes, and damaged or absent files.
TEST(VaultIndex, NamesTheNonEmptyRecordsOfTheFileAsItIsNow) {
    quorvane::testing::TempDir root;
    const fs::path snapshot = root.path() / "data" / kVaultFileName;
    Vault vault(root.path() / "local" / kSaltFileName, kTestWorkFactor);
    vault.initialize(snapshot, LockedBytes::copy_of("pw"));
    vault.create_client(snapshot, "quorvane");
    vault.save_store_record(snapshot, "quorvane", "github-token", secret_bytes_of("ghp_secret"));
    // A record with an empty value is saved too, yet the expected keys below hold github-token
    // alone.
    vault.save_store_record(snapshot, "quorvane", "empty", SecretBytes{});
    vault.save(snapshot);
    EXPECT_EQ(current_record_keys(snapshot), (RecordKeys{{"quorvane", {"github-token"}}}));
    // Only the owner may read the index, though it carries key names and no values.
    EXPECT_EQ(file_mode(index_file_of(snapshot)), 0600u);
    EXPECT_EQ(file_text(index_file_of(snapshot)).find("ghp_secret"), std::string::npos);

    vault.remove_store_record(snapshot, "quorvane", "github-token");
    vault.save(snapshot);
    // The client stays in the index with an empty set once its last record is gone. That differs
    // from nullopt, which means that the index tells nothing.
    EXPECT_EQ(current_record_keys(snapshot), (RecordKeys{{"quorvane", {}}}));

    // An index that describes another file is never used: a vault saved
    // without its index (a crash between the writes, an older version).
    std::vector<uint8_t> newer = testing::file_bytes(snapshot);
    vault.save_store_record(snapshot, "quorvane", "github-token", secret_bytes_of("ghp_again"));
    vault.save(snapshot);
    const std::string current_index = file_text(index_file_of(snapshot));
    // Despite its name, newer holds the bytes from before the last save. They go back under the
    // index which that save wrote, so the index names github-token while the vault has no such
    // record. The answer must be nullopt, not the wrong set.
    testing::write_bytes(snapshot, newer);
    EXPECT_EQ(current_record_keys(snapshot), std::nullopt);
    // Missing or damaged indexes and vaults tell nothing either.
    const std::function<void()> breakages[] = {
        [&] { fs::remove(index_file_of(snapshot)); },
        [&] { testing::write_text(index_file_of(snapshot), "{\"format\":1,"); },
        [&] { testing::write_text(index_file_of(snapshot), R"({"format":2,"vault":"00","clients":{}})"); },
        [&] { fs::remove(snapshot); },
    };
    // The round before left the pair broken, so each round puts an index back and saves to get a
    // matching pair. The ASSERT proves that the pair matched, so the nullopt after it comes from
    // this breakage alone.
    for (const auto& breakage : breakages) {
        testing::write_text(index_file_of(snapshot), current_index);
        vault.save(snapshot);
        ASSERT_TRUE(current_record_keys(snapshot));
        breakage();
        EXPECT_EQ(current_record_keys(snapshot), std::nullopt);
    }
}

// Nothing in the loop saves, so an index that appears there can only come from initialize.
TEST(VaultIndex, OpeningAVaultWithoutACurrentIndexWritesOne) {
    quorvane::testing::TempDir root;
    const fs::path snapshot = root.path() / "data" / kVaultFileName;
    {
        Vault vault(root.path() / "local" / kSaltFileName, kTestWorkFactor);
        vault.initialize(snapshot, LockedBytes::copy_of("pw"));
        vault.create_client(snapshot, "quorvane");
        vault.save_store_record(snapshot, "quorvane", "openrouter-api-key", secret_bytes_of("sk"));
        vault.save(snapshot);
    }
    // The empty string leaves an empty index file, while nullptr stands for no file at all. The
    // list type is spelled out because it cannot be deduced from string literals mixed with
    // nullptr.
    for (const char* index_text : std::initializer_list<const char*>{"", "not an index", nullptr}) {
        SCOPED_TRACE(index_text ? index_text : "no index");
        if (index_text)
            testing::write_text(index_file_of(snapshot), index_text);
        else
            fs::remove(index_file_of(snapshot));
        Vault next(root.path() / "local" / kSaltFileName, kTestWorkFactor);
        next.initialize(snapshot, LockedBytes::copy_of("pw"));
        EXPECT_EQ(current_record_keys(snapshot), (RecordKeys{{"quorvane", {"openrouter-api-key"}}}));
    }
    // A current index is left as it is.
    auto written = fs::last_write_time(index_file_of(snapshot));
    const std::string text = file_text(index_file_of(snapshot));
    Vault again(root.path() / "local" / kSaltFileName, kTestWorkFactor);
    again.initialize(snapshot, LockedBytes::copy_of("pw"));
    EXPECT_EQ(file_text(index_file_of(snapshot)), text);
    // Equal text would not rule out a rewrite with the same content, but an unchanged write time
    // does.
    EXPECT_EQ(fs::last_write_time(index_file_of(snapshot)), written);
}

// The service over files below one root; its saves use a small work factor.
class VaultIndexServiceTest : public ::testing::Test {
protected:
    // Each call builds a new context over the same paths and clock, so it acts as a restart of the
    // program. What the new context knows it must take from the files.
    std::unique_ptr<service::ServiceContext> start() {
        service::ServiceOptions options;
        options.vault_work_factor = kTestWorkFactor;
        return std::make_unique<service::ServiceContext>(paths, clock, std::make_shared<ManualSleeper>(*clock),
                                                         options);
    }
    // The operation table is built anew for each call. What must last between calls, such as a
    // failed open, is held by the context.
    Json call(service::ServiceContext& context, const std::string& name, const Json& arguments = Json::object()) {
        return service::make_operation_table(context).call(name, arguments);
    }
    // The two flags a start that never opens the vault reports: its unlock
    // password is replaced for the call, so any open would fail.
    std::pair<Json, Json> flags_without_opening() {
        const fs::path password_file = paths.local_data_dir / kUnlockPasswordFileName;
        const std::string password = file_text(password_file);
        // The wrong password must be in place before the new context starts. A context the caller
        // already runs is separate and may have the vault open.
        testing::write_text(password_file, "not-the-password");
        auto context = start();
        Json ai = call(*context, "getDesktopAiSettings")["apiKeyConfigured"];
        Json github = call(*context, "getDesktopGithubSettingsStatus")["tokenConfigured"];
        testing::write_text(password_file, password);
        // The AI key flag comes first and the GitHub token flag second; callers compare by
        // position.
        return {ai, github};
    }
    // An empty result means that no Error was thrown. Exceptions of other types pass through and
    // fail the test.
    static std::string failure_of(const std::function<void()>& action) {
        try {
            action();
        } catch (const Error& error) {
            return error.what();
        }
        return "";
    }

    // The order of these members matters: paths is built from root and snapshot from paths, and
    // members are initialized in the order they are declared.
    quorvane::testing::TempDir root;
    platform::AppPaths paths = platform::AppPaths::under_root(root.path());
    fs::path snapshot = paths.data_dir / kVaultFileName;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(*parse_iso_time("2026-03-10T12:00:00.000Z"));
};

TEST_F(VaultIndexServiceTest, StatusIsKnownWithoutOpeningTheVault) {
    {
        auto context = start();
        call(*context, "saveDesktopGithubSettings", {{"repositories", "octo/alpha"}, {"token", "ghp_secret"}});
        call(*context, "saveDesktopAiSettings", {{"provider", "openrouter"}, {"enabled", true}, {"apiKey", "sk-or"}});
    }
    const fs::path password_file = paths.local_data_dir / kUnlockPasswordFileName;
    // The first context saved both secrets with the real password and is gone by now. The next one
    // finds a password that does not fit, so whatever it reports correctly was learned without
    // opening.
    testing::write_text(password_file, "not-the-password");
    auto context = start();
    // The results keep their shapes; the flags come from the index.
    EXPECT_EQ(call(*context, "getDesktopAiSettings"),
              Json::parse(R"({"enabled":true,"provider":"openrouter","model":"anthropic/claude-sonnet-4.6",)"
                          R"("apiKeyConfigured":true})"));
    EXPECT_EQ(call(*context, "getDesktopGithubSettingsStatus"),
              Json::parse(R"({"repositories":["octo/alpha"],"tokenConfigured":true,"storage":"stronghold"})"));
    // Saving other settings needs no open either.
    EXPECT_EQ(call(*context, "saveDesktopAiSettings",
                   {{"provider", "openrouter"}, {"enabled", true}, {"model", "other/model"}})["apiKeyConfigured"],
              true);
    // Nothing had opened the vault: the first use of a secret does, and fails.
    const std::string opened = failure_of([&] { context->ai_account().read_key(); });
    EXPECT_THAT(opened, ::testing::HasSubstr("could not be opened"));
    // A failed open is kept, and from then on the status reports it too.
    EXPECT_EQ(failure_of([&] { call(*context, "getDesktopAiSettings"); }), opened);
}

TEST_F(VaultIndexServiceTest, TheIndexFollowsEverySaveAndClear) {
    auto context = start();
    // The flags are the state after the step, with all earlier steps counted in. The third step,
    // for example, clears the key but expects the token of the first step to be still there.
    struct Step {
        const char* operation;
        Json arguments;
        bool key_configured;
        bool token_configured;
    };
    const Step steps[] = {
        {"saveDesktopGithubSettings", {{"repositories", "octo/alpha"}, {"token", "ghp_secret"}}, false, true},
        {"saveDesktopAiSettings", {{"provider", "openrouter"}, {"enabled", true}, {"apiKey", "sk-or"}}, true, true},
        {"clearDesktopOpenRouterKey", Json::object(), false, true},
        {"saveDesktopAiSettings", {{"provider", "openrouter"}, {"enabled", true}, {"apiKey", "sk-or-2"}}, true, true},
        {"clearDesktopGithubToken", Json::object(), true, false},
    };
    // One context runs all the steps. After each of them a second start that cannot open the vault
    // must report the same flags as the running one.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.operation);
        call(*context, step.operation, step.arguments);
        EXPECT_EQ(flags_without_opening(), std::make_pair(Json(step.key_configured), Json(step.token_configured)));
        // The running start agrees.
        EXPECT_EQ(call(*context, "getDesktopAiSettings")["apiKeyConfigured"], step.key_configured);
        EXPECT_EQ(call(*context, "getDesktopGithubSettingsStatus")["tokenConfigured"], step.token_configured);
    }
    // The last key, sk-or-2, is still stored here. Searching for sk-or finds it as well as the
    // first key, because both begin that way.
    EXPECT_EQ(file_text(index_file_of(snapshot)).find("sk-or"), std::string::npos);
}

TEST_F(VaultIndexServiceTest, WithoutAnIndexTheStatusOpensTheVaultWhichWritesIt) {
    {
        auto context = start();
        call(*context, "saveDesktopAiSettings", {{"provider", "openrouter"}, {"enabled", true}, {"apiKey", "sk-or"}});
    }
    // An install from before the index: the status opens the vault.
    fs::remove(index_file_of(snapshot));
    {
        auto context = start();
        EXPECT_EQ(call(*context, "getDesktopAiSettings")["apiKeyConfigured"], true);
    }
    EXPECT_EQ(current_record_keys(snapshot), (RecordKeys{{"quorvane", {"openrouter-api-key"}}}));
    // The repeated question is now answered with a wrong password in place, so the open above must
    // have left a usable index.
    EXPECT_EQ(flags_without_opening().first, true);

    // Without an index, a vault that cannot be opened fails the status as
    // it always did.
    fs::remove(index_file_of(snapshot));
    testing::write_text(paths.local_data_dir / kUnlockPasswordFileName, "not-the-password");
    auto context = start();
    // With neither an index nor a fitting password the flag cannot be known, so the call has to
    // fail instead of reporting false.
    EXPECT_THAT(failure_of([&] { call(*context, "getDesktopAiSettings"); }),
                ::testing::HasSubstr("could not be opened"));
}

// A second creation is reported by false, not by an exception, and its bytes are dropped. A caller
// can thus tell whether the file holds its own content or that of someone who came first.
TEST(SecureFile, OnlyTheFirstExclusiveCreationWrites) {
    quorvane::testing::TempDir root;
    const fs::path target = root.path() / "salt";
    EXPECT_TRUE(create_file_exclusively(target, testing::bytes_of("first")));
    EXPECT_FALSE(create_file_exclusively(target, testing::bytes_of("second")));
    EXPECT_EQ(file_text(target), "first");
    EXPECT_EQ(file_mode(target), 0600u);
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quorvane::vault
