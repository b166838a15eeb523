#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>

#include "core/platform/paths.hpp"
#include "core/store/database.hpp"
#include "core/store/write_queue.hpp"

namespace quorvane::store {

// The database file name inside the per-user configuration directory.
inline constexpr const char* kDatabaseFileName = "vellicor.sqlite";
std::filesystem::path database_path(const platform::AppPaths& paths);

// The store of one start of the service: the database is opened and its
// schema prepared on the first call of database(); concurrent first callers
// share that one open, and every later call gets the same outcome. A failed
// open is kept: every later call fails with the same message without touching
// the database again.
//
// Thread safety: every method may be called from any thread.
class Store {
public:
    // Does no I/O; the open happens on first use.
    explicit Store(std::filesystem::path database_file);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::filesystem::path& database_file() const { return database_file_; }

    // The open database. Throws Error with the open's failure sentence.
    Database& database();
    WriteQueue& write_queue() { return write_queue_; }

private:
    std::filesystem::path database_file_;
    std::mutex mutex_;
    bool open_started_ = false;
    std::shared_future<std::shared_ptr<Database>> opened_;
    WriteQueue write_queue_;
};

}  // namespace quorvane::store
