#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace quorvane::vault {

// Initialises libsodium once per process. Throws Error when it cannot start
// (no usable random source), since nothing in the vault is safe without it.
void ensure_sodium();

// Overwrites memory in a way the compiler may not drop.
void wipe(void* data, size_t size);

// An allocator that wipes every block before giving it back, so record values
// and decrypted vault state do not linger in freed heap memory.
template <typename T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) {}
    T* allocate(size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* pointer, size_t count) {
        wipe(pointer, count * sizeof(T));
        std::allocator<T>().deallocate(pointer, count);
    }
    template <typename U>
    bool operator==(const WipingAllocator<U>&) const {
        return true;
    }
};

// Bytes that may hold a secret (record values, vault plaintext).
using SecretBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

SecretBytes secret_bytes_of(std::string_view text);

// A fixed-size buffer in guarded, locked memory (never swapped out), wiped
// when released. For the vault key and the unlock password.
// Move-only; not thread safe.
class LockedBytes {
public:
    LockedBytes() = default;
    // Throws Error when the locked allocation fails.
    explicit LockedBytes(size_t size);
    static LockedBytes copy_of(std::span<const uint8_t> bytes);
    static LockedBytes copy_of(std::string_view text);
    ~LockedBytes();
    LockedBytes(LockedBytes&& other) noexcept;
    LockedBytes& operator=(LockedBytes&& other) noexcept;
    LockedBytes(const LockedBytes&) = delete;
    LockedBytes& operator=(const LockedBytes&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<const uint8_t> bytes() const { return {data_, size_}; }
    std::string_view text() const { return {reinterpret_cast<const char*>(data_), size_}; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace quorvane::vault
