/*
 * Drives the vault against real files: a temporary directory holds a salt file and a snapshot
 * file, and Vault objects open, change and save them. Many tests let write_vault seal a small
 * vault first and then open the same two files with fresh Vault objects, so what they read has
 * passed through the disk. Changes are staged in memory until a save, which is why the tests on
 * merging, refreshing and failed saves depend on the exact order in which engines initialise,
 * change and save. Expected failures are compared as message text through failure_of. The last
 * test checks the key derivation against a fixed reference value.
 */
#include "core/vault/vault.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/util/error.hpp"
#include "core/vault/key_derivation.hpp"
#include "tests/core/vault/vault_test_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::vault {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;
using testing::directory_snapshot;
using testing::file_bytes;
using testing::file_mode;
using testing::text_of;

// Saves in tests use a small scrypt work factor; reads accept any up to 23.
constexpr int kTestWorkFactor = 10;

// Builds a new LockedBytes at each call, so a test can pass the same password to several
// initialize calls without keeping a buffer of its own.
LockedBytes password(const std::string& text) {
    return LockedBytes::copy_of(text);
}

// Turns an expected failure into text. An action that throws nothing gives an empty string, so a
// comparison with a real message fails and shows the missing error. Exceptions that are not an
// Error pass through and fail the test by themselves.
std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    }
    return "";
}

// The two paths of one vault, under a root of its own so that tests share no files. The salt and
// the snapshot lie in different folders, and constructing this creates neither file.
struct VaultFiles {
    // Must stay the first member: members are initialised in the order of declaration, and both
    // paths below are built from it.
    quorvane::testing::TempDir root;
    fs::path salt = root.path() / "local" / kSaltFileName;
    fs::path snapshot = root.path() / "data" / "github-token.stronghold";
};

// Leaves a sealed vault on disk with one client and two records. The order is fixed: operations
// need an initialised path, records need their client, and nothing reaches the snapshot before
// save. The Vault ends with this function, so callers start from the files alone.
void write_vault(const VaultFiles& files, const std::string& pass) {
    Vault vault(files.salt, kTestWorkFactor);
    vault.initialize(files.snapshot, password(pass));
    vault.create_client(files.snapshot, "quorvane");
    vault.save_store_record(files.snapshot, "quorvane", "github-token", secret_bytes_of("ghp_token"));
    vault.save_store_record(files.snapshot, "quorvane", "openrouter-api-key", secret_bytes_of("or-key"));
    vault.save(files.snapshot);
}

// Calls the operations on a path that was never given to initialize. Reads are refused like
// writes, so an unopened vault can't be mistaken for an empty one.
TEST(Vault, EveryOperationFailsBeforeInitialise) {
    VaultFiles files;
    Vault vault(files.salt, kTestWorkFactor);
    const fs::path& path = files.snapshot;
    // The lambdas hold vault and path by reference, so both have to be declared before this array
    // and outlive it.
    const std::function<void()> operations[] = {
        [&] { vault.load_client(path, "quorvane"); },
        [&] { vault.create_client(path, "quorvane"); },
        [&] { vault.get_store_record(path, "quorvane", "k"); },
        [&] { vault.save_store_record(path, "quorvane", "k", {}); },
        [&] { vault.remove_store_record(path, "quorvane", "k"); },
        [&] { vault.save(path); },
        [&] { vault.put_and_save(path, "quorvane", "k", {}); },
        [&] { vault.remove_and_save(path, "quorvane", "k"); },
    };
    // Compares the whole message, path included, so an operation that fails for another reason
    // doesn't pass.
    for (const auto& operation : operations)
        EXPECT_EQ(failure_of(operation), "The secret vault for \"" + path.string() + "\" has not been initialised.");
}

