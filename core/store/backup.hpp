#pragma once

#include <filesystem>
#include <string>

#include "core/store/database.hpp"
#include "core/util/clock.hpp"

namespace quorvane::store {

struct BackupResult {
    std::string filename;
    std::filesystem::path path;
};

// "quorvane-sqlite-backup-" + the 17 digits of the time's ISO-8601 UTC text
// (year to milliseconds) + ".sqlite".
std::string backup_file_name(TimePoint time);

// Writes a complete, compacted copy of the live database into `directory`
// under backup_file_name(time); the live database stays open and unchanged.
// Throws Error when the file already exists, the directory is missing or the
// copy cannot be written. A partial file is not cleaned up.
BackupResult create_sqlite_backup(Database& database, const std::filesystem::path& directory, TimePoint time);

}  // namespace quorvane::store
