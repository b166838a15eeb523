/*
 * Opens the database on first use and gives later callers the same connection. The first caller
 * opens and prepares it, while concurrent callers block on a shared future that delivers either
 * the database or the error.
 */
#include "core/store/store.hpp"

#include "core/store/schema.hpp"
#include "core/util/error.hpp"

namespace quorvane::store {

std::filesystem::path database_path(const platform::AppPaths& paths) {
    return paths.config_dir / kDatabaseFileName;
}

Store::Store(std::filesystem::path database_file) : database_file_(std::move(database_file)) {}
Store::~Store() = default;

Database& Store::database() {
    std::promise<std::shared_ptr<Database>> promise;
    std::shared_future<std::shared_ptr<Database>> opened;
    bool opens_here = false;
    {
        std::lock_guard lock(mutex_);
        if (!open_started_) {
            open_started_ = true;
            opened_ = promise.get_future().share();
            opens_here = true;
        }
        opened = opened_;
    }
    if (opens_here) {
        // Opened outside the lock: later callers wait on the future, not the
        // mutex, and all of them see the one outcome.
        try {
            auto database = Database::open(database_file_);
            // Must finish before the promise is fulfilled, so no caller gets a database whose
            // schema is not ready.
            prepare_schema(*database);
            promise.set_value(std::move(database));
        } catch (const Error&) {
            promise.set_exception(std::current_exception());
        } catch (const std::exception& failure) {
            promise.set_exception(
                std::make_exception_ptr(Error(std::string("Could not open the database: ") + failure.what() + ".")));
        }
    }
    // Rethrows a stored failure on each call, since open_started_ stays set and the open is not
    // retried. On success opened_ keeps the database alive behind the returned reference.
    return *opened.get();
}

}  // namespace quorvane::store
