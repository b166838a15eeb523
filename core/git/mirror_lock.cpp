/*
 * Takes flock locks on files in the locks directory and keeps their open descriptors in a
 * MirrorLock, which closes them when it is destroyed. The factories lock the directory's file
 * first and a mirror's own file after it; the waiting ones block there, while the "_now" ones give
 * nothing as soon as a lock cannot be had.
 */
#include "core/git/mirror_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/util/error.hpp"

namespace quorvane::review {
namespace {

const char* const kDirectoryLockName = "mirrors.lock";

int open_lock_file(const std::filesystem::path& locks_dir, const std::string& file_name) {
    std::error_code ignored;
    // A failure here is ignored because the open below then fails too and reports the path.
    std::filesystem::create_directories(locks_dir, ignored);
    std::filesystem::path file = locks_dir / file_name;
    // flock belongs to the open file, so opening anew for each lock makes threads of one process
    // exclude each other, and O_CLOEXEC keeps a started program from holding the lock on.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw Error("Could not open the mirror lock " + file.string() + ": " + std::strerror(errno) + ".");
    return fd;
}

bool lock(int fd, int operation) {
    while (::flock(fd, operation) != 0) {
        // A signal can interrupt the wait, which is then resumed; other failures leave errno for
        // the caller's message.
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace

MirrorLock::~MirrorLock() {
    release();
}

MirrorLock::MirrorLock(MirrorLock&& other) noexcept : fds_(std::exchange(other.fds_, {})) {}

MirrorLock& MirrorLock::operator=(MirrorLock&& other) noexcept {
    if (this != &other) {
        // The locks held so far are given up before the other's are taken over.
        release();
        fds_ = std::exchange(other.fds_, {});
    }
    return *this;
}

void MirrorLock::release() {
    // Closing the descriptor releases its flock.
    for (auto it = fds_.rbegin(); it != fds_.rend(); ++it) ::close(*it);
    fds_.clear();
}

MirrorLock MirrorLock::lease(const std::filesystem::path& locks_dir) {
    MirrorLock result;
    int fd = open_lock_file(locks_dir, kDirectoryLockName);
    // Stored before locking, so a throw below still closes the descriptor.
    result.fds_.push_back(fd);
    if (!lock(fd, LOCK_SH)) throw Error(std::string("Could not lock the mirrors: ") + std::strerror(errno) + ".");
    return result;
}

MirrorLock MirrorLock::for_mirror(const std::filesystem::path& locks_dir, const std::string& mirror_name) {
    MirrorLock result = lease(locks_dir);
    int fd = open_lock_file(locks_dir, mirror_name + ".lock");
    result.fds_.push_back(fd);
    if (!lock(fd, LOCK_EX)) throw Error(std::string("Could not lock the mirror: ") + std::strerror(errno) + ".");
    return result;
}

std::optional<MirrorLock> MirrorLock::for_mirror_now(const std::filesystem::path& locks_dir,
                                                     const std::string& mirror_name) {
    MirrorLock result;
    int directory = open_lock_file(locks_dir, kDirectoryLockName);
    result.fds_.push_back(directory);
    if (!lock(directory, LOCK_SH | LOCK_NB)) return std::nullopt;
    int mirror = open_lock_file(locks_dir, mirror_name + ".lock");
    result.fds_.push_back(mirror);
    // Returning nothing also destroys result, which gives back the shared directory lock taken
    // above.
    if (!lock(mirror, LOCK_EX | LOCK_NB)) return std::nullopt;
    return result;
}

// A caller's own lease counts as well: its shared lock sits on another open file, so this gives
// nothing until that lease is released.
std::optional<MirrorLock> MirrorLock::whole_directory_now(const std::filesystem::path& locks_dir) {
    MirrorLock result;
    int fd = open_lock_file(locks_dir, kDirectoryLockName);
    result.fds_.push_back(fd);
    if (!lock(fd, LOCK_EX | LOCK_NB)) return std::nullopt;
    return result;
}

}  // namespace quorvane::review
