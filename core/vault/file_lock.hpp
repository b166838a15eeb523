#pragma once

#include <filesystem>

namespace quorvane::vault {

// An exclusive advisory lock (flock) on a lock file, held until the object
// goes. Locks of one path exclude each other across processes and also
// between FileLock objects of one process (each opens its own description),
// so it serialises writers of a shared file no matter where they run. The
// lock file is created empty with mode 0600 and never removed: removing it
// would let two writers lock two different files of the same name.
//
// Move-only; not thread safe.
class FileLock {
public:
    // Blocks until the lock is held. Throws Error when the lock file cannot
    // be created or opened, or the lock cannot be taken.
    static FileLock acquire(const std::filesystem::path& lock_file);
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    explicit FileLock(int descriptor) : descriptor_(descriptor) {}
    int descriptor_ = -1;
};

}  // namespace quorvane::vault
