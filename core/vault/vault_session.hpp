#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "core/vault/vault.hpp"

namespace quorvane::vault {

inline constexpr const char* kVaultClientName = "quorvane";
inline constexpr const char* kVaultFileName = "github-token.stronghold";

// Access to the legacy settings record "stronghold-unlock-secret" (earlier
// versions kept the unlock password in the database). Supplied by the store,
// so the vault needs no database of its own.
struct LegacyPasswordRecord {
    // The record's stored JSON text, or nothing when there is no row.
    std::function<std::optional<std::string>()> read;
    std::function<void()> remove;
};

// Text records of the vault, as features use them (the GitHub token, the
// OpenRouter key). An interface so those features can be tested without
// scrypt work.
class SecretRecords {
public:
    virtual ~SecretRecords() = default;
    // The record decoded from UTF-8, or nothing when it is absent.
    virtual std::optional<std::string> read_text(const std::string& key) = 0;
    // Stores the text's UTF-8 bytes under the key and saves at once; a write
    // whose save fails leaves the records as they were.
    virtual void write_text(const std::string& key, const std::string& text) = 0;
    // Removes the record (absent is fine) and saves at once, or leaves the
    // records as they were.
    virtual void remove_record(const std::string& key) = 0;
    // Whether a non-empty record is stored under the key, when that is known
    // without opening the vault; nothing when only opening it would tell.
    virtual std::optional<bool> record_presence(const std::string& /*key*/) { return std::nullopt; }
    // A number that stays the same as long as no process has changed the
    // records, for caches of values read from them; asking never opens the
    // vault. A different number means they may have changed.
    virtual std::uint64_t revision() { return 0; }
};

// The data service's view of the vault: opened once per run, then text
// records of client "quorvane". The unlock password stays in this process;
// nothing here is reachable from the web view. Reads and writes see what
// other processes saved in the meantime (Vault::refresh, Vault::save).
//
// Thread safe. The first use opens the vault; uses made while the open is
// pending wait for it, and a failed open is kept: every later use in the run
// fails with the same error and nothing is retried. record_presence and
// revision never open the vault.
class VaultSession final : public SecretRecords {
public:
    // REQUIRES: vault outlives the session.
    VaultSession(Vault& vault, std::filesystem::path local_data_dir, std::filesystem::path data_dir,
                 LegacyPasswordRecord legacy_record);

    // Opens the vault on the first call (legacy password handover, unlock
    // password, initialise; client "quorvane" created and saved only when the
    // vault has no such client, so a vault that fails in any other way is
    // never overwritten with an empty one). A password file that is missing
    // or blank is read and written under the vault's lock file, so starts at
    // the same moment agree on one password. Throws the open's Error on every
    // call after a failed open.
    void open();

    // The record decoded from UTF-8 (invalid sequences read as U+FFFD), or
    // nothing when it is absent.
    std::optional<std::string> read_text(const std::string& key) override;
    // Stores the UTF-8 bytes of the text under the key and saves the vault,
    // in one step (Vault::put_and_save): when the save fails, no later read
    // or save of this process sees the text.
    void write_text(const std::string& key, const std::string& text) override;
    // Removes the record (absent is fine) and saves the vault, in one step
    // (Vault::remove_and_save).
    void remove_record(const std::string& key) override;
    // From the vault index when it describes the vault file as it is now;
    // nothing when the index is missing, unreadable or out of date, or this
    // run's open has failed (the caller's read then reports that failure).
    std::optional<bool> record_presence(const std::string& key) override;
    // Taken from a digest of the vault file's bytes (0 while there is none).
    std::uint64_t revision() override;

    const std::filesystem::path& snapshot_path() const { return snapshot_path_; }

private:
    void open_once();
    // The unlock password, read or created under the vault's lock file.
    LockedBytes unlock_password(const std::optional<std::string>& legacy_password);
    bool open_failed();

    Vault& vault_;
    std::filesystem::path local_data_dir_;
    std::filesystem::path snapshot_path_;
    LegacyPasswordRecord legacy_record_;
    std::mutex mutex_;
    std::optional<std::shared_future<void>> opened_;  // guarded by mutex_
};

// The legacy password carried by a "stronghold-unlock-secret" record: its
// text member `value` when the record parses as JSON and that member has at
// least one character; otherwise nothing.
std::optional<std::string> legacy_password_from_record(const std::string& record_text);

}  // namespace quorvane::vault
