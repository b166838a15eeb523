#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/vault/secret_bytes.hpp"

namespace quorvane::vault {

// The age v1 file format (age-encryption.org/v1) with a single scrypt
// (passphrase) recipient: the outer layer of the vault file, written from the
// format's public description.
//
// work_factor is the base-2 logarithm of the scrypt cost N; memory use is
// 128 * 8 * 2^work_factor bytes (512 MiB at 19), so call these off the UI
// thread.

// Encrypts plaintext under the passphrase with a fresh file key, salt and
// payload nonce. REQUIRES: 1 <= work_factor <= 30.
// Throws Error when the key derivation cannot run (e.g. out of memory).
std::vector<uint8_t> age_encrypt_with_passphrase(std::span<const uint8_t> plaintext,
                                                 std::span<const uint8_t> passphrase, int work_factor);

// Decrypts an age v1 file whose only recipient stanza is scrypt, refusing a
// work factor above maximum_work_factor before doing any work. Throws Error
// whose text is a short lower-case reason without a final period (callers
// place it inside their own sentence): malformed header, unsupported
// recipient, wrong passphrase, damaged payload.
SecretBytes age_decrypt_with_passphrase(std::span<const uint8_t> file, std::span<const uint8_t> passphrase,
                                        int maximum_work_factor);

}  // namespace quorvane::vault
