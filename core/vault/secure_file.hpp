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

// Replaces `target` so that a reader sees either the old or the new content,
// never a torn mix: writes a sibling temporary file (target + "." + 12 lower-
// case hex digits from 6 random bytes) created exclusively with mode 0600,
// flushes it to disk, renames it over the target and flushes the directory.
// The temporary file is removed when any step fails. Throws Error.
void replace_file_atomically(const std::filesystem::path& target, std::span<const uint8_t> bytes);

}  // namespace quorvane::vault
