/*
 * Registers the operation that writes a compacted copy of the live database into the download
 * directory and answers with its name and path.
 */
#include "core/platform/paths.hpp"
#include "core/service/operations.hpp"
#include "core/store/backup.hpp"
#include "core/store/store.hpp"

namespace quorvane::service {

void register_store_operations(OperationTable& table, ServiceContext& context) {
    Operation backup{"createDesktopSqliteBackup", {}, [&context](const Json&) {
                         auto& database = context.store().database();
                         // The time names the file to the millisecond, so a second backup within
                         // the same one throws Error.
                         auto result =
                             store::create_sqlite_backup(database, platform::download_dir(), context.clock().now());
                         return Json{{"filename", result.filename}, {"path", result.path.string()}};
                     }};
    backup.work = WorkClass::Long;
    table.add(std::move(backup));
}

}  // namespace quorvane::service
