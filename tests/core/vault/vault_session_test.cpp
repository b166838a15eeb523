/*
 * Checks how a session picks its unlock password, creates what is missing, keeps records across
 * restarts and behaves when something fails. A session opens the vault on first use; its password
 * comes from the password file or, failing that, from a legacy settings record reached through two
 * callbacks. A Start stands for one run of the program, so a second Start over the same root shows
 * what really reached the disk. Several tests also use the engine without a session, to prepare a
 * vault or to prove which password seals it.
 */
#include "core/vault/vault_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/util/error.hpp"
#include "core/vault/file_lock.hpp"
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
    std::optional<std::string> stored;
    // The counters show how often the session asked for or deleted the record, which its stored
    // value alone could not tell.
    int reads = 0;
    int removals = 0;
    // Both callbacks capture this object, so it has to outlive the session that receives them. The
    // tests therefore declare the record before the Start.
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
    Start(const fs::path& root, FakeLegacyRecord& legacy)
        : vault(root / "local" / kSaltFileName, kTestWorkFactor),
          session(vault, root / "local", root / "data", legacy.access()) {}
    // Declared first because the session is constructed from it.
    Vault vault;
    VaultSession session;
};

// Gives the message of an Error, or an empty string when the action succeeds. The tests compare
// these messages to see whether two failures are the same one.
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
    // regex_match must cover the whole text, so even a trailing newline in the password file would
    // fail here.
    EXPECT_TRUE(std::regex_match(file_text(password_file), std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(file_mode(password_file), 0600u);
    EXPECT_EQ(file_bytes(root.path() / "local" / kSaltFileName).size(), 32u);
    EXPECT_EQ(file_mode(root.path() / "data" / kVaultFileName), 0600u);
    // No legacy record was stored, so there is nothing to delete and the removal must not be
    // called.
    EXPECT_EQ(legacy.removals, 0);

    // The vault file already holds the client: the next start only reads.
    Vault engine(root.path() / "local" / kSaltFileName, kTestWorkFactor);
    engine.initialize(root.path() / "data" / kVaultFileName, LockedBytes::copy_of(file_text(password_file)));
    // A separate engine loads the client from the file, which shows that the open saved it and did
    // not just create it in memory.
    EXPECT_NO_THROW(engine.load_client(root.path() / "data" / kVaultFileName, kVaultClientName));
}

TEST(VaultSession, TextRecordsSurviveARestartAndRemovalKeepsOtherRecords) {
    quorvane::testing::TempDir root;
    FakeLegacyRecord legacy;
    {
        Start start(root.path(), legacy);
        start.session.write_text("github-token", "ghp_first");
        start.session.write_text("openrouter-api-key", "sk-or-key");
        // The same key is written again, so the read after the restart must give the later text.
        start.session.write_text("github-token", "ghp_second");
    }
    {
        Start start(root.path(), legacy);
        EXPECT_EQ(start.session.read_text("github-token"), "ghp_second");
        start.session.remove_record("github-token");
        // Removing a key that was never stored must pass quietly; an exception here would fail the
        // test.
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
        // Sealing with legacy-pass means that the session can read ghp_old only if it takes its
        // password from the legacy record.
        earlier.initialize(root.path() / "data" / kVaultFileName, LockedBytes::copy_of("legacy-pass"));
        earlier.create_client(root.path() / "data" / kVaultFileName, kVaultClientName);
        earlier.save_store_record(root.path() / "data" / kVaultFileName, kVaultClientName, "github-token",
                                  secret_bytes_of("ghp_old"));
        earlier.save(root.path() / "data" / kVaultFileName);
    }
    FakeLegacyRecord legacy{R"({"value":"legacy-pass"})"};
    {
        Start start(root.path(), legacy);
        EXPECT_EQ(start.session.read_text("github-token"), "ghp_old");
        // The second read in the same run must not consult the legacy record again, which the read
        // count of 1 below confirms.
        EXPECT_EQ(start.session.read_text("github-token"), "ghp_old");
    }
    // The file receives the bare password, without the JSON around it.
    EXPECT_EQ(file_text(password_file), "legacy-pass");
    EXPECT_EQ(legacy.reads, 1);
    EXPECT_EQ(legacy.removals, 1);
    EXPECT_FALSE(legacy.stored);
    // The second start needs the file alone.
    Start again(root.path(), legacy);
    EXPECT_EQ(again.session.read_text("github-token"), "ghp_old");

    // A record beside an existing password file is still deleted, unused.
    FakeLegacyRecord stale{R"({"value":"something-else"})"};
    // The vault is still sealed with legacy-pass, so a session that took something-else from this
    // record could not read the token.
    Start third(root.path(), stale);
    EXPECT_EQ(third.session.read_text("github-token"), "ghp_old");
    EXPECT_EQ(stale.removals, 1);
    EXPECT_EQ(file_text(password_file), "legacy-pass");
}

TEST(VaultSession, OnlyARecordWithATextValueCarriesALegacyPassword) {
    // Spaces are part of the password, so " pw " comes back with both of them. An empty text, a
    // number, a missing value field, an array and broken JSON all count as no password.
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
    // The obstacle is gone, so a new attempt could now succeed. Getting the very same message
    // shows that the first failure is repeated instead.
    EXPECT_EQ(failure_of([&] { start.session.read_text("github-token"); }), first);
    EXPECT_EQ(failure_of([&] { start.session.write_text("github-token", "x"); }), first);
    EXPECT_EQ(legacy.reads, 1);
    // The password never reached its file, so the legacy record is still the only copy. Deleting
    // it here would lock the user out of an existing vault.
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
    // Flips the lowest bit of the fifth byte from the end. An XOR with 1 changes the byte whatever
    // its value, for example 0x41 to 0x40.
    bytes[bytes.size() - 5] ^= 1;
    testing::write_bytes(snapshot, bytes);
    // Taken after the damage and before the session starts, so the comparison at the end shows
    // that neither the failed read nor the failed write changed the files.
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
        // The password file is put there first so that the session uses the same password as the
        // vault prepared below.
        testing::write_text(root.path() / "local" / kUnlockPasswordFileName, "pw");
        Vault earlier(root.path() / "local" / kSaltFileName, kTestWorkFactor);
        earlier.initialize(snapshot, LockedBytes::copy_of("pw"));
        earlier.create_client(snapshot, "someone-else");
        earlier.save(snapshot);
    }
    Start start(root.path(), legacy);
    start.session.open();
    Vault engine(root.path() / "local" / kSaltFileName, kTestWorkFactor);
    engine.initialize(snapshot, LockedBytes::copy_of("pw"));
    EXPECT_NO_THROW(engine.load_client(snapshot, kVaultClientName));
    // Adding the session's own client must leave the client that was already in the vault.
    EXPECT_NO_THROW(engine.load_client(snapshot, "someone-else"));
}

