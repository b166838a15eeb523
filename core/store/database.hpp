#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.hpp"

struct sqlite3_stmt;

namespace quorvane::store {

struct ExecuteResult {
    long long rows_affected = 0;
    long long last_insert_id = 0;
};

// One row of a select: an object whose members are the result columns under
// their names or aliases, in column order. NULL is null, integers and reals are
// numbers, text is text (blobs read as text).
using Row = Json;
using Rows = std::vector<Row>;

enum class ColumnType { Null, Integer, Real, Text };

// One row of select_each, read in place: valid only during the visitor call
// that receives it. Columns are numbered from 0 in the order of the select.
// A column number outside the row throws Error.
class RowView {
public:
    int column_count() const;
    std::string_view column_name(int column) const;
    // Blobs read as Text, as select reads them.
    ColumnType type(int column) const;
    bool is_null(int column) const { return type(column) == ColumnType::Null; }
    // The value when the column holds an integer; nothing for any other type.
    std::optional<std::int64_t> integer(int column) const;
    // The value when the column holds a real or an integer; nothing otherwise.
    std::optional<double> real(int column) const;
    // The text when the column holds text, made valid UTF-8 the way select
    // makes it; nothing for any other type.
    std::optional<std::string> text(int column) const;
    // The stored bytes of a text column as they are (not checked for UTF-8),
    // valid until the visitor returns; for keys and comparisons.
    std::optional<std::string_view> text_view(int column) const;

private:
    friend class Connection;
    explicit RowView(sqlite3_stmt* statement) : statement_(statement) {}
    void check(int column) const;
    sqlite3_stmt* statement_;
};

using RowVisitor = std::function<void(const RowView&)>;

// The two statement primitives. Parameters are written "$1", "$2", … and bound
// from `values` (a JSON list): text as text, integers and reals as numbers,
// booleans as 0/1, null as NULL, objects and lists as their compact JSON text.
// Every value reaches SQLite as a bound parameter, never as SQL text.
// A statement naming a value that `values` does not hold is refused; exactly
// one statement per call. Failures throw Error carrying SQLite's message.
//
// select_each runs a select like select but hands each row to `visitor` in
// place instead of building JSON objects: the read path for many rows. An
// exception from `visitor` stops the statement and propagates.
class StatementRunner {
public:
    virtual ~StatementRunner() = default;
    virtual ExecuteResult execute(std::string_view sql, const Json& values = Json::array()) = 0;
    virtual Rows select(std::string_view sql, const Json& values = Json::array()) = 0;
    virtual void select_each(std::string_view sql, const Json& values, const RowVisitor& visitor) = 0;
};

class Database;

// One SQLite connection. Used by one thread at a time: the Database lends it
// out for a statement or a transaction and takes it back.
//
// Each connection keeps its prepared statements by SQL text (up to
// kStatementCacheLimit of them), so a statement run again is bound and
// stepped without being parsed again. A statement is reset and its bindings
// cleared after every use, whether it finished or failed, so no use sees
// another's state. A statement text in use further up the same call (a
// select_each visitor running it again) gets a fresh statement of its own.
class Connection final : public StatementRunner {
public:
    static constexpr size_t kStatementCacheLimit = 64;

    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ExecuteResult execute(std::string_view sql, const Json& values = Json::array()) override;
    Rows select(std::string_view sql, const Json& values = Json::array()) override;
    void select_each(std::string_view sql, const Json& values, const RowVisitor& visitor) override;

    // How many prepared statements the connection holds; for tests.
    size_t cached_statement_count() const;

    // What this connection has seen of the file: equal stamps of one
    // connection mean no commit, by it or by any other connection or
    // process, came between them. Taken inside a read snapshot it describes
    // that snapshot. For caches of values derived from the store.
    struct ChangeStamp {
        std::uint64_t connection = 0;  // unique within the process, never reused
        std::int64_t data_version = 0;
        std::int64_t own_changes = 0;
        bool operator==(const ChangeStamp&) const = default;
    };
    ChangeStamp change_stamp();

private:
    friend class Database;
    struct Handle;
    explicit Connection(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
    std::uint64_t serial_ = 0;
};

// The database file with a small pool of connections, each with foreign keys
// on and a busy timeout, so concurrent readers and writers wait for each other
// instead of failing. With the write-ahead journal (set by the open sequence)
// readers proceed while one connection writes.
//
// Thread safety: every method may be called from any thread.
class Database final : public StatementRunner {
public:
    // Creates the file's directory (with its parents) and the file when they
    // are missing and opens one connection to prove the file is usable.
    // Throws Error naming the failure.
    static std::shared_ptr<Database> open(const std::filesystem::path& file);
    ~Database() override;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::filesystem::path& file() const { return file_; }

    // Each statement runs on its own, on any connection, and commits by itself.
    ExecuteResult execute(std::string_view sql, const Json& values = Json::array()) override;
    Rows select(std::string_view sql, const Json& values = Json::array()) override;
    // Holds one connection for the whole visit: a visitor must not wait on
    // this Database (with every connection lent out it would wait forever).
    void select_each(std::string_view sql, const Json& values, const RowVisitor& visitor) override;

    // Runs `body` inside one write transaction ("begin immediate") on one
    // connection: commits when it returns, rolls back and rethrows when it
    // throws. REQUIRES: `body` issues its statements only through the
    // connection it is given (another connection would wait on this one's
    // write lock).
    void transaction(const std::function<void(Connection&)>& body);

    // Runs `body` inside one read transaction on one connection, so every
    // statement it issues sees the same committed state: a read racing a
    // writer's batch never mixes rows of two commits. Same REQUIRES as
    // `transaction`; the body must not write.
    void read_snapshot(const std::function<void(Connection&)>& body);

    // The value `body` returns, read inside one snapshot.
    template <typename Body>
    auto snapshot(Body&& body) -> decltype(body(std::declval<Connection&>())) {
        std::optional<decltype(body(std::declval<Connection&>()))> result;
        read_snapshot([&](Connection& connection) { result.emplace(body(connection)); });
        return std::move(*result);
    }

private:
    explicit Database(std::filesystem::path file);
    std::unique_ptr<Connection> borrow();
    void give_back(std::unique_ptr<Connection> connection);

    std::filesystem::path file_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<Connection>> idle_;
    int open_connections_ = 0;
};

}  // namespace quorvane::store
