#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/util/json.hpp"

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

// The two statement primitives. Parameters are written "$1", "$2", … and bound
// from `values` (a JSON list): text as text, integers and reals as numbers,
// booleans as 0/1, null as NULL, objects and lists as their compact JSON text.
// Every value reaches SQLite as a bound parameter, never as SQL text.
// A statement naming a value that `values` does not hold is refused; exactly
// one statement per call. Failures throw Error carrying SQLite's message.
class StatementRunner {
public:
    virtual ~StatementRunner() = default;
    virtual ExecuteResult execute(std::string_view sql, const Json& values = Json::array()) = 0;
    virtual Rows select(std::string_view sql, const Json& values = Json::array()) = 0;
};

class Database;

// One SQLite connection. Used by one thread at a time: the Database lends it
// out for a statement or a transaction and takes it back.
class Connection final : public StatementRunner {
public:
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ExecuteResult execute(std::string_view sql, const Json& values = Json::array()) override;
    Rows select(std::string_view sql, const Json& values = Json::array()) override;

private:
    friend class Database;
    struct Handle;
    explicit Connection(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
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

    // Runs `body` inside one write transaction ("begin immediate") on one
    // connection: commits when it returns, rolls back and rethrows when it
    // throws. REQUIRES: `body` issues its statements only through the
    // connection it is given (another connection would wait on this one's
    // write lock).
    void transaction(const std::function<void(Connection&)>& body);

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
