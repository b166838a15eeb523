/*
 * Turns names, numbers and random bytes into identifier texts. The name-based forms depend on
 * their arguments alone, while the random form draws fresh bytes from libsodium. The version-4 and
 * version-5 makers stamp bits into 16 bytes and share one formatter; derived_id edits hex text
 * instead.
 */
#include "core/util/ids.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <cstdio>

#include "core/util/error.hpp"
#include "core/util/text.hpp"

namespace quorvane {
namespace {

std::string uuid_text(const std::uint8_t (&bytes)[16]) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping; 32 digits and 4 dashes
        // fill the reserved 36.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

}  // namespace

const UuidNamespace kUuidNamespaceDns = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                         0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
const UuidNamespace kUuidNamespaceUrl = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                         0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

std::string derived_id(std::string_view name) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (char32_t point : code_points(name)) {
        // XOR comes before the multiply, as FNV-1a requires, and the unsigned product wraps modulo
        // 2^64.
        hash ^= static_cast<std::uint64_t>(point);
        hash *= 1099511628211ULL;
    }
    // The hash fills the low 16 of 32 hex digits; the high half is all zeros.
    char low[17];
    std::snprintf(low, sizeof low, "%016llx", static_cast<unsigned long long>(hash));
    std::string c = std::string(16, '0') + low;
    // The variant bits overwrite the hash's top two bits: a hash of cbf29ce484222325 turns cb into
    // 8b and gives 00000000-0000-5000-8bf2-9ce484222325.
    unsigned variant = (static_cast<unsigned>(std::stoul(c.substr(16, 2), nullptr, 16)) & 63u) | 128u;
    char variant_text[3];
    std::snprintf(variant_text, sizeof variant_text, "%02x", variant);
    return c.substr(0, 8) + "-" + c.substr(8, 4) + "-5" + c.substr(13, 3) + "-" + variant_text + c.substr(18, 2) + "-" +
           c.substr(20, 12);
}

// A name without a slash is kept unchanged; "octo/app" with 7 gives "github:octo~app:7".
std::string pull_request_id(std::string_view repository_full_name, long long number) {
    std::string name(repository_full_name);
    if (auto slash = name.find('/'); slash != std::string::npos) name[slash] = '~';
    return "github:" + name + ":" + std::to_string(number);
}

std::string random_uuid() {
    // sodium_init is idempotent and thread safe; it makes randombytes use the
    // kernel's generator.
    if (sodium_init() < 0) throw Error("Could not start the random number generator.");
    std::uint8_t bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    // Version 4 fills the high half of byte 6 and the variant the top two bits of byte 8, leaving
    // 122 random bits.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    return uuid_text(bytes);
}

std::string uuid_v5(const UuidNamespace& name_space, std::string_view name) {
    std::string input(reinterpret_cast<const char*>(name_space.data()), name_space.size());
    input.append(name);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    // SHA-1 yields 20 bytes, of which the first 16 are kept; the size test ensures that the copy
    // reads bytes the digest filled.
    if (EVP_Digest(input.data(), input.size(), digest, &digest_size, EVP_sha1(), nullptr) != 1 || digest_size < 16)
        throw Error("Could not compute a SHA-1 digest.");
    std::uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = digest[i];
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x50);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    return uuid_text(bytes);
}

}  // namespace quorvane