// Follows records through two further openings of the same files: the second engine removes one
// record and adds a large one, and the third sees both effects.
TEST(Vault, RecordsSurviveIntoANewVaultOverTheSameFiles) {
    VaultFiles files;
    write_vault(files, "pw");
    // A second engine stands for the next start of the program.
    Vault next(files.salt, kTestWorkFactor);
    next.initialize(files.snapshot, password("pw"));
    next.load_client(files.snapshot, "quorvane");
    EXPECT_EQ(text_of(*next.get_store_record(files.snapshot, "quorvane", "github-token")), "ghp_token");
    // A removal hands back the value it took out. Once the record is gone, a read and a second
    // removal both give an empty optional instead of an error.
    EXPECT_EQ(text_of(*next.remove_store_record(files.snapshot, "quorvane", "github-token")), "ghp_token");
    EXPECT_FALSE(next.get_store_record(files.snapshot, "quorvane", "github-token"));
    EXPECT_FALSE(next.remove_store_record(files.snapshot, "quorvane", "github-token"));
    // A large record makes the compressed block expand far beyond its size.
    next.save_store_record(files.snapshot, "quorvane", "big", SecretBytes(3 * 1024 * 1024, 'z'));
    next.save(files.snapshot);

    // This engine reads records without calling load_client first: initialize alone makes the
    // clients in the file readable.
    Vault third(files.salt, kTestWorkFactor);
    third.initialize(files.snapshot, password("pw"));
    EXPECT_FALSE(third.get_store_record(files.snapshot, "quorvane", "github-token"));
    EXPECT_EQ(text_of(*third.get_store_record(files.snapshot, "quorvane", "openrouter-api-key")), "or-key");
    EXPECT_EQ(third.get_store_record(files.snapshot, "quorvane", "big")->size(), 3u * 1024 * 1024);
}

// An unknown client is an error for loading and for reading, and an existing client is an error
// for creating. A caller can therefore tell a missing client from a missing record, which gives an
// empty optional.
TEST(Vault, ClientsAreNeverReplacedOrInvented) {
    VaultFiles files;
    write_vault(files, "pw");
    Vault vault(files.salt, kTestWorkFactor);
    vault.initialize(files.snapshot, password("pw"));
    // Checked by type rather than text, since callers can catch this case apart from other errors.
    EXPECT_THROW(vault.load_client(files.snapshot, "other"), VaultClientMissing);
    EXPECT_THAT(failure_of([&] { vault.create_client(files.snapshot, "quorvane"); }),
                ::testing::HasSubstr("already has a client \"quorvane\""));
    EXPECT_THAT(failure_of([&] { vault.get_store_record(files.snapshot, "other", "k"); }),
                ::testing::HasSubstr("has no client \"other\""));
    // The refused create_client must not have emptied the client, so its old record is still
    // readable.
    EXPECT_EQ(text_of(*vault.get_store_record(files.snapshot, "quorvane", "github-token")), "ghp_token");
}

// Pins what lies on disk after a save: file modes, the files beside the vault, and the leading
// bytes of the snapshot.
TEST(Vault, WritesPrivateFilesInTheEnvelopeFormat) {
    VaultFiles files;
    write_vault(files, "pw");
    EXPECT_EQ(file_mode(files.salt), 0600u);
    EXPECT_EQ(file_mode(files.snapshot), 0600u);
    EXPECT_EQ(file_bytes(files.salt).size(), 32u);
    // No temporary file is left beside either: the vault has only its lock
    // file and its index beside it, both private too.
    EXPECT_EQ(std::distance(fs::directory_iterator(files.salt.parent_path()), fs::directory_iterator()), 1);
    std::vector<std::string> beside_vault;
    for (const auto& entry : fs::directory_iterator(files.snapshot.parent_path())) {
        beside_vault.push_back(entry.path().filename().string());
        EXPECT_EQ(file_mode(entry.path()), 0600u) << entry.path();
    }
    // Compared without order, because a directory iterator promises none.
    EXPECT_THAT(beside_vault, ::testing::UnorderedElementsAre("github-token.stronghold", "github-token.stronghold.lock",
                                                              "github-token.stronghold.index"));
    std::vector<uint8_t> file = file_bytes(files.snapshot);
    std::string text(file.begin(), file.end());
    // The explicit length is needed because the prefix ends in a zero byte: built from the literal
    // alone, the string would stop after 6 bytes. The byte at index 5 is the format version, here
    // 3, which the unsupported version case further down overwrites with 4.
    EXPECT_EQ(text.substr(0, 7), std::string("PARTI\x03\x00", 7));
    EXPECT_THAT(text.substr(7), ::testing::StartsWith("age-encryption.org/v1\n-> scrypt "));
    // The work factor stands as decimal text at the end of the scrypt line, here the 10 of
    // kTestWorkFactor.
    EXPECT_THAT(text, ::testing::HasSubstr(" 10\n"));
}

