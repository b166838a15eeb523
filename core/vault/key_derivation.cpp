#include "core/vault/key_derivation.hpp"

#include <argon2.h>
#include <sodium.h>

#include <string>

#include "core/platform/paths.hpp"
#include "core/util/error.hpp"
#include "core/vault/secure_file.hpp"

namespace quorvane::vault {
namespace fs = std::filesystem;
namespace {

// These three costs enter the Argon2 result: changing one gives a different key, and vaults made
// before would no longer open.
constexpr uint32_t kMemoryKibibytes = 19456;
constexpr uint32_t kPasses = 2;
constexpr uint32_t kLanes = 1;

SecretBytes read_salt(const fs::path& salt_file) {
    std::optional<SecretBytes> salt = read_whole_file(salt_file);
    if (!salt) throw Error("The vault salt \"" + salt_file.string() + "\" disappeared while it was read.");
    if (salt->size() != kSaltSize)
        throw Error("The vault salt \"" + salt_file.string() + "\" holds " + std::to_string(salt->size()) +
                    " bytes instead of 32, so the vault key cannot be derived.");
    return std::move(*salt);
}

SecretBytes read_or_create_salt(const fs::path& salt_file, SaltCreation salt_creation) {
    std::error_code error;
    fs::file_status status = fs::status(salt_file, error);
    if (fs::exists(status)) {
        // A directory or device in its place would otherwise make us write a
        // fresh salt somewhere and lock the user out of the existing vault.
        if (!fs::is_regular_file(status))
            throw Error("The vault salt \"" + salt_file.string() + "\" is not a regular file.");
        return read_salt(salt_file);
    }
    if (salt_creation == SaltCreation::Refused)
        throw Error("The vault salt \"" + salt_file.string() +
                    "\" is missing, so the existing vault cannot be unlocked.");
    fs::create_directories(salt_file.parent_path(), error);
    if (error)
        throw Error("Could not create the directory \"" + salt_file.parent_path().string() +
                    "\": " + platform::os_error_text(error) + ".");
    ensure_sodium();
    SecretBytes salt(kSaltSize);
    randombytes_buf(salt.data(), salt.size());
    // Two first starts at once (the window and the command line) must end
    // up with one salt: a salt replaced after a vault was sealed with the
    // first would lock that vault for good.
    if (!create_file_exclusively(salt_file, salt)) return read_salt(salt_file);
    return salt;
}

}  // namespace

LockedBytes derive_vault_key(const LockedBytes& password, const fs::path& salt_file, SaltCreation salt_creation) {
    SecretBytes salt = read_or_create_salt(salt_file, salt_creation);
    LockedBytes key(kVaultKeySize);
    // argon2id_hash_raw is version 1.3 (ARGON2_VERSION_NUMBER) with no
    // secret and no associated data.
    int result = argon2id_hash_raw(kPasses, kMemoryKibibytes, kLanes, password.data(), password.size(), salt.data(),
                                   salt.size(), key.data(), key.size());
    if (result != ARGON2_OK)
        throw Error(std::string("The vault key could not be derived: ") + argon2_error_message(result) + ".");
    return key;
}

}  // namespace quorvane::vault
