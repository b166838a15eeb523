/*
 * Exercises the SQLite-backed Database: binding values by number, refusing malformed statements,
 * foreign keys, transactions, read snapshots and file permissions. The fixture opens a database in
 * a fresh temporary directory for each test, and the tests check results by reading rows back as
 * JSON. The foreign-key and snapshot tests add threads, because what they check shows only when
 * several connections are in use at once. The snapshot and permission tests open a file of their
 * own, and that local variable hides the fixture's database.
 */
#include "core/store/database.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/util/error.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::store {
namespace {

class DatabaseTest : public ::testing::Test {
protected:
    // Must stay declared before the database: members are built in this order, so the path exists
    // when the database opens, and are destroyed in reverse, so the fixture lets go of the
    // database before the directory.
    testing::TempDir temp;
    std::shared_ptr<Database> database = Database::open(temp.path() / "nested" / "dir" / "test.sqlite");
};

TEST_F(DatabaseTest, CreatesTheDirectoryAndBindsPositionalValues) {
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "nested" / "dir" / "test.sqlite"));
    database->execute("create table t (id integer primary key, name text, score real, flag integer, extra text)");
    // The numbers are deliberately out of order: $2 fills name with "it's" and $1 fills score with
    // 1.5, so binding by order of appearance would fail here.
    auto inserted = database->execute("insert into t (name, score, flag, extra) values ($2, $1, $3, $4)",
                                      Json::array({1.5, "it's", true, Json{{"a", 1}}}));
    EXPECT_EQ(inserted.rows_affected, 1);
    EXPECT_EQ(inserted.last_insert_id, 1);
    database->execute("insert into t (name, score, flag, extra) values ($1, $2, $3, $4)",
                      Json::array({nullptr, 7, false, nullptr}));
    auto rows = database->select("select id, name, score, flag, extra, name is null as missing from t order by id");
    ASSERT_EQ(rows.size(), 2u);
    // SQLite has no boolean or object type, so true reads back as 1 and the object as its JSON
    // text.
    EXPECT_EQ(rows[0].dump(), R"({"id":1,"name":"it's","score":1.5,"flag":1,"extra":"{\"a\":1}","missing":0})");
    // The integer 7 comes back as 7.0 because the column is declared real, and both JSON nulls
    // became SQL nulls.
    EXPECT_EQ(rows[1].dump(), R"({"id":2,"name":null,"score":7.0,"flag":0,"extra":null,"missing":1})");
    auto updated = database->execute("update t set flag = $1", Json::array({2}));
    EXPECT_EQ(updated.rows_affected, 2);
    // A value repeated by its number binds once.
    EXPECT_EQ(database->select("select $1 || $1 as twice", Json::array({"ab"}))[0]["twice"], "abab");
}

TEST_F(DatabaseTest, RefusesMissingValuesSecondStatementsAndReportsSqliteMessages) {
    struct Case {
        const char* sql;
        Json values;
        const char* message;
    };
    const Case cases[] = {
        {"select $2", Json::array({1}), "The SQL statement uses the parameter $2 but only 1 values were given."},
        {"select :name", Json::array({1}), "The SQL parameter :name is not positional; write $1, $2 and so on."},
        {"select 1; select 2", Json::array(), "Only one SQL statement can be run at a time."},
        {"select * from missing_table", Json::array(), "no such table: missing_table"},
    };
    for (const Case& c : cases) {
        try {
            database->select(c.sql, c.values);
            // Reached only when the select did not throw. It records a failure without throwing,
            // so the remaining cases still run.
            ADD_FAILURE() << c.sql;
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), c.message) << c.sql;
        }
    }
    // A trailing semicolon or comment is not a second statement.
    EXPECT_EQ(database->select("select 1 as one; -- done")[0]["one"], 1);
}

