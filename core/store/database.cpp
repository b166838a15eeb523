#include "core/store/database.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include <sqlite3.h>

#include "core/platform/paths.hpp"
#include "core/util/error.hpp"
#include "core/util/text.hpp"

namespace quorvane::store {
namespace {

// Long enough that a reader never fails while a sync writes one snapshot;
// short enough that a stuck writer surfaces as an error instead of a hang.
constexpr int kBusyTimeoutMilliseconds = 30000;
// The service runs on a small worker pool; more connections than workers
// would only sit idle.
constexpr int kMaximumConnections = 4;

std::string message_of(sqlite3* db) { return sqlite3_errmsg(db); }

class Statement {
public:
    Statement(sqlite3* db, std::string_view sql) : db_(db) {
        const char* tail = nullptr;
        if (sql.size() > static_cast<size_t>(std::numeric_limits<int>::max())) throw Error("The statement is too long.");
        if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, &tail) != SQLITE_OK)
            throw Error(message_of(db));
        if (statement_ == nullptr) throw Error("The statement is empty.");
        // A second statement after the first would silently never run.
        std::string_view rest(tail, static_cast<size_t>(sql.data() + sql.size() - tail));
        sqlite3_stmt* extra = nullptr;
        const char* extra_tail = nullptr;
        int code = sqlite3_prepare_v2(db, rest.data(), static_cast<int>(rest.size()), &extra, &extra_tail);
        if (extra != nullptr) sqlite3_finalize(extra);
        if (code != SQLITE_OK || extra != nullptr) {
            sqlite3_finalize(statement_);
            throw Error("Only one SQL statement can be run at a time.");
        }
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(const Json& values) {
        if (!values.is_array() && !values.is_null()) throw Error("The values of an SQL statement must be a list.");
        size_t given = values.is_array() ? values.size() : 0;
        int count = sqlite3_bind_parameter_count(statement_);
        for (int index = 1; index <= count; ++index) {
            const char* name = sqlite3_bind_parameter_name(statement_, index);
            size_t position = static_cast<size_t>(index);
            if (name != nullptr) position = parameter_position(name);
            if (position == 0 || position > given)
                throw Error("The SQL statement uses the parameter $" + std::to_string(position) + " but only " +
                            std::to_string(given) + " values were given.");
            bind_value(index, values[position - 1]);
        }
    }

    // Returns true while a row is ready.
    bool step() {
        int code = sqlite3_step(statement_);
        if (code == SQLITE_ROW) return true;
        if (code == SQLITE_DONE) return false;
        throw Error(message_of(db_));
    }

    Row row() const {
        Row row = Json::object();
        int columns = sqlite3_column_count(statement_);
        for (int column = 0; column < columns; ++column) row[sqlite3_column_name(statement_, column)] = value(column);
        return row;
    }

private:
    static size_t parameter_position(const char* name) {
        std::string_view text(name);
        if (text.size() < 2 || (text[0] != '$' && text[0] != '?'))
            throw Error("The SQL parameter " + std::string(text) + " is not positional; write $1, $2 and so on.");
        size_t position = 0;
        for (char c : text.substr(1)) {
            if (c < '0' || c > '9' || position > 100000)
                throw Error("The SQL parameter " + std::string(text) + " is not positional; write $1, $2 and so on.");
            position = position * 10 + static_cast<size_t>(c - '0');
        }
        return position;
    }

    void bind_value(int index, const Json& value) {
        int code = SQLITE_OK;
        switch (value.type()) {
            case Json::value_t::null:
            case Json::value_t::discarded:
                code = sqlite3_bind_null(statement_, index);
                break;
            case Json::value_t::boolean:
                code = sqlite3_bind_int64(statement_, index, value.get<bool>() ? 1 : 0);
                break;
            case Json::value_t::number_integer:
                code = sqlite3_bind_int64(statement_, index, value.get<std::int64_t>());
                break;
            case Json::value_t::number_unsigned: {
                auto number = value.get<std::uint64_t>();
                code = number <= static_cast<std::uint64_t>(std::numeric_limits<sqlite3_int64>::max())
                           ? sqlite3_bind_int64(statement_, index, static_cast<sqlite3_int64>(number))
                           : sqlite3_bind_double(statement_, index, static_cast<double>(number));
                break;
            }
            case Json::value_t::number_float:
                code = sqlite3_bind_double(statement_, index, value.get<double>());
                break;
            case Json::value_t::string: {
                const auto& text = value.get_ref<const std::string&>();
                code = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            }
            default: {
                std::string text = to_compact_text(value);
                code = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            }
        }
        if (code != SQLITE_OK) throw Error(message_of(db_));
    }

