/*
 * Seals and opens age files with a passphrase and checks the bytes in between. Round trips cover
 * the chunk boundaries, and a fixture and the command line tool check the format against another
 * implementation in both directions. The refusal test seals one good file, damages a copy for each
 * case and compares the error text. Helpers supply the passphrase bytes, a reproducible plaintext
 * and the failure message.
 */
#include "core/vault/age_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/util/error.hpp"
#include "tests/core/vault/vault_test_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::vault {
namespace {

using testing::bytes_of;
using testing::file_bytes;
using testing::text_of;

// The base 2 logarithm of the scrypt cost, so 1024 here, which keeps the many encryptions in these
// tests quick.
constexpr int kTestWorkFactor = 10;

std::vector<uint8_t> passphrase(const std::string& text) {
    return bytes_of(text);
}

// Returns the message of the Error thrown, or an empty string when decryption succeeds. Other
// exception types pass through and fail the test.
std::string decrypt_failure(const std::vector<uint8_t>& file, const std::string& pass, int maximum = 22) {
    try {
        age_decrypt_with_passphrase(file, passphrase(pass), maximum);
    } catch (const Error& failure) {
        return failure.what();
    }
    return "";
}

std::vector<uint8_t> patterned(size_t size) {
    std::vector<uint8_t> bytes(size);
    // The i / 251 term makes chunks differ, so swapped or repeated chunks would show: byte 0 is 0,
    // while byte 65536 is 261 & 0xff = 5.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + i / 251) & 0xff);
    return bytes;
}

TEST(AgeFile, RoundTripsAcrossChunkBoundaries) {
    // Empty, one byte, exactly one chunk, one byte over, several chunks.
    for (size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{65537}, size_t{3 * 65536 + 17}}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> plaintext = patterned(size);
        std::vector<uint8_t> file = age_encrypt_with_passphrase(plaintext, passphrase("pw"), kTestWorkFactor);
        // One 16-byte tag per 64 KiB chunk, at least one chunk.
        size_t chunks = size == 0 ? 1 : (size + 65535) / 65536;
        std::string text(file.begin(), file.end());
        size_t header_end = text.find("\n---");
        // The search starts one past header_end to skip the line break that was just matched; the
        // next one ends the MAC line, and the payload follows it.
        size_t payload_start = text.find('\n', header_end + 1) + 1;
        // The leading 16 is the payload nonce. For 65537 bytes there are two chunks, so 16 + 65537
        // + 32 = 65585.
        EXPECT_EQ(file.size() - payload_start, 16 + size + 16 * chunks);
        SecretBytes decrypted = age_decrypt_with_passphrase(file, passphrase("pw"), 22);
        EXPECT_TRUE(std::equal(decrypted.begin(), decrypted.end(), plaintext.begin(), plaintext.end()));
    }
}

TEST(AgeFile, WritesTheScryptStanzaOfTheFormat) {
    std::vector<uint8_t> file = age_encrypt_with_passphrase(bytes_of("x"), passphrase("pw"), 19 - 9);
    std::string text(file.begin(), file.end());
    // Base64 is unpadded here: 22 digits carry the 16-byte salt, and 43 digits carry 32 bytes,
    // once for the wrapped file key and once for the MAC.
    EXPECT_THAT(text, ::testing::MatchesRegex("age-encryption\\.org/v1\n-> scrypt [A-Za-z0-9+/]{22} 10\n"
                                              "[A-Za-z0-9+/]{43}\n--- [A-Za-z0-9+/]{43}\n(.|\n)*"));
}

TEST(AgeFile, DecryptsAFileWrittenByTheAgeCommandLineTool) {
    // Written once by `age -p` (work factor 18) with the passphrase below.
    std::vector<uint8_t> file = file_bytes(std::string(QUORVANE_FIXTURES_DIR) + "/vault/age_cli_scrypt.age");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(text_of(age_decrypt_with_passphrase(file, passphrase("fixture passphrase"), 22)),
              "A message sealed by the age command line tool.\n");
    // The work factor is checked before any scrypt work is done.
    EXPECT_EQ(decrypt_failure(file, "fixture passphrase", 17),
              "its work factor 18 is above the accepted maximum of 17");
}

