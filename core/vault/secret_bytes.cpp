/*
 * Keeps secrets in memory and clears them. LockedBytes owns one block from sodium_malloc, which a
 * move hands over and the destructor frees; wipe clears buffers held elsewhere.
 */
#include "core/vault/secret_bytes.hpp"

#include <sodium.h>

#include <cstring>
#include <utility>

#include "core/util/error.hpp"

namespace quorvane::vault {

void ensure_sodium() {
    // The static runs sodium_init once, even with several threads, and keeps its result, so after
    // a failure later calls throw too.
    static const int result = sodium_init();
    if (result < 0) throw Error("The cryptography library could not be initialised.");
}

void wipe(void* data, size_t size) {
    // sodium_memzero is used because a compiler may drop a plain memset on memory that is not read
    // again.
    if (data && size) sodium_memzero(data, size);
}

SecretBytes secret_bytes_of(std::string_view text) {
    return SecretBytes(text.begin(), text.end());
}

LockedBytes::LockedBytes(size_t size) : size_(size) {
    ensure_sodium();
    // sodium_malloc(0) is allowed but gives a pointer we must still free;
    // one byte keeps data() usable for empty secrets.
    data_ = static_cast<uint8_t*>(sodium_malloc(size == 0 ? 1 : size));
    if (!data_) throw Error("Could not reserve protected memory for a vault secret.");
}

LockedBytes LockedBytes::copy_of(std::span<const uint8_t> bytes) {
    LockedBytes result(bytes.size());
    if (!bytes.empty()) std::memcpy(result.data_, bytes.data(), bytes.size());
    return result;
}

LockedBytes LockedBytes::copy_of(std::string_view text) {
    return copy_of(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

LockedBytes::~LockedBytes() {
    // sodium_free wipes before unlocking and unmapping.
    if (data_) sodium_free(data_);
}

// The source is left null with size 0, so its destructor frees nothing.
LockedBytes::LockedBytes(LockedBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

LockedBytes& LockedBytes::operator=(LockedBytes&& other) noexcept {
    // Without this test a self-move would free the block it is about to keep.
    if (this != &other) {
        if (data_) sodium_free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

}  // namespace quorvane::vault
