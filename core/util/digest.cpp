/*
 * Hashes bytes with libsodium's SHA-256 and spells the 32-byte result as 64 hex digits, high half
 * first, so byte 0x0a becomes "0a".
 */
#include "core/util/digest.hpp"

#include <sodium.h>

namespace quorvane {

std::string sha256_hex(std::string_view bytes) {
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(sizeof hash * 2);
    for (unsigned char byte : hash) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    return hex;
}

}  // namespace quorvane
