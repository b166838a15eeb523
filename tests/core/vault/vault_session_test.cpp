/*
 * Tests how a vault session creates, opens and migrates its files. Each Start builds a new engine
 * and session over the same root, so a test models a restart by letting one Start end, or by
 * building another, and reading through the new one. FakeLegacyRecord supplies the old password
 * record and counts how often it is read and removed. Some tests also drive the engine directly,
 * to prepare a vault or to check what the session left on disk.
 */
#include "core/vault/vault_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include "core/util/error.hpp"
#include "core/vault/key_derivation.hpp"
#include "core/vault/unlock_password.hpp"
#include "tests/core/vault/vault_test_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::vault {
namespace {

namespace fs = std::filesystem;
using testing::directory_snapshot;
using testing::file_bytes;
using testing::file_mode;
using testing::file_text;

constexpr int kTestWorkFactor = 10;

// The settings record "stronghold-unlock-secret", in memory.
struct FakeLegacyRecord {
    // No value means that the settings hold no such record, which is the case for a new
    // installation.
    std::optional<std::string> stored;
    int reads = 0;
    int removals = 0;
    // Both callbacks capture this, so the record must stay in place and outlive the session that
    // was given them.
    LegacyPasswordRecord access() {
        return {[this] {
                    ++reads;
                    return stored;
                },
                [this] {
                    ++removals;
                    stored.reset();
                }};
    }
};

// One start of the program: a fresh engine and session over the same files.
struct Start {
    // The salt goes under "local", where the password file is also found, and the vault file under
    // "data". Neither directory is created here, so a first start has to make them itself.
    Start(const fs::path& root, FakeLegacyRecord& legacy)
        : vault(root / "local" / kSaltFileName, kTestWorkFactor),
          session(vault, root / "local", root / "data", legacy.access()) {}
    // Members are initialised in declaration order, so vault must stay above session, whose
    // constructor is handed it.
    Vault vault;
    VaultSession session;
};

// Returns the message of a thrown Error, or an empty text when the action succeeds, so an expected
// failure that does not happen fails the comparison. Other exception types pass through and fail
// the test.
std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    }
    return "";
}

TEST(VaultSession, FirstStartCreatesThePrivateFilesAndTheClient) {
    quorvane::testing::TempDir root;
    FakeLegacyRecord legacy;
    {
        Start start(root.path(), legacy);
        start.session.open();
        EXPECT_FALSE(start.session.read_text("github-token"));
    }
    const fs::path password_file = root.path() / "local" / kUnlockPasswordFileName;
    // regex_match has to cover the whole text, so a trailing newline in the password file would
    // fail here as well.
    EXPECT_TRUE(std::regex_match(file_text(password_file), std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(file_mode(password_file), 0600u);
    EXPECT_EQ(file_bytes(root.path() / "local" / kSaltFileName).size(), 32u);
    EXPECT_EQ(file_mode(root.path() / "data" / kVaultFileName), 0600u);
    EXPECT_EQ(legacy.removals, 0);

    // The vault file already holds the client: the next start only reads.
    Vault engine(root.path() / "local" / kSaltFileName, kTestWorkFactor);
    // The 64 characters are the password as they stand. Decoding them from hex first would derive
    // a different key.
    engine.initialize(root.path() / "data" / kVaultFileName, LockedBytes::copy_of(file_text(password_file)));
    EXPECT_NO_THROW(engine.load_client(root.path() / "data" / kVaultFileName, kVaultClientName));
}

TEST(VaultSession, TextRecordsSurviveARestartAndRemovalKeepsOtherRecords) {
    quorvane::testing::TempDir root;
    FakeLegacyRecord legacy;
    {
        Start start(root.path(), legacy);
        start.session.write_text("github-token", "ghp_first");
        start.session.write_text("openrouter-api-key", "sk-or-key");
        // The same key is written twice, and the next start must see only the later value. The
        // test calls no save, so the session itself has to bring these writes to disk.
        start.session.write_text("github-token", "ghp_second");
    }
    {
        Start start(root.path(), legacy);
        EXPECT_EQ(start.session.read_text("github-token"), "ghp_second");
        start.session.remove_record("github-token");
        // Removing a key that was never stored must pass without an error.
        start.session.remove_record("never-stored");
    }
    Start start(root.path(), legacy);
    EXPECT_FALSE(start.session.read_text("github-token"));
    EXPECT_EQ(start.session.read_text("openrouter-api-key"), "sk-or-key");
}

TEST(VaultSession, LegacyPasswordIsHandedOverOnceThenDeleted) {
    quorvane::testing::TempDir root;
    const fs::path password_file = root.path() / "local" / kUnlockPasswordFileName;
    // An earlier version's vault, encrypted with the password it kept in
    // the database.
    {
        Vault earlier(root.path() / "local" / kSaltFileName, kTestWorkFactor);
        earlier.initialize(root.path() / "data" / kVaultFileName, LockedBytes::copy_of("legacy-pass"));
        earlier.create_client(root.path() / "data" / kVaultFileName, kVaultClientName);
        earlier.save_store_record(root.path() / "data" / kVaultFileName, kVaultClientName, "github-token",
                                  secret_bytes_of("ghp_old"));
        earlier.save(root.path() / "data" / kVaultFileName);
    }
    // Only the stored text is given here; both counters keep their initial 0.
    FakeLegacyRecord legacy{R"({"value":"legacy-pass"})"};
    {
        Start start(root.path(), legacy);
        // The vault was encrypted with "legacy-pass", so getting the old token back shows that the
        // record's value was used. The second read must reuse the opened session, which is why one
        // read of the record is expected below.
        EXPECT_EQ(start.session.read_text("github-token"), "ghp_old");
        EXPECT_EQ(start.session.read_text("github-token"), "ghp_old");
    }
    // The file holds the bare password, neither the JSON around it nor a newly generated one.
    EXPECT_EQ(file_text(password_file), "legacy-pass");
    EXPECT_EQ(legacy.reads, 1);
    EXPECT_EQ(legacy.removals, 1);
    EXPECT_FALSE(legacy.stored);
    // The second start needs the file alone.
    Start again(root.path(), legacy);
    EXPECT_EQ(again.session.read_text("github-token"), "ghp_old");

    // A record beside an existing password file is still deleted, unused.
    FakeLegacyRecord stale{R"({"value":"something-else"})"};
    Start third(root.path(), stale);
    EXPECT_EQ(third.session.read_text("github-token"), "ghp_old");
    EXPECT_EQ(stale.removals, 1);
    EXPECT_EQ(file_text(password_file), "legacy-pass");
}

// Spaces are kept, since a trimmed password would derive another key. An empty text counts as no
// password, and a value of the wrong type, an array or broken JSON gives no value instead of an
// exception.
TEST(VaultSession, OnlyARecordWithATextValueCarriesALegacyPassword) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"value":"pw"})", "pw"},       {R"({"value":" pw "})", " pw "},     {R"({"value":""})", std::nullopt},
        {R"({"value":42})", std::nullopt}, {R"({"other":"pw"})", std::nullopt}, {R"(["pw"])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& [record, expected] : cases) {
        SCOPED_TRACE(record);
        EXPECT_EQ(legacy_password_from_record(record), expected);
    }
}

