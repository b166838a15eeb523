#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "core/vault/secret_bytes.hpp"

namespace quorvane::vault {

// Reads a whole file. Returns nothing when the file does not exist; throws
// Error with the system's description for any other failure.
std::optional<SecretBytes> read_whole_file(const std::filesystem::path& path);

// Whether a write waits until its bytes and directory entry are on disk.
// Unflushed suits files that can be rebuilt and are checked before use.
enum class Durability { Flushed, Unflushed };

// Replaces `target` so that a reader sees either the old or the new content,
// never a torn mix: writes a sibling temporary file (target + "." + 12 lower-
// case hex digits from 6 random bytes) created exclusively with mode 0600,
// flushes it to disk (Durability::Flushed), renames it over the target and
// flushes the directory. The temporary file is removed when any step fails.
// Throws Error.
void replace_file_atomically(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                             Durability durability = Durability::Flushed);

// Creates `target` with exactly these bytes (mode 0600, flushed) unless a file
// of that name exists already, in which case nothing is written and false is
// returned. Readers never see a partly written target, and of several
// processes creating the same file at once exactly one succeeds. Throws Error.
bool create_file_exclusively(const std::filesystem::path& target, std::span<const uint8_t> bytes);

}  // namespace quorvane::vault