// A way for the next save to fail and the repair that lets saves work again.
struct SaveFailure {
    const char* name;
    std::function<void(const fs::path& root)> cause;
    std::function<void(const fs::path& root)> repair;
    // A part of the error text that is particular to this cause, so a save that fails for another
    // reason does not pass.
    const char* message;
};

std::vector<SaveFailure> save_failures() {
    auto snapshot = [](const fs::path& root) { return root / "data" / kVaultFileName; };
    auto kept = [](const fs::path& root) { return root / "kept-vault"; };
    // copy_file refuses an existing target, so this can run once per root. The test gives each
    // combination a new root.
    auto keep_vault = [=](const fs::path& root) { fs::copy_file(snapshot(root), kept(root)); };
    // One of the causes leaves a directory at the vault's path, hence remove_all. The path must
    // also be free before the copy, which does not overwrite.
    auto restore_vault = [=](const fs::path& root) {
        fs::remove_all(snapshot(root));
        fs::copy_file(kept(root), snapshot(root));
    };
    // The closures capture by value because they are returned and outlive the local helpers they
    // call.
    return {
        {"the lock file cannot be opened",
         [=](const fs::path& root) {
             // A directory in place of the lock file makes opening it fail. The existing file has
             // to go first, or the directory could not be created.
             fs::remove(lock_file_of(snapshot(root)));
             fs::create_directory(lock_file_of(snapshot(root)));
         },
         [=](const fs::path& root) { fs::remove(lock_file_of(snapshot(root))); }, "Could not open the lock file"},
        {"another process sealed a file this key cannot open",
         [=](const fs::path& root) {
             keep_vault(root);
             // This engine shares the salt file but uses another password, so its vault is well
             // formed and yet sealed with a different key. It is built at a separate path and then
             // copied over the real one.
             Vault other(root / "local" / kSaltFileName, kTestWorkFactor);
             other.initialize(root / "other", LockedBytes::copy_of("another password"));
             other.create_client(root / "other", kVaultClientName);
             other.save(root / "other");
             fs::copy_file(root / "other", snapshot(root), fs::copy_options::overwrite_existing);
         },
         restore_vault, "does not unlock it"},
        {"the vault file cannot be read",
         [=](const fs::path& root) {
             keep_vault(root);
             fs::remove(snapshot(root));
             fs::create_directory(snapshot(root));
         },
         restore_vault, "Could not read"},
    };
}

