/*
 * Helpers with which the vault tests read, write and compare real files. Text and directory
 * comparisons are built on file_bytes, so content is compared byte for byte. A file that cannot be
 * read shows up as empty content or mode 0, not as an exception, and the comparison in the test
 * then reports it.
 */
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/vault/secret_bytes.hpp"

namespace quorvane::vault::testing {

// Stream buffer iterators take the bytes unformatted, so whitespace and NUL bytes are kept.
inline std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Replaces the whole content. The parent directory must already exist, because opening a stream
// does not create it.
inline void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

inline std::string file_text(const std::filesystem::path& path) {
    std::vector<uint8_t> bytes = file_bytes(path);
    return {bytes.begin(), bytes.end()};
}

// The permission bits of a file (0 when it does not exist).
inline unsigned file_mode(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return 0;
    // The mask drops the file type bits: a regular file with mode 0100600 gives 0600.
    return status.st_mode & 07777;
}

inline std::string text_of(const SecretBytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

inline std::vector<uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// Every entry below a directory with its content, to show that a failed
// operation changed nothing on disk.
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> directory_snapshot(const std::filesystem::path& root) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // Other entries get a trailing slash and no content, so a file that turned into a
        // directory of the same name still makes a difference.
        if (entry.is_regular_file())
            entries.emplace_back(entry.path().string(), file_bytes(entry.path()));
        else
            entries.emplace_back(entry.path().string() + "/", std::vector<uint8_t>{});
    }
    // Directory iteration has no fixed order, so two listings of the same tree are comparable only
    // after sorting.
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace quorvane::vault::testing