    Json value(int column) const {
        switch (sqlite3_column_type(statement_, column)) {
            case SQLITE_INTEGER:
                return Json(static_cast<std::int64_t>(sqlite3_column_int64(statement_, column)));
            case SQLITE_FLOAT:
                return Json(sqlite3_column_double(statement_, column));
            case SQLITE_NULL:
                return Json();
            default: {
                // Text (and the odd blob) must be valid UTF-8 before it can
                // travel as JSON.
                const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
                std::string_view text(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
                return Json(is_valid_utf8(text) ? std::string(text) : to_valid_utf8(text));
            }
        }
    }

    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

struct Connection::Handle {
    sqlite3* db = nullptr;
    ~Handle() {
        if (db != nullptr) sqlite3_close_v2(db);
    }
};

Connection::Connection(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Connection::~Connection() = default;

ExecuteResult Connection::execute(std::string_view sql, const Json& values) {
    Statement statement(handle_->db, sql);
    statement.bind(values);
    while (statement.step()) {
    }
    return {sqlite3_changes64(handle_->db), sqlite3_last_insert_rowid(handle_->db)};
}

Rows Connection::select(std::string_view sql, const Json& values) {
    Statement statement(handle_->db, sql);
    statement.bind(values);
    Rows rows;
    while (statement.step()) rows.push_back(statement.row());
    return rows;
}

Database::Database(std::filesystem::path file) : file_(std::move(file)) {}
Database::~Database() = default;

std::shared_ptr<Database> Database::open(const std::filesystem::path& file) {
    std::error_code error;
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), error);
        if (error)
            throw Error("Could not create the directory " + file.parent_path().string() + ": " +
                        platform::os_error_text(error) + ".");
    }
    std::shared_ptr<Database> database(new Database(file));
    database->give_back(database->borrow());
    return database;
}

std::unique_ptr<Connection> Database::borrow() {
    {
        std::unique_lock lock(mutex_);
        available_.wait(lock, [this] { return !idle_.empty() || open_connections_ < kMaximumConnections; });
        if (!idle_.empty()) {
            auto connection = std::move(idle_.back());
            idle_.pop_back();
            return connection;
        }
        ++open_connections_;
    }
    auto handle = std::make_unique<Connection::Handle>();
    try {
        int code = sqlite3_open_v2(file_.c_str(), &handle->db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (code != SQLITE_OK) {
            std::string reason = handle->db != nullptr ? message_of(handle->db) : sqlite3_errstr(code);
            throw Error("Could not open the database " + file_.string() + ": " + reason + ".");
        }
        sqlite3_busy_timeout(handle->db, kBusyTimeoutMilliseconds);
        std::unique_ptr<Connection> connection(new Connection(std::move(handle)));
        connection->execute("pragma foreign_keys = on");
        return connection;
    } catch (...) {
        std::lock_guard lock(mutex_);
        --open_connections_;
        available_.notify_one();
        throw;
    }
}

void Database::give_back(std::unique_ptr<Connection> connection) {
    // A statement text may have opened a transaction ("begin"); it must not
    // leak into the next borrower's statements.
    if (sqlite3_get_autocommit(connection->handle_->db) == 0) sqlite3_exec(connection->handle_->db, "rollback", nullptr, nullptr, nullptr);
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(connection));
    available_.notify_one();
}

ExecuteResult Database::execute(std::string_view sql, const Json& values) {
    auto connection = borrow();
    try {
        auto result = connection->execute(sql, values);
        give_back(std::move(connection));
        return result;
    } catch (...) {
        give_back(std::move(connection));
        throw;
    }
}

Rows Database::select(std::string_view sql, const Json& values) {
    auto connection = borrow();
    try {
        auto rows = connection->select(sql, values);
        give_back(std::move(connection));
        return rows;
    } catch (...) {
        give_back(std::move(connection));
        throw;
    }
}

void Database::transaction(const std::function<void(Connection&)>& body) {
    auto connection = borrow();
    try {
        // "immediate" takes the write lock up front, so a transaction that
        // reads first never fails upgrading to a writer.
        connection->execute("begin immediate");
        body(*connection);
        connection->execute("commit");
    } catch (...) {
        give_back(std::move(connection));  // rolls back what is still open
        throw;
    }
    give_back(std::move(connection));
}

}  // namespace quorvane::store