// Changes a base64 digit to the one differing only in its lowest bit: the
// last digit of a 32-byte value then carries a non-zero padding bit.
void flip_low_bit(char& digit) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The digit must be in the alphabet. A at index 0 becomes B at index 1, and B becomes A. 43
    // digits hold 258 bits for 256 bits of data, so the last digit has two padding bits that must
    // be zero.
    digit = alphabet[alphabet.find(digit) ^ 1];
}

TEST(AgeFile, RefusesAlteredOrMalformedFiles) {
    // 70000 bytes make two chunks, 65536 and 4464, so the last one can be cut off and still leave
    // a complete first chunk.
    const std::vector<uint8_t> good = age_encrypt_with_passphrase(patterned(70000), passphrase("pw"), kTestWorkFactor);
    const std::string text(good.begin(), good.end());
    const size_t stanza = text.find("-> scrypt ");
    // Offsets are taken from the unchanged text. The digit at mac - 2 ends the stanza body, as mac
    // - 1 is its line break, and the MAC digits start at mac + 4.
    const size_t mac = text.find("--- ");
    const size_t payload = text.find('\n', mac) + 1;

    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        // Null marks the wrong passphrase case, which opens the good file with another passphrase
        // and expects "does not unlock".
        const char* reason;
    };
    // Each change works on a fresh copy, so no damage carries over from one case to the next.
    auto with = [&](auto change) {
        std::string copy = text;
        change(copy);
        return bytes_of(copy);
    };
    const Case cases[] = {
        {"wrong version line", with([](std::string& t) { t[19] = '2'; }), "not an age v1 file"},
        {"no line break at all", bytes_of("age-encryption.org/v1"), "incomplete"},
        {"other recipient type", with([&](std::string& t) { t.replace(stanza + 3, 6, "X25519"); }),
         "no passphrase recipient"},
        {"second stanza", with([&](std::string& t) { t.insert(mac, "-> other\n\n"); }), "not the only recipient"},
        {"work factor with a leading zero", with([&](std::string& t) { t.replace(text.find(" 10\n"), 3, " 010"); }),
         "malformed"},
        {"body with non-canonical trailing bits", with([&](std::string& t) { flip_low_bit(t[mac - 2]); }), "malformed"},
        {"wrong passphrase", bytes_of(text), nullptr},
        {"mac altered", with([&](std::string& t) { t[mac + 5] = t[mac + 5] == 'A' ? 'B' : 'A'; }),
         "header has been altered"},
        {"payload byte flipped", with([&](std::string& t) { t[payload + 100] ^= 1; }), "payload is damaged"},
        {"last chunk cut off", with([&](std::string& t) { t.resize(payload + 16 + 65536 + 16); }),
         "payload is damaged"},
        {"payload missing", with([&](std::string& t) { t.resize(payload); }), "payload is incomplete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A file accepted by mistake gives an empty reason, which contains none of the expected
        // texts, so the case fails.
        std::string reason = decrypt_failure(c.file, c.reason ? "pw" : "not pw");
        EXPECT_THAT(reason, ::testing::HasSubstr(c.reason ? c.reason : "does not unlock"));
    }
}

// Interoperability with the reference command line tool, when it is
// installed (Debian package "age"); it reads passphrases only from a
// terminal, so `script` provides one.
bool age_tool_available() {
    return std::system("command -v age >/dev/null 2>&1 && command -v script >/dev/null 2>&1") == 0;
}

TEST(AgeFile, TheAgeCommandLineToolDecryptsOurFiles) {
    if (!age_tool_available()) GTEST_SKIP() << "the age command line tool is not installed";
    quorvane::testing::TempDir directory;
    std::vector<uint8_t> plaintext = patterned(200000);
    testing::write_bytes(directory.path() / "sealed.age",
                         age_encrypt_with_passphrase(plaintext, passphrase("interop pass"), kTestWorkFactor));
    // The -e option makes script return the exit status of age, so a failed decryption reaches the
    // assertion below. The path sits in single quotes and must not contain one itself.
    std::string command = "cd '" + directory.path().string() +
                          "' && printf 'interop pass\\n' | script -qec 'age -d -o opened.bin sealed.age' /dev/null "
                          ">/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(file_bytes(directory.path() / "opened.bin"), plaintext);
}

}  // namespace
}  // namespace quorvane::vault
