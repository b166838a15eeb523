#include "core/store/backup.hpp"

#include <system_error>

#include "core/platform/paths.hpp"
#include "core/store/schema.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace quorvane::store {

std::string backup_file_name(TimePoint time) {
    std::string digits;
    for (char c : format_iso_time(time))
        if (c >= '0' && c <= '9') digits.push_back(c);
    return "quorvane-sqlite-backup-" + digits.substr(0, 17) + ".sqlite";
}

BackupResult create_sqlite_backup(Database& database, const std::filesystem::path& directory, TimePoint time) {
    BackupResult result;
    result.filename = backup_file_name(time);
    result.path = directory / result.filename;
    std::error_code error;
    // SQLite refuses an existing output too, but with a terse message; say
    // plainly which file is in the way.
    if (std::filesystem::exists(result.path, error))
        throw Error("The backup file " + result.path.string() + " already exists.");
    if (!std::filesystem::is_directory(directory, error))
        throw Error("The download directory " + directory.string() + " does not exist.");
    // Written under a temporary name and renamed, so a failed or cut-off
    // backup never leaves a partial file under the name the user is told.
    const std::filesystem::path partial = directory / ("." + result.filename + ".partial");
    std::filesystem::remove(partial, error);
    try {
        // The path is the one text spliced into SQL, as a quoted literal:
        // vacuum takes no bound parameter for its target.
        database.execute("vacuum main into " + quote_literal(partial.string()));
        // The copy holds everything the store holds: the user's eyes only.
        std::filesystem::permissions(partial, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace);
        std::filesystem::rename(partial, result.path);
    } catch (const std::filesystem::filesystem_error& failure) {
        std::filesystem::remove(partial, error);
        throw Error("The backup could not be written to " + result.path.string() + ": " +
                    platform::os_error_text(failure.code()));
    } catch (...) {
        std::filesystem::remove(partial, error);
        throw;
    }
    return result;
}

}  // namespace quorvane::store
