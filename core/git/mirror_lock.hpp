#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::review {

// File locks (flock) that keep git work on one mirror from colliding, across
// threads and across processes (the app and the CLI share the mirrors).
// They live beside "mirrors", not in it, so deleting the mirrors never
// deletes a lock that somebody holds.
//
// Every piece of mirror work holds the shared lock of the whole mirrors
// directory; work that changes one mirror (clone, fetch, worktree add and
// remove, leftover removal) also holds that mirror's exclusive lock.
// Deleting all mirrors needs the exclusive lock of the whole directory.
class MirrorLock {
public:
    MirrorLock() = default;
    ~MirrorLock();
    MirrorLock(MirrorLock&& other) noexcept;
    MirrorLock& operator=(MirrorLock&& other) noexcept;
    MirrorLock(const MirrorLock&) = delete;
    MirrorLock& operator=(const MirrorLock&) = delete;

    // Waits for the shared directory lock (a lease for reading mirrors).
    // Throws Error when the lock file cannot be opened.
    static MirrorLock lease(const std::filesystem::path& locks_dir);
    // Waits for the shared directory lock, then for the mirror's exclusive
    // lock. REQUIRES: `mirror_name` is a valid mirror name.
    static MirrorLock for_mirror(const std::filesystem::path& locks_dir, const std::string& mirror_name);
    // As for_mirror, without waiting; nothing when other work holds either
    // lock. REQUIRES: `mirror_name` is a valid mirror name.
    static std::optional<MirrorLock> for_mirror_now(const std::filesystem::path& locks_dir,
                                                    const std::string& mirror_name);
    // The exclusive directory lock, without waiting; nothing when any mirror
    // work holds a lock.
    static std::optional<MirrorLock> whole_directory_now(const std::filesystem::path& locks_dir);

private:
    void release();
    std::vector<int> fds_;
};

}  // namespace quorvane::review
