/*
 * Offers text records on top of one Vault client and opens the vault on first use. Each record
 * method calls open() first; the first such call settles the password, retires the legacy record,
 * initialises the vault and makes sure the client exists, while the others wait for its result.
 * Changes go to memory and then straight to the file.
 */
#include "core/vault/vault_session.hpp"

#include "core/util/error.hpp"
#include "core/util/json.hpp"
#include "core/util/text.hpp"
#include "core/vault/unlock_password.hpp"

namespace quorvane::vault {
namespace fs = std::filesystem;

std::optional<std::string> legacy_password_from_record(const std::string& record_text) {
    // Malformed JSON yields a discarded value instead of an exception, and that is not an object.
    // {"value":"abc"} gives abc; {"value":7}, [] and an empty string value give nothing.
    Json record = Json::parse(record_text, nullptr, /*allow_exceptions=*/false);
    if (!record.is_object()) return std::nullopt;
    auto value = record.find("value");
    if (value == record.end() || !value->is_string()) return std::nullopt;
    std::string password = value->get<std::string>();
    if (password.empty()) return std::nullopt;
    return password;
}

VaultSession::VaultSession(Vault& vault, fs::path local_data_dir, fs::path data_dir, LegacyPasswordRecord legacy_record)
    : vault_(vault),
      local_data_dir_(std::move(local_data_dir)),
      snapshot_path_(std::move(data_dir) / kVaultFileName),
      legacy_record_(std::move(legacy_record)) {}

void VaultSession::open() {
    std::shared_future<void> opened;
    bool first = false;
    std::promise<void> promise;
    {
        std::lock_guard lock(mutex_);
        // Whoever finds opened_ unset does the work. It stays set afterwards, so a failure is also
        // kept and rethrown to later callers without a new attempt.
        if (!opened_) {
            opened_ = promise.get_future().share();
            first = true;
        }
        opened = *opened_;
    }
    if (first) {
        try {
            // Runs outside mutex_, so other callers wait on the future, not on the lock.
            open_once();
            promise.set_value();
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    }
    opened.get();
}

void VaultSession::open_once() {
    std::optional<std::string> legacy_password;
    if (legacy_record_.read) {
        if (std::optional<std::string> record = legacy_record_.read())
            legacy_password = legacy_password_from_record(*record);
    }
    LockedBytes password = read_or_create_stronghold_password(
        local_data_dir_, legacy_password ? std::optional<std::string_view>(*legacy_password) : std::nullopt);
    // Only now does the password file hold a password, so the old record
    // may go; had the command failed, it would stay for the next attempt.
    if (legacy_password) {
        wipe(legacy_password->data(), legacy_password->size());
        if (legacy_record_.remove) legacy_record_.remove();
    }

    vault_.initialize(snapshot_path_, password);
    try {
        vault_.load_client(snapshot_path_, kVaultClientName);
    } catch (const VaultClientMissing&) {
        // A fresh vault: create the client and the file at once. Any other
        // failure propagates, so a vault we could not read as expected is
        // never overwritten with an empty one.
        vault_.create_client(snapshot_path_, kVaultClientName);
        vault_.save(snapshot_path_);
    }
}

std::optional<std::string> VaultSession::read_text(const std::string& key) {
    open();
    std::optional<SecretBytes> value = vault_.get_store_record(snapshot_path_, kVaultClientName, key);
    if (!value) return std::nullopt;
    return to_valid_utf8(std::string_view(reinterpret_cast<const char*>(value->data()), value->size()));
}

void VaultSession::write_text(const std::string& key, const std::string& text) {
    open();
    // Changed in memory first: when save throws, the new value stays there and goes out with the
    // next save that succeeds.
    vault_.save_store_record(snapshot_path_, kVaultClientName, key, secret_bytes_of(text));
    vault_.save(snapshot_path_);
}

void VaultSession::remove_record(const std::string& key) {
    open();
    // A missing key is not an error; the file is rewritten all the same.
    vault_.remove_store_record(snapshot_path_, kVaultClientName, key);
    vault_.save(snapshot_path_);
}

}  // namespace quorvane::vault
