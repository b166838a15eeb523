#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/vault/secret_bytes.hpp"

namespace quorvane::vault {

inline constexpr const char* kUnlockPasswordFileName = "stronghold-unlock-secret.txt";

// The vault's unlock password, kept in "stronghold-unlock-secret.txt" in the
// local data directory. Returns the file's content trimmed of white space when
// that is not empty (legacy_password is then ignored). Otherwise (missing or
// blank file) writes and returns legacy_password when it is given and not
// empty, or else 64 lowercase hex digits from 32 bytes of the OS random
// source. The file is written with mode 0600 (also when a blank file already
// existed with wider bits) and its parent directories are created. A missing
// file is created exclusively: when another process creates it at the same
// moment, the password written first is returned by both. A blank file is
// replaced atomically, which alone cannot tell two writers apart.
//
// REQUIRES: the caller holds the vault's lock file (lock_file_of in
// vault.hpp) whenever another process may start at the same moment, so the
// second of two starts over a blank file reads the password the first wrote.
//
// Throws Error carrying the underlying failure's text (reading, creating
// directories, random source, writing). Never hand the result to the web view.
LockedBytes read_or_create_stronghold_password(const std::filesystem::path& local_data_dir,
                                               std::optional<std::string_view> legacy_password);

// The password the file holds, trimmed as above; nothing when the file is
// missing or blank. Writes nothing and needs no lock. Throws Error as above.
std::optional<LockedBytes> read_stronghold_password(const std::filesystem::path& local_data_dir);

}  // namespace quorvane::vault
