#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/util/error.hpp"
#include "core/vault/secret_bytes.hpp"
#include "core/vault/snapshot_file.hpp"
#include "core/vault/vault_index.hpp"

namespace quorvane::vault {

// load_client's failure when the open vault has no client of that name; its
// only failure that may be answered by creating the client.
class VaultClientMissing : public Error {
public:
    using Error::Error;
};

// The lock file beside a vault file (its name + ".lock"): every process holds
// it while it writes the vault file or its index.
std::filesystem::path lock_file_of(const std::filesystem::path& snapshot_path);

// The encrypted vault: for each snapshot path initialised in this process, a
// set of named clients, each a record store mapping a key (text) to a value
// (bytes). Memory holds the file as this vault last read or wrote it plus the
// changes staged since; save() writes the whole vault of one path to its file.
// put_and_save and remove_and_save change one record and seal it in one step,
// so memory never holds a change that no file holds.
//
// Several processes may hold the same vault file open (the window and the
// command line). A save takes the lock file beside the vault, reads the file
// again when another process saved since this vault last read or wrote it,
// applies this vault's unsaved changes (each insert, replacement, removal and
// client creation, in order) to what it read and seals the result, so no save
// ever drops a record another process stored or brings back one it removed.
// Whether the file changed is told by a digest of its bytes, so it is cheap
// and independent of timestamps; reading a changed file costs one scrypt at
// its work factor, and an unchanged one none.
//
// Every operation except initialize fails with Error when the vault for that
// path has not been initialised in this process. Thread safe; save() of one
// path is serialised so a later save never loses to an earlier one.
class Vault {
public:
    // The salt file is bound once, at start. work_factor is the scrypt work
    // factor of every save (tests lower it; production keeps 19).
    explicit Vault(std::filesystem::path salt_file, int work_factor = kSnapshotWorkFactor);
    ~Vault();
    Vault(const Vault&) = delete;
    Vault& operator=(const Vault&) = delete;

    // Derives the key from the password; opens the file when it exists,
    // otherwise holds an empty vault for the path. A file that cannot be
    // opened with the key (wrong password, damaged file, replaced or missing
    // salt) fails and nothing on disk is changed or repaired. A path initialised before
    // keeps its earlier state when a new initialise fails. An opened file whose
    // index (vault_index.hpp) is missing or out of date gets it written.
    void initialize(const std::filesystem::path& snapshot_path, const LockedBytes& password);
    // Fails with VaultClientMissing when the open vault has no client of
    // that name.
    void load_client(const std::filesystem::path& snapshot_path, const std::string& client);
    // Adds an empty client. Fails when the client exists already, so an
    // existing client's records are never replaced by an empty set.
    void create_client(const std::filesystem::path& snapshot_path, const std::string& client);
    // The record's bytes as memory holds them, or nothing when there is no
    // such record. Call refresh() first to see other processes' saves.
    std::optional<SecretBytes> get_store_record(const std::filesystem::path& snapshot_path, const std::string& client,
                                                const std::string& key);
    // Stages an insert or replacement in memory until the next save.
    void save_store_record(const std::filesystem::path& snapshot_path, const std::string& client,
                           const std::string& key, SecretBytes value);
    // Stages a removal in memory until the next save. The removed bytes, or
    // nothing when there was no such record.
    std::optional<SecretBytes> remove_store_record(const std::filesystem::path& snapshot_path,
                                                   const std::string& client, const std::string& key);
    // Inserts or replaces one record and saves, as one step: under the lock
    // file the vault is read again when another process saved since, the
    // change is applied on top (with any staged changes) and the result is
    // sealed. Memory takes the change only once the file holds it: when any
    // step fails (the client is missing, the lock, the read or the write
    // fails, or the file another process saved cannot be opened with the key)
    // memory and the staged changes are as they were before the call, and no
    // later save seals the change.
    void put_and_save(const std::filesystem::path& snapshot_path, const std::string& client, const std::string& key,
                      SecretBytes value);
    // Removes one record (absent is fine) and saves, as one step, with the
    // guarantees of put_and_save.
    void remove_and_save(const std::filesystem::path& snapshot_path, const std::string& client, const std::string& key);
    // Reads the file again when another process saved it since this vault
    // last read or wrote it; unsaved changes are applied again on top. A
    // missing file changes nothing. Throws Error when the changed file cannot
    // be opened with the key; memory is then left as it was.
    void refresh(const std::filesystem::path& snapshot_path);
    // Writes the whole vault of the path to its file, encrypted with its key,
    // under the lock file and merged with other processes' saves as described
    // above, then writes the index beside it. Fails, writing nothing, when a
    // file another process saved cannot be opened with the key; memory and
    // the staged changes are then as they were.
    void save(const std::filesystem::path& snapshot_path);

private:
    struct OpenVault;
    struct Change;
    std::shared_ptr<OpenVault> find(const std::filesystem::path& snapshot_path) const;
    std::shared_ptr<OpenVault> find_locked(const std::filesystem::path& snapshot_path) const;
    // REQUIRES: vault.file_mutex is held.
    void reload_if_changed(OpenVault& vault);
    // Seals the staged changes and `change` (when given) as described for
    // save and put_and_save.
    void seal(const std::filesystem::path& snapshot_path, const Change* change);
    static void keep_index_current(const std::filesystem::path& snapshot_path, const VaultIndex& index);

    const std::filesystem::path salt_file_;
    const int work_factor_;
    mutable std::mutex mutex_;  // guards vaults_ and every OpenVault's clients and pending changes
    std::map<std::filesystem::path, std::shared_ptr<OpenVault>> vaults_;
};

}  // namespace quorvane::vault
