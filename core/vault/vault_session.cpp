#include "core/vault/vault_session.hpp"

#include <atomic>
#include <chrono>
#include <exception>

#include "core/util/error.hpp"
#include "core/util/json.hpp"
#include "core/util/text.hpp"
#include "core/vault/file_lock.hpp"
#include "core/vault/secure_file.hpp"
#include "core/vault/unlock_password.hpp"
#include "core/vault/vault_index.hpp"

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
    LockedBytes password = unlock_password(legacy_password);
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

LockedBytes VaultSession::unlock_password(const std::optional<std::string>& legacy_password) {
    // Every start after the first finds the password without waiting for
    // another process's save to let go of the lock.
    if (std::optional<LockedBytes> password = read_stronghold_password(local_data_dir_)) return std::move(*password);
    // A missing file is created exclusively, but a blank one is replaced:
    // two starts over it would each write a password of their own, and one
    // of them would seal the vault with a password the file no longer holds.
    // Under the vault's lock the second start reads what the first wrote.
    std::error_code error;
    fs::create_directories(snapshot_path_.parent_path(), error);  // a failure shows in the lock below
    FileLock lock = FileLock::acquire(lock_file_of(snapshot_path_));
    return read_or_create_stronghold_password(
        local_data_dir_, legacy_password ? std::optional<std::string_view>(*legacy_password) : std::nullopt);
}

bool VaultSession::open_failed() {
    std::shared_future<void> opened;
    {
        std::lock_guard lock(mutex_);
        if (!opened_) return false;
        opened = *opened_;
    }
    if (opened.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    try {
        opened.get();
    } catch (...) {
        return true;
    }
    return false;
}

std::optional<std::string> VaultSession::read_text(const std::string& key) {
    open();
    vault_.refresh(snapshot_path_);
    std::optional<SecretBytes> value = vault_.get_store_record(snapshot_path_, kVaultClientName, key);
    if (!value) return std::nullopt;
    return to_valid_utf8(std::string_view(reinterpret_cast<const char*>(value->data()), value->size()));
}

void VaultSession::write_text(const std::string& key, const std::string& text) {
    open();
    vault_.put_and_save(snapshot_path_, kVaultClientName, key, secret_bytes_of(text));
}

void VaultSession::remove_record(const std::string& key) {
    open();
    vault_.remove_and_save(snapshot_path_, kVaultClientName, key);
}

std::optional<bool> VaultSession::record_presence(const std::string& key) {
    if (open_failed()) return std::nullopt;
    std::optional<RecordKeys> keys = current_record_keys(snapshot_path_);
    if (!keys) return std::nullopt;
    auto client = keys->find(kVaultClientName);
    return client != keys->end() && client->second.count(key) > 0;
}

std::uint64_t VaultSession::revision() {
    std::optional<SecretBytes> file;
    try {
        file = read_whole_file(snapshot_path_);
    } catch (const std::exception&) {
        // Unreadable now: a number no earlier answer had, so no cached value
        // is trusted and the caller's read reports what is wrong.
        static std::atomic<std::uint64_t> unreadable{0};
        return (std::uint64_t{1} << 63) | unreadable++;
    }
    if (!file) return 0;
    FileDigest digest = digest_of(*file);
    std::uint64_t number = 0;
    for (size_t i = 0; i < sizeof number; ++i) number = (number << 8) | digest[i];
    return number;
}

}  // namespace quorvane::vault
