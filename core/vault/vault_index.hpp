#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

namespace quorvane::vault {

// The vault index: a small plain file beside the vault file (its name +
// ".index", mode 0600) naming, for each client, the keys of its non-empty
// records, never a value, together with a digest of the vault file it
// describes. It tells a process whether a secret is stored without the key
// derivations of opening the vault. An index whose digest is not that of the
// vault file as it is now describes an older file and is not used, so a crash
// between the two writes, or a vault saved by a version that kept no index,
// can never mislead a reader.

// BLAKE2b-256 of a sealed vault file. Every seal draws a fresh salt and
// nonce, so two seals never share a digest, even of the same records.
using FileDigest = std::array<uint8_t, 32>;
FileDigest digest_of(std::span<const uint8_t> bytes);

// Client name → the keys of its non-empty records (an empty record counts as
// absent everywhere).
using RecordKeys = std::map<std::string, std::set<std::string>>;

struct VaultIndex {
    FileDigest vault_digest{};
    RecordKeys record_keys;
    bool operator==(const VaultIndex&) const = default;
};

std::filesystem::path index_file_of(const std::filesystem::path& snapshot_path);

// REQUIRES: the caller holds the vault's lock and `index` describes the vault
// file as it was last written. The write is atomic but not flushed: an index
// lost in a crash is noticed by its digest and written again on the next open.
// Throws Error.
void write_vault_index(const std::filesystem::path& snapshot_path, const VaultIndex& index);

// The index beside the vault file; nothing when it is missing or cannot be
// read or understood. Never throws.
std::optional<VaultIndex> read_vault_index(const std::filesystem::path& snapshot_path);

// The record keys of the vault file as it is now, from its index: nothing when
// either file is missing or unreadable or the index describes another file.
// Costs two small file reads and a hash, no key derivation. Never throws.
std::optional<RecordKeys> current_record_keys(const std::filesystem::path& snapshot_path);

}  // namespace quorvane::vault
