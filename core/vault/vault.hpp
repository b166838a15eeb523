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

namespace quorvane::vault {

// load_client's failure when the open vault has no client of that name; its
// only failure that may be answered by creating the client.
class VaultClientMissing : public Error {
public:
    using Error::Error;
};

// The encrypted vault: for each snapshot path initialised in this process, a
// set of named clients, each a record store mapping a key (text) to a value
// (bytes). Everything lives in memory until save() writes the whole vault of
// one path to its file.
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
    // keeps its earlier state when a new initialise fails.
    void initialize(const std::filesystem::path& snapshot_path, const LockedBytes& password);
    // Fails with VaultClientMissing when the open vault has no client of
    // that name.
    void load_client(const std::filesystem::path& snapshot_path, const std::string& client);
    // Adds an empty client. Fails when the client exists already, so an
    // existing client's records are never replaced by an empty set.
    void create_client(const std::filesystem::path& snapshot_path, const std::string& client);
    // The record's bytes, or nothing when there is no such record.
    std::optional<SecretBytes> get_store_record(const std::filesystem::path& snapshot_path, const std::string& client,
                                                const std::string& key);
    // Inserts or replaces.
    void save_store_record(const std::filesystem::path& snapshot_path, const std::string& client,
                           const std::string& key, SecretBytes value);
    // The removed bytes, or nothing when there was no such record.
    std::optional<SecretBytes> remove_store_record(const std::filesystem::path& snapshot_path,
                                                   const std::string& client, const std::string& key);
    // Writes the whole vault of the path to its file, encrypted with its key.
    void save(const std::filesystem::path& snapshot_path);

private:
    struct OpenVault;
    std::shared_ptr<OpenVault> find(const std::filesystem::path& snapshot_path) const;

    const std::filesystem::path salt_file_;
    const int work_factor_;
    mutable std::mutex mutex_;  // guards vaults_ and every OpenVault's clients
    std::map<std::filesystem::path, std::shared_ptr<OpenVault>> vaults_;
};

}  // namespace quorvane::vault