// Leaves out the second constructor argument, so this save uses the default factor and is
// noticeably slower than the others.
TEST(Vault, ProductionSavesUseWorkFactorNineteen) {
    VaultFiles files;
    Vault vault(files.salt);
    vault.initialize(files.snapshot, password("pw"));
    vault.create_client(files.snapshot, "quorvane");
    vault.save(files.snapshot);
    std::vector<uint8_t> file = file_bytes(files.snapshot);
    // Skips the 7 prefix bytes and takes 80 bytes of the text header. The two lines checked take
    // 22 + 10 + 22 + 4 = 58 of them. MatchesRegex has to match the whole string, so the tail of
    // the pattern takes up the other 22.
    std::string header(file.begin() + 7, file.begin() + 7 + 80);
    EXPECT_THAT(header, ::testing::MatchesRegex("age-encryption\\.org/v1\n-> scrypt [A-Za-z0-9+/]{22} 19\n(.|\n)*"));
}

// Each case damages a good vault in one way and expects its own message, unchanged files and a
// path that still counts as uninitialised.
TEST(Vault, AnUnreadableVaultFailsInitialiseAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(VaultFiles&)> damage;
        std::string open_password;
        const char* message;
    };
    // Wraps an edit of the snapshot's text as a damage step. The edit is captured by value because
    // the returned lambda runs long after this call has ended. A std::string carries zero bytes
    // unharmed, so the binary payload survives the round trip.
    auto edit_snapshot = [](std::function<void(std::string&)> change) {
        return [change](VaultFiles& files) {
            std::vector<uint8_t> bytes = file_bytes(files.snapshot);
            std::string text(bytes.begin(), bytes.end());
            change(text);
            testing::write_bytes(files.snapshot, bytes_of(text));
        };
    };
    // The password and the salt both feed the derived key, so a wrong one of either gives the same
    // message. The payload case flips one bit near the end and leaves the header whole, so the
    // failure comes after unlocking. Cutting to 172 bytes is one below the accepted minimum, and
    // the work factor edit swaps 4 characters for 4, which keeps the length.
    const Case cases[] = {
        {"wrong password", [](VaultFiles&) {}, "not pw", "does not unlock it"},
        {"replaced salt", [](VaultFiles& files) { testing::write_bytes(files.salt, std::vector<uint8_t>(32, 7)); },
         "pw", "does not unlock it"},
        {"damaged payload", edit_snapshot([](std::string& t) { t[t.size() - 20] ^= 0x40; }), "pw",
         "payload is damaged"},
        {"shorter than 173 bytes", edit_snapshot([](std::string& t) { t.resize(172); }), "pw", "too short (172 bytes)"},
        {"wrong magic", edit_snapshot([](std::string& t) { t[0] = 'Q'; }), "pw", "does not start with the vault magic"},
        {"version 4", edit_snapshot([](std::string& t) { t[5] = 4; }), "pw", "format version 4 is not supported"},
        {"work factor 24", edit_snapshot([](std::string& t) { t.replace(t.find(" 10\n"), 4, " 24\n"); }), "pw",
         "work factor 24 is above the accepted maximum of 23"},
        {"salt of 31 bytes", [](VaultFiles& files) { testing::write_bytes(files.salt, std::vector<uint8_t>(31, 7)); },
         "pw", "holds 31 bytes instead of 32"},
        {"salt missing", [](VaultFiles& files) { fs::remove(files.salt); }, "pw",
         "is missing, so the existing vault cannot be unlocked"},
        {"salt is a directory",
         [](VaultFiles& files) {
             // The file has to go first, since a directory can't be created under a name that is
             // taken.
             fs::remove(files.salt);
             fs::create_directory(files.salt);
         },
         "pw", "is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VaultFiles files;
        write_vault(files, "pw");
        c.damage(files);
        // Taken after the damage, so the comparison below shows what initialize changed and not
        // what the test did.
        auto before = directory_snapshot(files.root.path());
        Vault vault(files.salt, kTestWorkFactor);
        EXPECT_THAT(failure_of([&] { vault.initialize(files.snapshot, password(c.open_password)); }),
                    ::testing::HasSubstr(c.message));
        EXPECT_EQ(directory_snapshot(files.root.path()), before);
        // The failed path stays uninitialised.
        EXPECT_THAT(failure_of([&] { vault.load_client(files.snapshot, "quorvane"); }),
                    ::testing::HasSubstr("has not been initialised"));
    }
}

