#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/vault/secret_bytes.hpp"

namespace quorvane::vault {

// The vault file envelope: the magic "PARTI", the format version 3 as an
// unsigned 16-bit little-endian number, then an age v1 file with one scrypt
// recipient whose passphrase is the 32-byte vault key and whose plaintext is
// one raw LZ4 block (no frame, no size prefix) of the serialised state.
inline constexpr int kSnapshotWorkFactor = 19;
inline constexpr int kSnapshotMaximumWorkFactor = 23;
inline constexpr size_t kSnapshotMinimumSize = 173;
// The largest serialised state a read will inflate; far above two secrets.
inline constexpr size_t kSnapshotMaximumStateSize = 64 * 1024 * 1024;

// REQUIRES: key holds the 32-byte vault key; 1 <= work_factor <= 30.
// Production always writes kSnapshotWorkFactor; tests pass a small one.
std::vector<uint8_t> seal_snapshot(std::span<const uint8_t> state, const LockedBytes& key,
                                   int work_factor = kSnapshotWorkFactor);

// The serialised state inside a vault file. Throws Error whose text is a
// short lower-case reason without a final period (too short, wrong magic,
// unsupported version, work factor too high, wrong key, damaged content).
SecretBytes open_snapshot(std::span<const uint8_t> file, const LockedBytes& key);

}  // namespace quorvane::vault
