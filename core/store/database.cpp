#include "core/store/database.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <unordered_map>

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

std::string message_of(sqlite3* db) {
    return sqlite3_errmsg(db);
}

// Only text with a byte outside ASCII needs the full check; board text
// mostly has none.
bool is_plain_ascii(std::string_view text) {
    // Eight bytes a step: a board reads tens of thousands of texts.
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    size_t index = 0;
    for (; index + sizeof(std::uint64_t) <= text.size(); index += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + index, sizeof word);
        if (word & kHighBits) return false;
    }
    for (; index < text.size(); ++index)
        if (static_cast<unsigned char>(text[index]) >= 0x80) return false;
    return true;
}

std::string valid_text(std::string_view text) {
    return is_plain_ascii(text) || is_valid_utf8(text) ? std::string(text) : to_valid_utf8(text);
}

std::string_view raw_text(sqlite3_stmt* statement, int column) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return {bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(statement, column))};
}

// Prepares exactly one statement; text holding a second is refused, since
// the second would silently never run.
sqlite3_stmt* prepare_one(sqlite3* db, std::string_view sql, unsigned int flags) {
    if (sql.size() > static_cast<size_t>(std::numeric_limits<int>::max())) throw Error("The statement is too long.");
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &statement, &tail) != SQLITE_OK)
        throw Error(message_of(db));
    if (statement == nullptr) throw Error("The statement is empty.");
    std::string_view rest(tail, static_cast<size_t>(sql.data() + sql.size() - tail));
    sqlite3_stmt* extra = nullptr;
    const char* extra_tail = nullptr;
    int code = sqlite3_prepare_v2(db, rest.data(), static_cast<int>(rest.size()), &extra, &extra_tail);
    if (extra != nullptr) sqlite3_finalize(extra);
    if (code != SQLITE_OK || extra != nullptr) {
        sqlite3_finalize(statement);
        throw Error("Only one SQL statement can be run at a time.");
    }
    return statement;
}

size_t parameter_position(const char* name) {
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

void bind_value(sqlite3* db, sqlite3_stmt* statement, int index, const Json& value) {
    int code = SQLITE_OK;
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            code = sqlite3_bind_null(statement, index);
            break;
        case Json::value_t::boolean:
            code = sqlite3_bind_int64(statement, index, value.get<bool>() ? 1 : 0);
            break;
        case Json::value_t::number_integer:
            code = sqlite3_bind_int64(statement, index, value.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned: {
            auto number = value.get<std::uint64_t>();
            code = number <= static_cast<std::uint64_t>(std::numeric_limits<sqlite3_int64>::max())
                       ? sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(number))
                       : sqlite3_bind_double(statement, index, static_cast<double>(number));
            break;
        }
        case Json::value_t::number_float:
            code = sqlite3_bind_double(statement, index, value.get<double>());
            break;
        case Json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            code = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        default: {
            std::string text = to_compact_text(value);
            code = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
    }
    if (code != SQLITE_OK) throw Error(message_of(db));
}

void bind(sqlite3* db, sqlite3_stmt* statement, const Json& values) {
    if (!values.is_array() && !values.is_null()) throw Error("The values of an SQL statement must be a list.");
    size_t given = values.is_array() ? values.size() : 0;
    int count = sqlite3_bind_parameter_count(statement);
    for (int index = 1; index <= count; ++index) {
        const char* name = sqlite3_bind_parameter_name(statement, index);
        size_t position = static_cast<size_t>(index);
        if (name != nullptr) position = parameter_position(name);
        if (position == 0 || position > given)
            throw Error("The SQL statement uses the parameter $" + std::to_string(position) + " but only " +
                        std::to_string(given) + " values were given.");
        bind_value(db, statement, index, values[position - 1]);
    }
}

// Returns true while a row is ready.
bool step(sqlite3* db, sqlite3_stmt* statement) {
    int code = sqlite3_step(statement);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    throw Error(message_of(db));
}

Json column_json(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            return Json(static_cast<std::int64_t>(sqlite3_column_int64(statement, column)));
        case SQLITE_FLOAT:
            return Json(sqlite3_column_double(statement, column));
        case SQLITE_NULL:
            return Json();
        default:
            // Text (and the odd blob) must be valid UTF-8 before it can
            // travel as JSON.
            return Json(valid_text(raw_text(statement, column)));
    }
}

Row row_json(sqlite3_stmt* statement) {
    Row row = Json::object();
    int columns = sqlite3_column_count(statement);
    for (int column = 0; column < columns; ++column)
        row[sqlite3_column_name(statement, column)] = column_json(statement, column);
    return row;
}

}  // namespace

int RowView::column_count() const {
    return sqlite3_column_count(statement_);
}

void RowView::check(int column) const {
    if (column < 0 || column >= sqlite3_column_count(statement_))
        throw Error("The row has no column " + std::to_string(column) + ".");
}

std::string_view RowView::column_name(int column) const {
    check(column);
    return sqlite3_column_name(statement_, column);
}

ColumnType RowView::type(int column) const {
    check(column);
    switch (sqlite3_column_type(statement_, column)) {
        case SQLITE_INTEGER:
            return ColumnType::Integer;
        case SQLITE_FLOAT:
            return ColumnType::Real;
        case SQLITE_NULL:
            return ColumnType::Null;
        default:
            return ColumnType::Text;
    }
}

std::optional<std::int64_t> RowView::integer(int column) const {
    if (type(column) != ColumnType::Integer) return std::nullopt;
    return static_cast<std::int64_t>(sqlite3_column_int64(statement_, column));
}

std::optional<double> RowView::real(int column) const {
    ColumnType kind = type(column);
    if (kind != ColumnType::Integer && kind != ColumnType::Real) return std::nullopt;
    return sqlite3_column_double(statement_, column);
}