// Reads the state on disk through an engine of its own. Keys without a record are left out of the
// map, so a removal shows as a missing entry. Only the three keys used by the merge tests are
// looked up.
std::map<std::string, std::string> records_in(const VaultFiles& files) {
    Vault reader(files.salt, kTestWorkFactor);
    reader.initialize(files.snapshot, password("pw"));
    std::map<std::string, std::string> found;
    for (const char* key : {"a", "b", "x"})
        if (auto value = reader.get_store_record(files.snapshot, "quorvane", key)) found[key] = text_of(*value);
    return found;
}

// Two engines over one file stand for two processes: each opened the vault
// before the other saved.
TEST(Vault, ASaveMergesItsChangesIntoWhatAnotherVaultSavedSinceItRead) {
    using Change = std::function<void(Vault&, const fs::path&)>;
    // Returns a change to be applied later. Copying the pointers is enough, because the arguments
    // are string literals that live as long as the program.
    auto put = [](const char* key, const char* value) -> Change {
        return [=](Vault& vault, const fs::path& path) {
            vault.save_store_record(path, "quorvane", key, secret_bytes_of(value));
        };
    };
    auto remove = [](const char* key) -> Change {
        return [=](Vault& vault, const fs::path& path) { vault.remove_store_record(path, "quorvane", key); };
    };
    struct Case {
        const char* name;
        Change first;   // saved first
        Change second;  // then saved by the engine that did not see the first save
        std::map<std::string, std::string> expected;
    };
    // The last case is the subtle one. The file starts as {x}, the first save makes it {a, x}, and
    // the second engine removes a record that its own memory never held. That removal must still
    // be carried into the merge, leaving {x}.
    const Case cases[] = {
        {"each stores its own record", put("a", "1"), put("b", "2"), {{"a", "1"}, {"b", "2"}, {"x", "base"}}},
        {"a removal stays removed", remove("x"), put("b", "2"), {{"b", "2"}}},
        {"the later store of one record wins", put("a", "1"), put("a", "2"), {{"a", "2"}, {"x", "base"}}},
        {"a removal of a record stored elsewhere since", put("a", "1"), remove("a"), {{"x", "base"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VaultFiles files;
        {
            // Lives in its own block, so the engine that prepared the file is gone before the two
            // under test open it.
            Vault setup(files.salt, kTestWorkFactor);
            setup.initialize(files.snapshot, password("pw"));
            setup.create_client(files.snapshot, "quorvane");
            setup.save_store_record(files.snapshot, "quorvane", "x", secret_bytes_of("base"));
            setup.save(files.snapshot);
        }
        Vault first(files.salt, kTestWorkFactor), second(files.salt, kTestWorkFactor);
        // Both engines must read the file before either saves. If the second one initialised after
        // the first save, it would already know the change and no merge would be tested.
        first.initialize(files.snapshot, password("pw"));
        second.initialize(files.snapshot, password("pw"));
        c.first(first, files.snapshot);
        first.save(files.snapshot);
        c.second(second, files.snapshot);
        second.save(files.snapshot);
        EXPECT_EQ(records_in(files), c.expected);
        // The engine that saved last now holds the merged state in memory.
        std::map<std::string, std::string> in_memory;
        for (const char* key : {"a", "b", "x"})
            if (auto value = second.get_store_record(files.snapshot, "quorvane", key)) in_memory[key] = text_of(*value);
        EXPECT_EQ(in_memory, c.expected);
    }
}

// Neither engine finds a snapshot when it initialises, so both may create the client. The second
// save then meets a file that already has that client and must add its record instead of failing
// or replacing it.
TEST(Vault, TwoFirstStartsEachCreatingTheClientKeepBothRecords) {
    VaultFiles files;
    Vault first(files.salt, kTestWorkFactor), second(files.salt, kTestWorkFactor);
    first.initialize(files.snapshot, password("pw"));
    second.initialize(files.snapshot, password("pw"));
    for (Vault* vault : {&first, &second}) {
        vault->create_client(files.snapshot, "quorvane");
        vault->save_store_record(files.snapshot, "quorvane", vault == &first ? "a" : "b", secret_bytes_of("v"));
        vault->save(files.snapshot);
    }
    EXPECT_EQ(records_in(files), (std::map<std::string, std::string>{{"a", "v"}, {"b", "v"}}));
}

// A refresh takes in what is on disk and lays the engine's own unsaved changes over it.
TEST(Vault, RefreshSeesAnotherVaultsSaveAndKeepsUnsavedChanges) {
    VaultFiles files;
    write_vault(files, "pw");
    Vault first(files.salt, kTestWorkFactor), second(files.salt, kTestWorkFactor);
    first.initialize(files.snapshot, password("pw"));
    second.initialize(files.snapshot, password("pw"));
    second.save_store_record(files.snapshot, "quorvane", "github-token", secret_bytes_of("ghp_new"));
    second.save(files.snapshot);
    first.save_store_record(files.snapshot, "quorvane", "unsaved", secret_bytes_of("u"));

    // Reads come from memory, so the other engine's save stays unseen until refresh is called.
    EXPECT_EQ(text_of(*first.get_store_record(files.snapshot, "quorvane", "github-token")), "ghp_token");
    first.refresh(files.snapshot);
    EXPECT_EQ(text_of(*first.get_store_record(files.snapshot, "quorvane", "github-token")), "ghp_new");
    EXPECT_EQ(text_of(*first.get_store_record(files.snapshot, "quorvane", "unsaved")), "u");
    EXPECT_EQ(text_of(*first.get_store_record(files.snapshot, "quorvane", "openrouter-api-key")), "or-key");
    // A missing file takes nothing away from memory.
    fs::remove(files.snapshot);
    first.refresh(files.snapshot);
    EXPECT_EQ(text_of(*first.get_store_record(files.snapshot, "quorvane", "github-token")), "ghp_new");
}

// A save has to read a file that changed since it was opened in order to merge with it. When that
// read fails, the save must fail too and leave the file as it is.
TEST(Vault, ASaveNeverOverwritesAChangedFileItCannotOpen) {
    VaultFiles files;
    write_vault(files, "pw");
    Vault vault(files.salt, kTestWorkFactor);
    vault.initialize(files.snapshot, password("pw"));
    std::vector<uint8_t> damaged = file_bytes(files.snapshot);
    // One flipped bit close to the end damages the payload but not the header.
    damaged[damaged.size() - 5] ^= 1;
    testing::write_bytes(files.snapshot, damaged);
    vault.save_store_record(files.snapshot, "quorvane", "github-token", secret_bytes_of("ghp_new"));
    EXPECT_THAT(failure_of([&] { vault.save(files.snapshot); }),
                ::testing::HasSubstr("could not be opened: its payload is damaged."));
    EXPECT_THAT(failure_of([&] { vault.refresh(files.snapshot); }), ::testing::HasSubstr("payload is damaged"));
    EXPECT_EQ(file_bytes(files.snapshot), damaged);
}

// put_and_save and remove_and_save must act as a whole: on failure neither memory nor the list of
// staged changes may keep a trace of them, while changes staged earlier stay.
TEST(Vault, AOneStepChangeThatFailsLeavesMemoryAndTheStagedChangesAsTheyWere) {
    using Step = std::function<void(Vault&, const fs::path&)>;
    struct Case {
        const char* name;
        Step change;
        std::optional<std::string> token_after;  // once the change succeeded
    };
    const Case cases[] = {
        {"put",
         [](Vault& vault, const fs::path& path) {
             vault.put_and_save(path, "quorvane", "github-token", secret_bytes_of("ghp_new"));
         },
         "ghp_new"},
        {"remove", [](Vault& vault, const fs::path& path) { vault.remove_and_save(path, "quorvane", "github-token"); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VaultFiles files;
        write_vault(files, "pw");
        Vault vault(files.salt, kTestWorkFactor);
        vault.initialize(files.snapshot, password("pw"));
        // Staged before the failing step, to show that undoing that step doesn't drop it.
        vault.save_store_record(files.snapshot, "quorvane", "staged", secret_bytes_of("s"));

        // Another process's file this key cannot open.
        std::vector<uint8_t> saved = file_bytes(files.snapshot);
        std::vector<uint8_t> damaged = saved;
        damaged[damaged.size() - 5] ^= 1;
        testing::write_bytes(files.snapshot, damaged);
        EXPECT_THAT(failure_of([&] { c.change(vault, files.snapshot); }), ::testing::HasSubstr("payload is damaged"));
        EXPECT_EQ(file_bytes(files.snapshot), damaged);
        // Puts the good file back, so that the save below can open it.
        testing::write_bytes(files.snapshot, saved);

        EXPECT_EQ(text_of(*vault.get_store_record(files.snapshot, "quorvane", "github-token")), "ghp_token");
        EXPECT_EQ(text_of(*vault.get_store_record(files.snapshot, "quorvane", "staged")), "s");
        // This save would write the failed change if it had stayed staged. The reader finds the
        // old token and the staged record, so it hadn't.
        vault.save(files.snapshot);
        Vault reader(files.salt, kTestWorkFactor);
        reader.initialize(files.snapshot, password("pw"));
        EXPECT_EQ(text_of(*reader.get_store_record(files.snapshot, "quorvane", "github-token")), "ghp_token");
        EXPECT_EQ(text_of(*reader.get_store_record(files.snapshot, "quorvane", "staged")), "s");

        // The same change succeeds once the file can be opened, and seals
        // the staged change with it.
        vault.save_store_record(files.snapshot, "quorvane", "staged", secret_bytes_of("again"));
        c.change(vault, files.snapshot);
        Vault later(files.salt, kTestWorkFactor);
        later.initialize(files.snapshot, password("pw"));
        // Empty after the removal case, so it's tested before being turned into text.
        std::optional<SecretBytes> token = later.get_store_record(files.snapshot, "quorvane", "github-token");
        EXPECT_EQ(token ? std::optional<std::string>(text_of(*token)) : std::nullopt, c.token_after);
        EXPECT_EQ(text_of(*later.get_store_record(files.snapshot, "quorvane", "staged")), "again");
    }
    // A client that does not exist is refused before anything is written.
    VaultFiles files;
    write_vault(files, "pw");
    Vault vault(files.salt, kTestWorkFactor);
    vault.initialize(files.snapshot, password("pw"));
    std::vector<uint8_t> before = file_bytes(files.snapshot);
    EXPECT_THAT(failure_of([&] { vault.put_and_save(files.snapshot, "other", "k", secret_bytes_of("v")); }),
                ::testing::HasSubstr("has no client \"other\""));
    EXPECT_EQ(file_bytes(files.snapshot), before);
    EXPECT_THAT(failure_of([&] { vault.load_client(files.snapshot, "other"); }),
                ::testing::HasSubstr("has no client \"other\""));
}

// Fixes the derivation to a known result, since another parameter would yield another key and
// existing vaults would no longer open. It then checks how the salt file is made and reused.
TEST(KeyDerivation, UsesArgon2idWithTheParametersOfTheVault) {
    // Reference value from the argon2 command line tool:
    //   argon2 SALT -id -t 2 -k 19456 -p 1 -l 32 -v 13 -r
    quorvane::testing::TempDir root;
    const fs::path salt = root.path() / kSaltFileName;
    // The text is exactly 32 bytes long, the size the vault demands of a salt file.
    testing::write_text(salt, "quorvane-fixture-salt-32-bytes!!");
    LockedBytes key = derive_vault_key(password("correct horse battery staple"), salt);
    char hex[65];
    // Each call writes two digits and a terminator, and the next call overwrites that terminator.
    // The last one, at i = 31, fills positions 62 to 64, which is why the buffer has 65
    // characters.
    for (size_t i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", key.data()[i]);
    EXPECT_EQ(std::string(hex), "73f64a2e6fded376df0fe597983e4a4f77c3d153841831852a725f25c058fe8e");
    // A salt is created once and then kept.
    const fs::path fresh = root.path() / "new" / kSaltFileName;
    // Neither the folder nor the salt exists yet, so this call creates them. The second call reads
    // the same salt and therefore arrives at the same key.
    LockedBytes first = derive_vault_key(password("pw"), fresh);
    std::vector<uint8_t> created = file_bytes(fresh);
    LockedBytes second = derive_vault_key(password("pw"), fresh);
    EXPECT_EQ(file_bytes(fresh), created);
    EXPECT_EQ(std::string(first.text()), std::string(second.text()));
}

}  // namespace
}  // namespace quorvane::vault