TEST(VaultSession, AFailedOpenIsKeptForTheRunAndTheLegacyRecordStays) {
    quorvane::testing::TempDir root;
    // A file where the local data directory should be: the password
    // command fails.
    testing::write_text(root.path() / "local", "in the way");
    FakeLegacyRecord legacy{R"({"value":"legacy-pass"})"};
    Start start(root.path(), legacy);
    std::string first = failure_of([&] { start.session.open(); });
    EXPECT_THAT(first, ::testing::HasSubstr("os error"));
    fs::remove(root.path() / "local");  // repaired, but this run does not retry
    // The obstacle is gone by now, so a new attempt would not give this message again. Equality
    // with the first text shows that the stored failure is repeated.
    EXPECT_EQ(failure_of([&] { start.session.read_text("github-token"); }), first);
    EXPECT_EQ(failure_of([&] { start.session.write_text("github-token", "x"); }), first);
    EXPECT_EQ(legacy.reads, 1);
    // Until the password file is written, the record is the only copy of the legacy password.
    // Deleting it after a failed open would lock the old vault for good.
    EXPECT_EQ(legacy.removals, 0);
    EXPECT_TRUE(legacy.stored);
}

TEST(VaultSession, ADamagedVaultIsNeverReplacedByAnEmptyOne) {
    quorvane::testing::TempDir root;
    FakeLegacyRecord legacy;
    {
        Start start(root.path(), legacy);
        start.session.write_text("github-token", "ghp_token");
    }
    const fs::path snapshot = root.path() / "data" / kVaultFileName;
    std::vector<uint8_t> bytes = file_bytes(snapshot);
    // One flipped bit close to the end hits the encrypted payload and leaves the header whole, so
    // the password still unlocks the file and the payload check is what fails.
    bytes[bytes.size() - 5] ^= 1;
    testing::write_bytes(snapshot, bytes);
    // Taken after the damage, so the comparison at the end is with the damaged file and would
    // notice even a rewrite of it.
    auto before = directory_snapshot(root.path());
    Start start(root.path(), legacy);
    EXPECT_THAT(failure_of([&] { start.session.read_text("github-token"); }),
                ::testing::HasSubstr("could not be opened: its payload is damaged."));
    EXPECT_THAT(failure_of([&] { start.session.write_text("github-token", "new"); }),
                ::testing::HasSubstr("payload is damaged"));
    EXPECT_EQ(directory_snapshot(root.path()), before);
}

TEST(VaultSession, AVaultWithoutTheClientGetsItCreated) {
    quorvane::testing::TempDir root;
    FakeLegacyRecord legacy;
    const fs::path snapshot = root.path() / "data" / kVaultFileName;
    {
        fs::create_directories(root.path() / "local");
        // With this file in place the session takes "pw" as the password instead of generating one
        // that could not open the vault prepared below.
        testing::write_text(root.path() / "local" / kUnlockPasswordFileName, "pw");
        Vault earlier(root.path() / "local" / kSaltFileName, kTestWorkFactor);
        earlier.initialize(snapshot, LockedBytes::copy_of("pw"));
        earlier.create_client(snapshot, "someone-else");
        earlier.save(snapshot);
    }
    Start start(root.path(), legacy);
    start.session.open();
    // A separate engine reads the file again, so this passes only if open() saved the new client
    // and did not just keep it in memory. The client that was there before must still be present.
    Vault engine(root.path() / "local" / kSaltFileName, kTestWorkFactor);
    engine.initialize(snapshot, LockedBytes::copy_of("pw"));
    EXPECT_NO_THROW(engine.load_client(snapshot, kVaultClientName));
    EXPECT_NO_THROW(engine.load_client(snapshot, "someone-else"));
}

}  // namespace
}  // namespace quorvane::vault
