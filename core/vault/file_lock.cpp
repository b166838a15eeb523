/*
 * Ties an exclusive flock to the lifetime of one descriptor: acquire opens the file and waits for
 * the lock, the returned object owns the descriptor, and a move leaves -1 behind so that only one
 * object closes it.
 */
#include "core/vault/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "core/platform/paths.hpp"
#include "core/util/error.hpp"

namespace quorvane::vault {

FileLock FileLock::acquire(const std::filesystem::path& lock_file) {
    int descriptor = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        throw Error("Could not open the lock file \"" + lock_file.string() + "\": " + platform::os_error_text(errno) +
                    ".");
    while (::flock(descriptor, LOCK_EX) != 0) {
        // A signal can interrupt the wait before the lock is granted, so the call is repeated.
        if (errno == EINTR) continue;
        // close may change errno, so the reason flock failed is kept for the message.
        int saved = errno;
        ::close(descriptor);
        throw Error("Could not lock \"" + lock_file.string() + "\": " + platform::os_error_text(saved) + ".");
    }
    return FileLock(descriptor);
}

FileLock::~FileLock() {
    // Closing the only descriptor of the open file releases the lock.
    if (descriptor_ >= 0) ::close(descriptor_);
}

FileLock::FileLock(FileLock&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

}  // namespace quorvane::vault
