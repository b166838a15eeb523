// The age layer of the vault file: a damaged or truncated file gives a clear
// error, never a crash and never part of the secret.
#include "core/util/error.hpp"
#include "core/vault/age_file.hpp"
#include "support.hpp"
#include "vault_support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

namespace {

constexpr std::string_view kPassphrase = "fuzz passphrase";
constexpr int kMaximumWorkFactor = 8;

std::span<const uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

const std::vector<uint8_t>& sealed_plaintext() {
    static const std::vector<uint8_t> plaintext(300, 'S');
    return plaintext;
}

const std::vector<uint8_t>& sealed_file() {
    static const std::vector<uint8_t> file =
        vault::age_encrypt_with_passphrase(sealed_plaintext(), bytes_of(kPassphrase), 2);
    return file;
}

// Either a sentence, or the whole plaintext and nothing else.
void open_and_check(std::span<const uint8_t> file, const std::vector<uint8_t>* expected) {
    vault::SecretBytes plaintext;
    try {
        plaintext = vault::age_decrypt_with_passphrase(file, bytes_of(kPassphrase), kMaximumWorkFactor);
    } catch (const Error& failure) {
        const std::string reason = failure.what();
        require(!reason.empty() && reason.back() != '.', "age reader: reason empty or ending in a period", reason);
        return;
    }
    if (expected)
        require(
            plaintext.size() == expected->size() && std::equal(plaintext.begin(), plaintext.end(), expected->begin()),
            "age reader: a damaged file opened to other bytes than were sealed");
}

}  // namespace

// Input: a first byte 'F' then a whole age file; anything else is a list of
// edits (offset byte, value byte; a lone last byte truncates) applied to a
// file sealed here, which must then open to exactly its plaintext or fail.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0 && data[0] == 'F') {
        const std::span<const uint8_t> file(data + 1, size - 1);
        open_and_check(file, nullptr);
        return 0;
    }
    const std::vector<uint8_t> file = edited(sealed_file(), data, size);
    open_and_check(file, &sealed_plaintext());
    return 0;
}