std::optional<std::string> RowView::text(int column) const {
    if (type(column) != ColumnType::Text) return std::nullopt;
    return valid_text(raw_text(statement_, column));
}

std::optional<std::string_view> RowView::text_view(int column) const {
    if (type(column) != ColumnType::Text) return std::nullopt;
    return raw_text(statement_, column);
}

struct Connection::Handle {
    // Looks statements up by a view of their text, without a copy.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    struct Cached {
        sqlite3_stmt* statement = nullptr;
        bool in_use = false;
    };

    // One use of a statement: a cached one when the text is free, else a
    // statement of its own. Ending the use resets the statement (ending its
    // read, whether it finished or failed) and clears its bindings.
    class Lease {
    public:
        Lease(Handle& handle, std::string_view sql) {
            auto found = handle.statements.find(sql);
            if (found != handle.statements.end() && !found->second.in_use) {
                cached_ = &found->second;
                statement_ = cached_->statement;
                cached_->in_use = true;
                return;
            }
            if (found != handle.statements.end()) {
                statement_ = prepare_one(handle.db, sql, 0);
                return;
            }
            statement_ = prepare_one(handle.db, sql, SQLITE_PREPARE_PERSISTENT);
            // A full cache drops its idle statements rather than ranking
            // them: the texts in steady use come back on their next run.
            if (handle.statements.size() >= kStatementCacheLimit) {
                for (auto entry = handle.statements.begin(); entry != handle.statements.end();) {
                    if (entry->second.in_use) {
                        ++entry;
                        continue;
                    }
                    sqlite3_finalize(entry->second.statement);
                    entry = handle.statements.erase(entry);
                }
            }
            cached_ = &handle.statements.emplace(std::string(sql), Cached{statement_, true}).first->second;
        }
        ~Lease() {
            sqlite3_reset(statement_);
            sqlite3_clear_bindings(statement_);
            if (cached_ != nullptr)
                cached_->in_use = false;
            else
                sqlite3_finalize(statement_);
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        sqlite3_stmt* get() const { return statement_; }

    private:
        sqlite3_stmt* statement_ = nullptr;
        Cached* cached_ = nullptr;
    };

    sqlite3* db = nullptr;
    std::unordered_map<std::string, Cached, TextHash, std::equal_to<>> statements;

    ~Handle() {
        for (auto& entry : statements) sqlite3_finalize(entry.second.statement);
        if (db != nullptr) sqlite3_close_v2(db);
    }
};

Connection::Connection(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {
    static std::atomic<std::uint64_t> next_serial{1};
    serial_ = next_serial++;
}

Connection::ChangeStamp Connection::change_stamp() {
    const Rows rows = select("pragma data_version");
    ChangeStamp stamp;
    stamp.connection = serial_;
    stamp.data_version = rows.empty() ? 0 : rows.front().at("data_version").get<std::int64_t>();
    stamp.own_changes = sqlite3_total_changes64(handle_->db);
    return stamp;
}
Connection::~Connection() = default;

ExecuteResult Connection::execute(std::string_view sql, const Json& values) {
    Handle::Lease statement(*handle_, sql);
    bind(handle_->db, statement.get(), values);
    while (step(handle_->db, statement.get())) {
    }
    return {sqlite3_changes64(handle_->db), sqlite3_last_insert_rowid(handle_->db)};
}

Rows Connection::select(std::string_view sql, const Json& values) {
    Handle::Lease statement(*handle_, sql);
    bind(handle_->db, statement.get(), values);
    Rows rows;
    while (step(handle_->db, statement.get())) rows.push_back(row_json(statement.get()));
    return rows;
}

void Connection::select_each(std::string_view sql, const Json& values, const RowVisitor& visitor) {
    Handle::Lease statement(*handle_, sql);
    bind(handle_->db, statement.get(), values);
    const RowView row(statement.get());
    while (step(handle_->db, statement.get())) visitor(row);
}

size_t Connection::cached_statement_count() const {
    return handle_->statements.size();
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
    // SQLite gives its journal files the database's mode, so the store and
    // its journals become private to the user together.
    for (const char* suffix : {"", "-wal", "-shm"}) platform::make_file_private(file.string() + suffix);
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
        // A board reads every row of its pull requests at once; with the
        // default page cache (2 MB) each read fetches most pages from the
        // file again. Pages are kept only as they are read, so a small
        // database never takes the whole allowance.
        connection->execute("pragma cache_size = -32768");
        // Savepoints and upserts keep their undo pages in a statement journal;
        // in a temporary file that costs a write call for every page touched,
        // which made the journal, not the data, the bulk of a sync's writes.
        connection->execute("pragma temp_store = memory");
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
    if (sqlite3_get_autocommit(connection->handle_->db) == 0)
        sqlite3_exec(connection->handle_->db, "rollback", nullptr, nullptr, nullptr);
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

void Database::select_each(std::string_view sql, const Json& values, const RowVisitor& visitor) {
    auto connection = borrow();
    try {
        connection->select_each(sql, values, visitor);
    } catch (...) {
        give_back(std::move(connection));
        throw;
    }
    give_back(std::move(connection));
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

namespace quorvane::store {

void Database::read_snapshot(const std::function<void(Connection&)>& body) {
    auto connection = borrow();
    try {
        // A deferred transaction in the write-ahead journal fixes its view
        // at the first read and keeps it until the end.
        connection->execute("begin");
        body(*connection);
        connection->execute("commit");
    } catch (...) {
        give_back(std::move(connection));
        throw;
    }
    give_back(std::move(connection));
}

}  // namespace quorvane::store
