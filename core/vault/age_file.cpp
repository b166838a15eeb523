/*
 * Encrypts and decrypts files through a chain of keys: scrypt turns the passphrase into a wrap
 * key, the wrap key seals a random file key in the header, and HKDF derives the header MAC key and
 * the payload key from that file key. Encryption writes header, MAC, payload nonce and sealed
 * chunks in this order. Decryption follows the same order, refusing a malformed header before the
 * costly scrypt run and checking the MAC before it opens the payload. Errors leave as exceptions,
 * so a caller gets plaintext only after the final chunk has been authenticated.
 */
#include "core/vault/age_file.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/error.hpp"

namespace quorvane::vault {
namespace {

constexpr std::string_view kVersionLine = "age-encryption.org/v1";
constexpr std::string_view kScryptLabel = "age-encryption.org/v1/scrypt";
constexpr size_t kFileKeySize = 16;
constexpr size_t kStanzaSaltSize = 16;
constexpr size_t kTagSize = crypto_aead_chacha20poly1305_ietf_ABYTES;
constexpr size_t kPayloadNonceSize = 16;
// Plaintext bytes per chunk; in the file each full chunk takes kTagSize more, 65552 bytes.
constexpr size_t kChunkSize = 64 * 1024;
constexpr size_t kColumnsPerBodyLine = 64;

// Never returns, which lets callers use a value straight after the check that guards it.
[[noreturn]] void fail(const std::string& reason) {
    throw Error(reason);
}

std::string to_base64(std::span<const uint8_t> bytes) {
    // The encoded length includes a terminating NUL, 23 for 16 bytes, so the text is cut back to
    // its 22 characters below.
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Decodes unpadded standard base64 of exactly `size` bytes, refusing
// padding, stray characters and non-canonical trailing bits (re-encoding must
// give the same text), as the format demands.
std::optional<std::vector<uint8_t>> from_base64(std::string_view text, size_t size) {
    // The three spare bytes let a slightly too long text decode, to be refused by the size
    // comparison; a longer one overflows the buffer and makes the decoder fail.
    std::vector<uint8_t> bytes(size + 3);
    size_t decoded = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &decoded, &end,
                          sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0)
        return std::nullopt;
    // Because an end pointer is passed, the decoder reports success even when it stops at a stray
    // character, so the end must be compared with the end of the text.
    if (end != text.data() + text.size() || decoded != size) return std::nullopt;
    bytes.resize(decoded);
    if (to_base64(bytes) != text) return std::nullopt;
    return bytes;
}

// HKDF-SHA-256 (RFC 5869) for one 32-byte block of output. The streaming HMAC
// accepts keys of any length, which the empty header salt needs.
std::array<uint8_t, 32> hkdf_sha256(std::span<const uint8_t> input_key, std::span<const uint8_t> salt,
                                    std::string_view info) {
    static const uint8_t no_salt = 0;
    std::array<uint8_t, 32> pseudo_random_key{};
    crypto_auth_hmacsha256_state state;
    // Extract step: the salt is the HMAC key. An empty span may hold a null pointer, so a real
    // address is passed with length 0.
    crypto_auth_hmacsha256_init(&state, salt.empty() ? &no_salt : salt.data(), salt.size());
    crypto_auth_hmacsha256_update(&state, input_key.data(), input_key.size());
    crypto_auth_hmacsha256_final(&state, pseudo_random_key.data());

    // Expand step: the first block is the HMAC of info followed by the byte 1. SHA-256 gives 32
    // bytes at once, so no second block is needed.
    std::array<uint8_t, 32> output{};
    const uint8_t counter = 1;
    crypto_auth_hmacsha256_init(&state, pseudo_random_key.data(), pseudo_random_key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const uint8_t*>(info.data()), info.size());
    crypto_auth_hmacsha256_update(&state, &counter, 1);
    crypto_auth_hmacsha256_final(&state, output.data());
    wipe(pseudo_random_key.data(), pseudo_random_key.size());
    // The HMAC state is derived from the key, so it is wiped as well.
    wipe(&state, sizeof state);
    return output;
}

// The MAC covers the header from its first byte through the three dashes, without the space and
// the MAC text that follow.
std::array<uint8_t, 32> header_mac(std::span<const uint8_t> file_key, std::string_view header_through_dashes) {
    // The info text "header" keeps this key apart from the payload key, which comes from the same
    // file key.
    std::array<uint8_t, 32> mac_key = hkdf_sha256(file_key, {}, "header");
    std::array<uint8_t, 32> mac{};
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, mac_key.data(), mac_key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const uint8_t*>(header_through_dashes.data()),
                                  header_through_dashes.size());
    crypto_auth_hmacsha256_final(&state, mac.data());
    wipe(mac_key.data(), mac_key.size());
    return mac;
}

LockedBytes scrypt_wrap_key(std::span<const uint8_t> passphrase, std::span<const uint8_t> stanza_salt,
                            int work_factor) {
    // The scrypt salt is the label followed by the 16 stanza bytes, in that order; another order
    // would give another wrap key.
    std::vector<uint8_t> salt(kScryptLabel.begin(), kScryptLabel.end());
    salt.insert(salt.end(), stanza_salt.begin(), stanza_salt.end());
    LockedBytes key(32);
    static const uint8_t empty_passphrase = 0;
    // The cost N is 2^work_factor, so each step up doubles time and memory: 19 gives N = 524288,
    // with r = 8 and p = 1.
    if (crypto_pwhash_scryptsalsa208sha256_ll(passphrase.empty() ? &empty_passphrase : passphrase.data(),
                                              passphrase.size(), salt.data(), salt.size(), uint64_t{1} << work_factor,
                                              8, 1, key.data(), key.size()) != 0)
        fail("the scrypt key derivation could not run (not enough memory)");
    return key;
}

// The 12-byte chunk nonce: an 11-byte big-endian counter, then 1 for the
// final chunk and 0 otherwise.
std::array<uint8_t, 12> chunk_nonce(uint64_t counter, bool final_chunk) {
    std::array<uint8_t, 12> nonce{};
    // Fills from the low end: counter 258 puts 2 in nonce[10] and 1 in nonce[9], and the rest
    // stays zero.
    for (int i = 10; i >= 0 && counter; --i, counter >>= 8) nonce[static_cast<size_t>(i)] = counter & 0xff;
    // The flag exposes a file cut at a chunk boundary: its last remaining chunk was sealed with 0
    // but is opened with 1, so its tag does not match.
    nonce[11] = final_chunk ? 1 : 0;
    return nonce;
}

bool is_argument_character(char c) {
    // Printable ASCII without the space, which separates arguments.
    return c >= 33 && c <= 126;
}

struct Stanza {
    std::vector<std::string> arguments;  // the type first
    std::string body_base64;
};

// Reads the header up to and including the MAC line. On success `position`
// points at the payload.
struct Header {
    std::vector<Stanza> stanzas;
    std::string mac_base64;
    size_t mac_input_end = 0;  // the header bytes through "---"
};

// Reads from position onward and fails if a line has no closing LF. Each stanza it returns has at
// least one argument, so callers may read arguments[0] unchecked.
Header parse_header(std::string_view file, size_t& position) {
    auto next_line = [&]() -> std::string_view {
        size_t end = file.find('\n', position);
        if (end == std::string_view::npos) fail("the encrypted header is incomplete");
        std::string_view line = file.substr(position, end - position);
        // Steps over the LF, so after the MAC line position is the first payload byte.
        position = end + 1;
        return line;
    };
    Header header;
    if (next_line() != kVersionLine) fail("the encrypted data is not an age v1 file");
    for (;;) {
        size_t line_start = position;
        std::string_view line = next_line();
        if (line.substr(0, 4) == "--- ") {
            // Keeps the dashes and leaves out the space and the MAC, matching what encryption
            // passed to header_mac.
            header.mac_input_end = line_start + 3;
            header.mac_base64 = std::string(line.substr(4));
            return header;
        }
        if (line.substr(0, 3) != "-> ") fail("the encrypted header is malformed");
        Stanza stanza;
        std::string_view rest = line.substr(3);
        for (;;) {
            size_t space = rest.find(' ');
            std::string_view argument = rest.substr(0, space);
            // A leading, doubled or trailing space yields an empty argument and is refused here.
            if (argument.empty() || !std::all_of(argument.begin(), argument.end(), is_argument_character))
                fail("the encrypted header is malformed");
            stanza.arguments.emplace_back(argument);
            if (space == std::string_view::npos) break;
            rest = rest.substr(space + 1);
        }
        // Body lines are full 64-column lines until one shorter line ends it.
        for (;;) {
            std::string_view body_line = next_line();
            if (body_line.size() > kColumnsPerBodyLine) fail("the encrypted header is malformed");
            stanza.body_base64 += body_line;
            // A body whose length is a multiple of 64 needs an empty line after it, which ends the
            // loop here.
            if (body_line.size() < kColumnsPerBodyLine) break;
        }
        header.stanzas.push_back(std::move(stanza));
    }
}

// Accepts 1 to 99 in plain decimal: "07", "+7" and "100" are refused. Two digits at most also keep
// stoi from overflowing.
std::optional<int> parse_work_factor(const std::string& text) {
    if (text.empty() || text.size() > 2 || text[0] == '0' ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoi(text);
}

}  // namespace

std::vector<uint8_t> age_encrypt_with_passphrase(std::span<const uint8_t> plaintext,
                                                 std::span<const uint8_t> passphrase, int work_factor) {
    ensure_sodium();
    LockedBytes file_key(kFileKeySize);
    randombytes_buf(file_key.data(), file_key.size());
    std::array<uint8_t, kStanzaSaltSize> stanza_salt{};
    randombytes_buf(stanza_salt.data(), stanza_salt.size());

    // The salt is fresh for every file, so the wrap key seals only this one file key and a zero
    // nonce is never repeated under it.
    LockedBytes wrap_key = scrypt_wrap_key(passphrase, stanza_salt, work_factor);
    std::array<uint8_t, kFileKeySize + kTagSize> body{};
    const std::array<uint8_t, 12> zero_nonce{};
    crypto_aead_chacha20poly1305_ietf_encrypt(body.data(), nullptr, file_key.data(), file_key.size(), nullptr, 0,
                                              nullptr, zero_nonce.data(), wrap_key.data());

    // The sealed file key is 16 + 16 = 32 bytes, or 43 base64 characters. That is under 64, so one
    // line holds the body and also ends it.
    std::string header = std::string(kVersionLine) + "\n-> scrypt " + to_base64(stanza_salt) + " " +
                         std::to_string(work_factor) + "\n" + to_base64(body) + "\n---";
    // Must run while the header still ends in "---"; the MAC is appended afterwards.
    std::array<uint8_t, 32> mac = header_mac(file_key.bytes(), header);
    header += " " + to_base64(mac) + "\n";

    std::vector<uint8_t> file(header.begin(), header.end());
    std::array<uint8_t, kPayloadNonceSize> payload_nonce{};
    randombytes_buf(payload_nonce.data(), payload_nonce.size());
    file.insert(file.end(), payload_nonce.begin(), payload_nonce.end());
    // The random nonce serves as HKDF salt, so the payload key depends on it as well as on the
    // file key.
    std::array<uint8_t, 32> payload_key = hkdf_sha256(file_key.bytes(), payload_nonce, "payload");

    size_t offset = 0;
    uint64_t counter = 0;
    // The body runs at least once, so an empty plaintext still gets one final chunk, made of the
    // tag alone.
    do {
        size_t length = std::min(kChunkSize, plaintext.size() - offset);
        // 65536 bytes make a single final chunk; 65537 make a full chunk and a final one of 1
        // byte.
        bool final_chunk = offset + length == plaintext.size();
        std::array<uint8_t, 12> nonce = chunk_nonce(counter++, final_chunk);
        // An index is kept instead of a pointer because resize may move the buffer.
        size_t start = file.size();
        file.resize(start + length + kTagSize);
        crypto_aead_chacha20poly1305_ietf_encrypt(file.data() + start, nullptr, plaintext.data() + offset, length,
                                                  nullptr, 0, nullptr, nonce.data(), payload_key.data());
        offset += length;
    } while (offset < plaintext.size());
    wipe(payload_key.data(), payload_key.size());
    return file;
}

SecretBytes age_decrypt_with_passphrase(std::span<const uint8_t> file, std::span<const uint8_t> passphrase,
                                        int maximum_work_factor) {
    ensure_sodium();
    std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    size_t position = 0;
    Header header = parse_header(text, position);

    bool has_scrypt = std::any_of(header.stanzas.begin(), header.stanzas.end(),
                                  [](const Stanza& stanza) { return stanza.arguments[0] == "scrypt"; });
    if (!has_scrypt) fail("the encrypted data has no passphrase recipient");
    // A passphrase file must not also be readable by anyone else's key.
    if (header.stanzas.size() != 1) fail("the passphrase recipient is not the only recipient");
    const Stanza& stanza = header.stanzas[0];
    // The three are the type, the salt and the work factor.
    if (stanza.arguments.size() != 3) fail("the passphrase recipient is malformed");
    auto stanza_salt = from_base64(stanza.arguments[1], kStanzaSaltSize);
    auto work_factor = parse_work_factor(stanza.arguments[2]);
    auto body = from_base64(stanza.body_base64, kFileKeySize + kTagSize);
    if (!stanza_salt || !work_factor || !body) fail("the passphrase recipient is malformed");
    // Has to precede scrypt, since the file itself chooses how much memory and time the derivation
    // takes.
    if (*work_factor > maximum_work_factor)
        fail("its work factor " + std::to_string(*work_factor) + " is above the accepted maximum of " +
             std::to_string(maximum_work_factor));
    // Decoded before scrypt so that a malformed MAC is refused without that cost.
    auto mac = from_base64(header.mac_base64, 32);
    if (!mac) fail("the encrypted header is malformed");

    LockedBytes wrap_key = scrypt_wrap_key(passphrase, *stanza_salt, *work_factor);
    LockedBytes file_key(kFileKeySize);
    const std::array<uint8_t, 12> zero_nonce{};
    // The tag fails in the same way for a wrong passphrase and for changed bytes, so the message
    // names both causes.
    if (crypto_aead_chacha20poly1305_ietf_decrypt(file_key.data(), nullptr, nullptr, body->data(), body->size(),
                                                  nullptr, 0, zero_nonce.data(), wrap_key.data()) != 0)
        fail("the key does not unlock it (wrong password, replaced salt or damaged file)");

    // Computed over the header bytes as they stand in the file, not over a rebuilt header, so any
    // change up to the dashes shows.
    std::array<uint8_t, 32> expected_mac = header_mac(file_key.bytes(), text.substr(0, header.mac_input_end));
    // sodium_memcmp compares in constant time, so timing does not tell how many bytes matched.
    if (sodium_memcmp(expected_mac.data(), mac->data(), 32) != 0) fail("its header has been altered");

    // position never passes the end of the file, so the subtraction cannot wrap. The least valid
    // payload is a nonce and one bare tag, 32 bytes.
    if (file.size() - position < kPayloadNonceSize + kTagSize) fail("its payload is incomplete");
    std::span<const uint8_t> payload_nonce = file.subspan(position, kPayloadNonceSize);
    position += kPayloadNonceSize;
    std::array<uint8_t, 32> payload_key = hkdf_sha256(file_key.bytes(), payload_nonce, "payload");

    SecretBytes plaintext;
    // Ciphertext is longer than its plaintext, so this capacity spares the growing buffer any move
    // that would copy decrypted bytes.
    plaintext.reserve(file.size() - position);
    uint64_t counter = 0;
    bool done = false;
    while (!done) {
        size_t remaining = file.size() - position;
        // The size alone decides which chunk is final: 65552 bytes left are one final chunk, while
        // 65553 are a full chunk and then 1 byte, too short to hold a tag.
        done = remaining <= kChunkSize + kTagSize;
        size_t length = done ? remaining : kChunkSize + kTagSize;
        if (length < kTagSize) {
            wipe(payload_key.data(), payload_key.size());
            fail("its payload is incomplete");
        }
        // Only an entirely empty payload may end with an empty chunk.
        if (done && length == kTagSize && counter > 0) {
            wipe(payload_key.data(), payload_key.size());
            fail("its payload ends with an empty chunk");
        }
        std::array<uint8_t, 12> nonce = chunk_nonce(counter++, done);
        size_t start = plaintext.size();
        // Grows by the plaintext length only, since the tag is checked but not stored.
        plaintext.resize(start + length - kTagSize);
        if (crypto_aead_chacha20poly1305_ietf_decrypt(plaintext.data() + start, nullptr, nullptr,
                                                      file.data() + position, length, nullptr, 0, nonce.data(),
                                                      payload_key.data()) != 0) {
            // A plain array is not cleared when the exception unwinds, so each way out wipes the
            // payload key by hand.
            wipe(payload_key.data(), payload_key.size());
            fail("its payload is damaged");
        }
        position += length;
    }
    wipe(payload_key.data(), payload_key.size());
    return plaintext;
}

}  // namespace quorvane::vault
