/*
 * Reads whole files into wiping memory and writes files so that the target name only ever appears
 * with complete content. Both writers first fill a randomly named sibling, then publish it in one
 * step: rename to replace the target, link to create it only if the name is free. Failures travel
 * through errno into fail_with_errno, so cleanup between a failed call and the throw saves and
 * restores it.
 */
#include "core/vault/secure_file.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/platform/paths.hpp"
#include "core/util/error.hpp"

namespace quorvane::vault {
namespace fs = std::filesystem;
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~FileDescriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return descriptor_; }
    // Closing can report a delayed write error, so callers that write check it.
    int close() {
        int result = ::close(descriptor_);
        // Cleared even when closing fails, so the destructor never closes a number that may since
        // belong to another file.
        descriptor_ = -1;
        return result;
    }

private:
    int descriptor_;
};

[[noreturn]] void fail_with_errno(const std::string& action, const fs::path& path) {
    throw Error("Could not " + action + " \"" + path.string() + "\": " + platform::os_error_text(errno) + ".");
}

std::string random_hex_suffix() {
    ensure_sodium();
    unsigned char random[6];
    randombytes_buf(random, sizeof random);
    // Six bytes become 12 hex digits, plus one place for the terminating zero.
    char hex[13];
    sodium_bin2hex(hex, sizeof hex, random, sizeof random);
    return hex;
}

}  // namespace

std::optional<SecretBytes> read_whole_file(const fs::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail_with_errno("open", path);
    }
    SecretBytes content;
    struct stat status {};
    // The size is only a hint that spares regrowth; the loop reads until end of file, so a file
    // that grows meanwhile is still read on.
    if (::fstat(file.get(), &status) == 0 && status.st_size > 0) content.reserve(static_cast<size_t>(status.st_size));
    uint8_t buffer[16384];
    for (;;) {
        ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            // Earlier rounds may have left file content in the stack buffer, so it is wiped before
            // the throw too.
            wipe(buffer, sizeof buffer);
            fail_with_errno("read", path);
        }
        if (count == 0) break;
        content.insert(content.end(), buffer, buffer + count);
    }
    wipe(buffer, sizeof buffer);
    return content;
}

namespace {

// Writes the bytes to a fresh sibling of `target` and returns its path.
fs::path write_temporary_sibling(const fs::path& target, std::span<const uint8_t> bytes, Durability durability) {
    fs::path temporary = target;
    temporary += "." + random_hex_suffix();
    // O_EXCL makes a name collision an error instead of writing into a file that already exists.
    FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.get() < 0) fail_with_errno("create", temporary);
    // Does not return: fail_with_errno throws, and unwinding closes the descriptor if it is still
    // open.
    auto abandon = [&](const std::string& action) {
        int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        fail_with_errno(action, temporary);
    };
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t count = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            abandon("write");
        }
        // A write may take only part of the bytes: if 4096 of 10000 are taken, the next round
        // starts at offset 4096 with 5904 left.
        written += static_cast<size_t>(count);
    }
    if (durability == Durability::Flushed && ::fsync(file.get()) != 0) abandon("flush");
    if (file.close() != 0) abandon("write");
    return temporary;
}

// A new or renamed directory entry is only durable once the directory is flushed.
void flush_directory_of(const fs::path& target) {
    // A bare file name has an empty parent path, which open would reject, so the current directory
    // is used.
    fs::path directory = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    FileDescriptor directory_handle(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory_handle.get() >= 0) ::fsync(directory_handle.get());
}

}  // namespace

void replace_file_atomically(const fs::path& target, std::span<const uint8_t> bytes, Durability durability) {
    fs::path temporary = write_temporary_sibling(target, bytes, durability);
    // rename works only within one file system, which is why the temporary file sits beside its
    // target.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        fail_with_errno("replace", target);
    }
    if (durability == Durability::Flushed) flush_directory_of(target);
}

bool create_file_exclusively(const fs::path& target, std::span<const uint8_t> bytes) {
    fs::path temporary = write_temporary_sibling(target, bytes, Durability::Flushed);
    // link() never replaces an existing name, unlike rename(): the first
    // creator wins and every later one learns that it lost.
    int result = ::link(temporary.c_str(), target.c_str());
    // The temporary name goes in either case; after a successful link the content lives on under
    // the target name.
    int saved = errno;
    ::unlink(temporary.c_str());
    if (result != 0) {
        if (saved == EEXIST) return false;
        errno = saved;
        fail_with_errno("create", target);
    }
    flush_directory_of(target);
    return true;
}

}  // namespace quorvane::vault