// Combines each cause of failure with each kind of change, nine runs in all, and looks for the
// rejected change first in the running session and then on disk.
TEST(VaultSession, AChangeWhoseSaveFailsIsNeitherServedNorSealedLater) {
    struct Change {
        const char* name;
        std::function<void(VaultSession&)> make;
    };
    const Change changes[] = {
        {"a replaced record", [](VaultSession& session) { session.write_text("github-token", "ghp_new"); }},
        {"a new record", [](VaultSession& session) { session.write_text("added", "new"); }},
        {"a removed record", [](VaultSession& session) { session.remove_record("openrouter-api-key"); }},
    };
    const std::map<std::string, std::string> before{{"github-token", "ghp_old"}, {"openrouter-api-key", "sk-or"}};
    auto records_of = [](VaultSession& session) {
        std::map<std::string, std::string> found;
        // The list also has the keys that are absent at first, so a rejected new record that
        // lingers would show up.
        for (const char* key : {"github-token", "openrouter-api-key", "added", "later"})
            if (std::optional<std::string> text = session.read_text(key)) found[key] = *text;
        return found;
    };
    for (const SaveFailure& failure : save_failures()) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(failure.name) + ", " + change.name);
            quorvane::testing::TempDir root;
            FakeLegacyRecord legacy;
            Start start(root.path(), legacy);
            // These writes also open the vault. The cause must come after that, because a failed
            // open is kept for the whole run and the repair would then not help.
            for (const auto& [key, text] : before) start.session.write_text(key, text);

            failure.cause(root.path());
            EXPECT_THAT(failure_of([&] { change.make(start.session); }), ::testing::HasSubstr(failure.message));
            failure.repair(root.path());
            EXPECT_EQ(records_of(start.session), before) << "served from memory";

            // A later save of another record seals only that record.
            start.session.write_text("later", "l");
            std::map<std::string, std::string> after = before;
            after["later"] = "l";
            EXPECT_EQ(records_of(start.session), after);
            // A fresh start reads only what was sealed. Had the rejected change stayed in memory,
            // the save of "later" could have carried it along, for example as "added" with the
            // text "new".
            Start next(root.path(), legacy);
            EXPECT_EQ(records_of(next.session), after) << "sealed by the later save";
        }
    }
}

// Whether a lock request waits for the lock file: /proc/locks lists it as
// "-> FLOCK ... <major>:<minor>:<inode> ...".
bool someone_waits_for(const fs::path& lock_file) {
    struct stat info {};
    // Without a lock file nobody can be waiting for it, so the caller simply polls again.
    if (::stat(lock_file.c_str(), &info) != 0) return false;
    char file_id[64];
    // The kernel prints the device numbers in hexadecimal and the inode in decimal, so device 8:1
    // with inode 1234 becomes " 08:01:1234 ". The spaces at both ends keep inode 123 from matching
    // 1234.
    std::snprintf(file_id, sizeof file_id, " %02x:%02x:%lu ", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long>(info.st_ino));
    std::ifstream locks("/proc/locks");
    // The holder's own line has no arrow, so the lock the test itself holds does not count as a
    // waiter.
    for (std::string line; std::getline(locks, line);)
        if (line.find("-> FLOCK") != std::string::npos && line.find(file_id) != std::string::npos) return true;
    return false;
}

TEST(VaultSession, AStartOverABlankPasswordFileWaitsForTheVaultLock) {
    quorvane::testing::TempDir root;
    const fs::path password_file = root.path() / "local" / kUnlockPasswordFileName;
    const fs::path lock_file = lock_file_of(root.path() / "data" / kVaultFileName);
    fs::create_directories(root.path() / "local");
    fs::create_directories(root.path() / "data");
    // The file exists but holds only white space, so it offers no password that the session could
    // use.
    testing::write_text(password_file, " \n");
    FakeLegacyRecord legacy;
    Start start(root.path(), legacy);

    // Another start holds the lock while it writes the password it chose.
    std::optional<FileLock> other_start = FileLock::acquire(lock_file);
    // The open runs on its own thread because it blocks on the lock this test holds. Such locks
    // belong to the open file, so two of them conflict even within one process.
    auto opening = std::async(std::launch::async, [&] { start.session.open(); });
    // Goes on once the open is seen waiting. The second condition ends the loop when the open
    // finishes or throws without ever waiting, which would otherwise spin forever.
    while (!someone_waits_for(lock_file) && opening.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        std::this_thread::yield();
    // Written while the lock is still held, so the session must read the file again after it gets
    // the lock and not rely on the blank text from before.
    testing::write_text(password_file, "the other start's password");
    // Gives up the lock, without which the get below would not return. That get also rethrows
    // whatever the open threw.
    other_start.reset();
    opening.get();

    // Both starts use the one password the file holds.
    EXPECT_EQ(file_text(password_file), "the other start's password");
    start.session.write_text("github-token", "ghp_token");
    Vault engine(root.path() / "local" / kSaltFileName, kTestWorkFactor);
    // Opening with the other start's password fails if the session sealed the vault with one of
    // its own.
    engine.initialize(root.path() / "data" / kVaultFileName, LockedBytes::copy_of("the other start's password"));
    EXPECT_EQ(testing::text_of(
                  *engine.get_store_record(root.path() / "data" / kVaultFileName, kVaultClientName, "github-token")),
              "ghp_token");
}

}  // namespace
}  // namespace quorvane::vault
