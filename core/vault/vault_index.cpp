/*
 * Stores the names of a vault's non-empty records as JSON beside the vault file, bound to that
 * file's exact bytes by a digest. Writing turns the digest into hex and replaces the index file in
 * one step; reading parses it back and checks the type of each field it uses. A reader that needs
 * current keys also hashes the vault file and drops the index when the digests differ. Reading
 * turns failures into an empty result, so callers need no error handling of their own.
 */
#include "core/vault/vault_index.hpp"

#include <sodium.h>

#include <exception>
#include <string_view>

#include "core/util/error.hpp"
#include "core/util/json.hpp"
#include "core/vault/secure_file.hpp"

namespace quorvane::vault {
namespace fs = std::filesystem;
namespace {

constexpr int kIndexFormat = 1;

std::string hex_of(const FileDigest& digest) {
    // Two characters per byte plus the terminating NUL that sodium writes: 65 for a 32-byte
    // digest.
    char hex[2 * sizeof(FileDigest) + 1];
    sodium_bin2hex(hex, sizeof hex, digest.data(), digest.size());
    return hex;
}

std::optional<FileDigest> digest_from_hex(const std::string& hex) {
    FileDigest digest{};
    size_t decoded = 0;
    const char* end = nullptr;
    // Given an end pointer, sodium_hex2bin can stop at a non-hex character and still return 0, so
    // the count is checked too: 10 good characters before a bad one decode to 5 bytes, not 32.
    if (hex.size() != 2 * digest.size() ||
        sodium_hex2bin(digest.data(), digest.size(), hex.data(), hex.size(), nullptr, &decoded, &end) != 0 ||
        decoded != digest.size())
        return std::nullopt;
    return digest;
}

std::optional<VaultIndex> index_from_json(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    const Json* format = find_member(record, "format");
    const Json* vault = find_member(record, "vault");
    const Json* clients = find_member(record, "clients");
    if (!format || *format != kIndexFormat || !vault || !vault->is_string() || !clients || !clients->is_object())
        return std::nullopt;
    std::optional<FileDigest> digest = digest_from_hex(vault->get<std::string>());
    if (!digest) return std::nullopt;
    VaultIndex index{*digest, {}};
    for (const auto& [client, keys] : clients->items()) {
        if (!keys.is_array()) return std::nullopt;
        // Creates the entry even for an empty array; without it, a client with no keys would make
        // the index compare unequal at each initialize and be rewritten.
        std::set<std::string>& listed = index.record_keys[client];
        for (const Json& key : keys) {
            if (!key.is_string()) return std::nullopt;
            listed.insert(key.get<std::string>());
        }
    }
    return index;
}

}  // namespace

FileDigest digest_of(std::span<const uint8_t> bytes) {
    ensure_sodium();
    FileDigest digest{};
    crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
    return digest;
}

fs::path index_file_of(const fs::path& snapshot_path) {
    fs::path index = snapshot_path;
    index += ".index";
    return index;
}

void write_vault_index(const fs::path& snapshot_path, const VaultIndex& index) {
    // Starts as an object because a null, left when there are no clients, would be rejected by
    // index_from_json.
    Json clients = Json::object();
    for (const auto& [client, keys] : index.record_keys) clients[client] = Json(keys);
    Json record{{"format", kIndexFormat}, {"vault", hex_of(index.vault_digest)}, {"clients", clients}};
    std::string text = to_compact_text(record) + "\n";
    replace_file_atomically(index_file_of(snapshot_path),
                            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                            Durability::Unflushed);
}

std::optional<VaultIndex> read_vault_index(const fs::path& snapshot_path) {
    try {
        std::optional<SecretBytes> bytes = read_whole_file(index_file_of(snapshot_path));
        if (!bytes) return std::nullopt;
        return index_from_json(
            parse_json_strict(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<RecordKeys> current_record_keys(const fs::path& snapshot_path) {
    std::optional<VaultIndex> index = read_vault_index(snapshot_path);
    if (!index) return std::nullopt;
    try {
        // A save landing between the two reads leaves an old index against a new file; the digests
        // then differ and nothing is returned.
        std::optional<SecretBytes> vault = read_whole_file(snapshot_path);
        if (!vault || digest_of(*vault) != index->vault_digest) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return std::move(index->record_keys);
}

}  // namespace quorvane::vault
