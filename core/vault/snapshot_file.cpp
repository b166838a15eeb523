/*
 * Turns serialised vault state into the bytes of a vault file and back. Sealing compresses first
 * and encrypts second, then puts the magic and version in front. Opening checks size, magic and
 * version, which are in the clear, before it decrypts and inflates. The compressed data is still
 * secret, so it is kept in wiping buffers on both paths.
 */
#include "core/vault/snapshot_file.hpp"

#include <lz4.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/util/error.hpp"
#include "core/vault/age_file.hpp"

namespace quorvane::vault {
namespace {

constexpr char kMagic[5] = {'P', 'A', 'R', 'T', 'I'};
constexpr uint16_t kVersion = 3;
constexpr size_t kPreambleSize = sizeof kMagic + 2;

}  // namespace

std::vector<uint8_t> seal_snapshot(std::span<const uint8_t> state, const LockedBytes& key, int work_factor) {
    // Keeps the casts to int below in range, since LZ4 takes its sizes as int.
    if (state.size() > static_cast<size_t>(LZ4_MAX_INPUT_SIZE))
        throw Error("The vault holds too much data to be saved.");
    SecretBytes compressed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(state.size()))));
    int compressed_size =
        LZ4_compress_default(reinterpret_cast<const char*>(state.data()), reinterpret_cast<char*>(compressed.data()),
                             static_cast<int>(state.size()), static_cast<int>(compressed.size()));
    if (compressed_size <= 0) throw Error("The vault data could not be compressed.");
    compressed.resize(static_cast<size_t>(compressed_size));

    std::vector<uint8_t> encrypted = age_encrypt_with_passphrase(compressed, key.bytes(), work_factor);
    std::vector<uint8_t> file(kMagic, kMagic + sizeof kMagic);
    // Low byte first: version 3 is stored as 03 00, which open_snapshot reads back as 3 | (0 <<
    // 8).
    file.push_back(kVersion & 0xff);
    file.push_back(kVersion >> 8);
    file.insert(file.end(), encrypted.begin(), encrypted.end());
    return file;
}

SecretBytes open_snapshot(std::span<const uint8_t> file, const LockedBytes& key) {
    // Must come first: it guarantees that the magic and bytes 5 and 6 exist before they are read.
    if (file.size() < kSnapshotMinimumSize) throw Error("it is too short (" + std::to_string(file.size()) + " bytes)");
    if (std::memcmp(file.data(), kMagic, sizeof kMagic) != 0) throw Error("it does not start with the vault magic");
    uint16_t version = static_cast<uint16_t>(file[5] | (file[6] << 8));
    if (version != kVersion) throw Error("its format version " + std::to_string(version) + " is not supported");

    SecretBytes compressed =
        age_decrypt_with_passphrase(file.subspan(kPreambleSize), key.bytes(), kSnapshotMaximumWorkFactor);
    // A raw block does not record its decompressed size, and the decoder
    // reports "too small" and "corrupt" alike: grow the buffer up to what the
    // block could possibly expand to (LZ4 expands at most 255-fold), capped.
    const size_t limit = std::min(kSnapshotMaximumStateSize, compressed.size() * 255 + 64);
    // For a 100-byte block the limit is 25564, so the sizes tried are 4096, 8192, 16384 and 25564;
    // a failure at the limit is taken as damage.
    size_t capacity = std::min(limit, std::max<size_t>(4096, compressed.size() * 4));
    for (;;) {
        SecretBytes state(capacity);
        int size =
            LZ4_decompress_safe(reinterpret_cast<const char*>(compressed.data()), reinterpret_cast<char*>(state.data()),
                                static_cast<int>(compressed.size()), static_cast<int>(state.size()));
        // Zero is a valid result, an empty state; only a negative one means failure.
        if (size >= 0) {
            state.resize(static_cast<size_t>(size));
            return state;
        }
        if (capacity >= limit) throw Error("its compressed content is damaged");
        capacity = std::min(limit, capacity * 2);
    }
}

}  // namespace quorvane::vault
