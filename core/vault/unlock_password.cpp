#include "core/vault/unlock_password.hpp"

#include <sodium.h>

#include <cstring>
#include <string>

#include "core/platform/paths.hpp"
#include "core/util/error.hpp"
#include "core/util/text.hpp"
#include "core/vault/secure_file.hpp"

namespace quorvane::vault {
namespace fs = std::filesystem;
namespace {

// The characters with the Unicode White_Space property. The zero-width space U+200B and the byte
// order mark U+FEFF are not among them, so trimming keeps them in the password.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Decodes one UTF-8 character at `position` (the text is known to be valid).
char32_t decode_at(std::string_view text, size_t position, size_t& length) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[position + i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) return length = 1, lead;
    // For C2 A0 this gives (0x02 << 6) | 0x20 = 0xA0, the no-break space; the comma sets length
    // before the value is returned.
    if (lead < 0xe0) return length = 2, ((lead & 0x1f) << 6) | (byte(1) & 0x3f);
    if (lead < 0xf0) return length = 3, ((lead & 0x0f) << 12) | ((byte(1) & 0x3f) << 6) | (byte(2) & 0x3f);
    return length = 4, ((lead & 0x07) << 18) | ((byte(1) & 0x3f) << 12) | ((byte(2) & 0x3f) << 6) | (byte(3) & 0x3f);
}

// The trimmed range of valid UTF-8 text, found in place so the password is
// never copied into ordinary heap memory.
std::string_view trimmed(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t length = 0;
        if (!is_white_space(decode_at(text, begin, length))) break;
        begin += length;
    }
    size_t end = text.size();
    while (end > begin) {
        // Steps back over continuation bytes (10xxxxxx) to the character's lead byte. With 70 77
        // C2 A0, start moves from 3 to 2, C2 A0 decodes as white space and end becomes 2.
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
        size_t length = 0;
        if (!is_white_space(decode_at(text, start, length))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// The trimmed password in the file; nothing when the file is missing or blank.
std::optional<LockedBytes> read_password_file(const fs::path& path, bool& exists) {
    std::optional<SecretBytes> content = read_whole_file(path);
    exists = content.has_value();
    if (!content) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(content->data()), content->size());
    if (!is_valid_utf8(text))
        throw Error("Could not read \"" + path.string() + "\": the file is not valid UTF-8 text.");
    std::string_view password = trimmed(text);
    if (password.empty()) return std::nullopt;
    return LockedBytes::copy_of(password);
}

}  // namespace

std::optional<LockedBytes> read_stronghold_password(const fs::path& local_data_dir) {
    bool exists = false;
    return read_password_file(local_data_dir / kUnlockPasswordFileName, exists);
}

LockedBytes read_or_create_stronghold_password(const fs::path& local_data_dir,
                                               std::optional<std::string_view> legacy_password) {
    const fs::path path = local_data_dir / kUnlockPasswordFileName;
    bool exists = false;
    if (std::optional<LockedBytes> password = read_password_file(path, exists)) return std::move(*password);

    std::error_code error;
    fs::create_directories(local_data_dir, error);
    if (error)
        throw Error("Could not create the directory \"" + local_data_dir.string() +
                    "\": " + platform::os_error_text(error) + ".");

    LockedBytes password;
    if (legacy_password && !legacy_password->empty()) {
        password = LockedBytes::copy_of(*legacy_password);
    } else {
        ensure_sodium();
        LockedBytes random(32);
        // libsodium's randombytes reads the kernel's random source
        // (getrandom), and aborts rather than return weak bytes.
        randombytes_buf(random.data(), random.size());
        password = LockedBytes(64);
        char hex[65];
        sodium_bin2hex(hex, sizeof hex, random.data(), random.size());
        std::memcpy(password.data(), hex, 64);
        wipe(hex, sizeof hex);
    }
    // A blank file is replaced, never rewritten in place: a reader sees the
    // blank file or the whole password, and the new file has mode 0600
    // whatever bits the blank one carried.
    if (exists) {
        replace_file_atomically(path, password.bytes());
        return password;
    }
    // Two first starts at once must agree on one password: the one written
    // first wins, and the other start reads it instead of replacing it.
    if (create_file_exclusively(path, password.bytes())) return password;
    if (std::optional<LockedBytes> written = read_password_file(path, exists)) return std::move(*written);
    replace_file_atomically(path, password.bytes());
    return password;
}

}  // namespace quorvane::vault
