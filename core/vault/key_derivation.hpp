#pragma once

#include <filesystem>

#include "core/vault/secret_bytes.hpp"

namespace quorvane::vault {

inline constexpr const char* kSaltFileName = "stronghold-salt.txt";
inline constexpr size_t kSaltSize = 32;
inline constexpr size_t kVaultKeySize = 32;

// Derives the 32-byte vault key from the unlock password: Argon2id v1.3,
// 19,456 KiB, 2 passes, 1 lane, with the 32-byte salt kept in salt_file.
// When salt_file does not exist, 32 bytes from libsodium's CSPRNG (seeded
// from the OS) are written there first, atomically and with mode 0600, so a
// torn write can never leave a short salt behind; when another process
// creates it at the same moment, the salt that was written first is used.
//
// Throws Error when the salt file exists but is not a regular file of exactly
// 32 bytes, cannot be read or written, or the derivation fails. An existing
// salt file is never changed.
//
// With SaltCreation::Refused a missing salt file is an error instead: a new
// salt could never open a vault file that already exists.
enum class SaltCreation { Allowed, Refused };
LockedBytes derive_vault_key(const LockedBytes& password, const std::filesystem::path& salt_file,
                             SaltCreation salt_creation = SaltCreation::Allowed);

}  // namespace quorvane::vault