TEST_F(DatabaseTest, ForeignKeysAreEnforcedOnEveryConnection) {
    database->execute("create table parent (id text primary key)");
    database->execute("create table child (id text primary key, parent_id text references parent(id))");
    // Several threads at once force several pooled connections.
    std::vector<std::thread> threads;
    // Atomic because four threads may increment it at the same time.
    std::atomic<int> refused = 0;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            try {
                // SQLite switches foreign keys on per connection, so a pooled connection that
                // missed the setting would accept this row. The ids 0 to 3 differ, so no refusal
                // can come from a duplicate key.
                database->execute("insert into child (id, parent_id) values ($1, 'nobody')",
                                  Json::array({std::to_string(i)}));
            } catch (const Error&) {
                ++refused;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(refused, 4);
}

TEST_F(DatabaseTest, TransactionCommitsOrRollsBackAsOne) {
    database->execute("create table t (id integer primary key)");
    database->transaction([](Connection& connection) {
        connection.execute("insert into t (id) values (1)");
        connection.execute("insert into t (id) values (2)");
    });
    // Row 3 goes in first, then the duplicate id 1 throws. The count must stay at 2, which proves
    // row 3 was rolled back with it.
    EXPECT_THROW(database->transaction([](Connection& connection) {
        connection.execute("insert into t (id) values (3)");
        connection.execute("insert into t (id) values (1)");
    }),
                 Error);
    EXPECT_EQ(database->select("select count(*) as n from t")[0]["n"], 2);
    // A statement that opens a transaction does not leak it into the next
    // borrower: the insert commits on its own and every connection sees it.
    database->execute("begin immediate");
    database->execute("insert into t (id) values (9)");
    EXPECT_EQ(database->select("select count(*) as n from t")[0]["n"], 3);
}

TEST_F(DatabaseTest, AReadSnapshotNeverSeesHalfOfALaterCommit) {
    auto database = Database::open(temp.path() / "snapshot.sqlite");
    // Write-ahead logging lets the writer commit while the reader is still open. With a rollback
    // journal the commit would need the reader gone, while the reader waits for that commit.
    database->execute("pragma journal_mode = wal");
    database->execute("create table pulls (id integer primary key)");
    database->execute("create table children (pull_id integer)");

    std::promise<void> first_read;
    std::promise<void> committed;
    std::thread writer([&] {
        first_read.get_future().wait();
        database->transaction([](Connection& connection) {
            connection.execute("insert into pulls (id) values (1)");
            connection.execute("insert into children (pull_id) values (1)");
        });
        committed.set_value();
    });
    // Starts at -1 so that a callback that never ran cannot pass for a count of 0.
    long long pulls = -1;
    long long children = -1;
    database->read_snapshot([&](Connection& reader) {
        pulls = reader.select("select count(*) as n from pulls")[0]["n"].get<long long>();
        // Released only after the first select, so the writer's commit falls between the two
        // reads.
        first_read.set_value();
        committed.get_future().wait();
        children = reader.select("select count(*) as n from children")[0]["n"].get<long long>();
    });
    writer.join();
    // A torn view would give 0 pulls and 1 child; both counts must come from before the commit.
    EXPECT_EQ(pulls, 0);
    EXPECT_EQ(children, 0);
    // A snapshot taken after the commit sees the child row, and the callback's result is handed
    // back to the caller.
    EXPECT_EQ(database->snapshot([](Connection& reader) {
        return reader.select("select count(*) as n from children")[0]["n"].get<long long>();
    }),
              1);
}

TEST_F(DatabaseTest, TheStoreAndItsJournalsArePrivateToTheUser) {
    auto file = temp.path() / "private.sqlite";
    auto database = Database::open(file);
    database->execute("pragma journal_mode = wal");
    database->execute("create table t (x integer)");
    database->execute("insert into t values (1)");
    // The empty suffix checks the database file itself; the other two are the files SQLite keeps
    // beside it in this journal mode.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        auto mode = std::filesystem::status(file.string() + suffix).permissions();
        EXPECT_EQ(mode & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
}

}  // namespace
}  // namespace quorvane::store
