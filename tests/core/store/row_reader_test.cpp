/*
 * Tests how rows are read one at a time through typed getters, and how a connection reuses its
 * prepared statements. The plain select, which returns JSON, serves as the yardstick for the
 * getters. The cache tests run inside a single transaction, because the count of cached statements
 * belongs to one connection and separate calls on the database could land on different ones. They
 * then rebind, fail, nest and abandon statements, and check that the next use still starts from a
 * clean state.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/store/database.hpp"
#include "core/util/error.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::store {
namespace {

class RowReaderTest : public ::testing::Test {
protected:
    testing::TempDir temp;
    std::shared_ptr<Database> database = Database::open(temp.path() / "rows.sqlite");

    // Runs `body` on one connection, so its statement cache is observable.
    void on_connection(const std::function<void(Connection&)>& body) { database->transaction(body); }

    // Collects the first column of each row. The getter's optional is dereferenced unchecked, so
    // the query must return non-null text there. Passing a Connection, not the Database, keeps the
    // run on that connection's cache.
    std::vector<std::string> names(StatementRunner& runner, const std::string& sql, const Json& values) {
        std::vector<std::string> found;
        runner.select_each(sql, values, [&](const RowView& row) { found.push_back(*row.text(0)); });
        return found;
    }
};

TEST_F(RowReaderTest, TypedGettersReadEachStorageClassAsSelectDoes) {
    // An empty integer or real means the getter must return nothing for that value. An empty text
    // on a Text case means only that the result is compared with select alone.
    struct Case {
        const char* expression;
        ColumnType type;
        std::optional<std::int64_t> integer;
        std::optional<double> real;
        std::optional<std::string> text;
    };
    // The integer cases also expect a real value: 42 reads as 42.0. The reverse does not hold,
    // since 1.5 gives no integer, and neither number gives text.
    const Case cases[] = {
        {"42", ColumnType::Integer, 42, 42.0, std::nullopt},
        {"-9223372036854775807", ColumnType::Integer, -9223372036854775807LL, -9223372036854775807.0, std::nullopt},
        {"1.5", ColumnType::Real, std::nullopt, 1.5, std::nullopt},
        {"null", ColumnType::Null, std::nullopt, std::nullopt, std::nullopt},
        {"'héllo'", ColumnType::Text, std::nullopt, std::nullopt, "héllo"},
        {"''", ColumnType::Text, std::nullopt, std::nullopt, ""},
        // A number stored as text stays text.
        {"'7'", ColumnType::Text, std::nullopt, std::nullopt, "7"},
        // Invalid UTF-8 is repaired the way select repairs it.
        {"cast(x'61ff62' as text)", ColumnType::Text, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        const std::string sql = std::string("select ") + c.expression + " as value";
        const Json selected = database->select(sql)[0]["value"];
        // Counts the calls, because the expectations in the visitor would pass unnoticed if it
        // never ran.
        int visits = 0;
        database->select_each(sql, Json::array(), [&](const RowView& row) {
            ++visits;
            EXPECT_EQ(row.column_count(), 1);
            EXPECT_EQ(row.column_name(0), "value");
            EXPECT_EQ(row.type(0), c.type);
            EXPECT_EQ(row.is_null(0), c.type == ColumnType::Null);
            EXPECT_EQ(row.integer(0), c.integer);
            EXPECT_EQ(row.real(0), c.real);
            if (c.type == ColumnType::Text) {
                ASSERT_TRUE(row.text(0));
                EXPECT_EQ(Json(*row.text(0)), selected);
                if (c.text) {
                    EXPECT_EQ(*row.text(0), *c.text);
                }
                EXPECT_TRUE(row.text_view(0));
            } else {
                EXPECT_FALSE(row.text(0));
                EXPECT_FALSE(row.text_view(0));
            }
            // The row has one column, so 1 is just past the end and -1 just before the start; both
            // must throw instead of reading as null.
            EXPECT_THROW(row.type(1), Error);
            EXPECT_THROW(row.text(-1), Error);
        });
        EXPECT_EQ(visits, 1);
    }
    // The raw view keeps the stored bytes.
    database->select_each("select cast(x'61ff62' as text)", Json::array(), [](const RowView& row) {
        // The literal is split because a hex escape takes as many hex digits as follow, so an
        // unbroken "\xffb" would swallow the b.
        EXPECT_EQ(*row.text_view(0), std::string("a\xff"
                                                 "b"));
    });
}

TEST_F(RowReaderTest, CachedStatementRebindsForEveryUse) {
    database->execute("create table people (id integer primary key, name text, team text)");
    for (const char* row : {"ada,red", "bob,blue", "cy,red", "dee,green"}) {
        // "ada,red" has its comma at 3, giving the name "ada" and the team "red".
        std::string text(row);
        auto comma = text.find(',');
        database->execute("insert into people (name, team) values ($1, $2)",
                          Json::array({text.substr(0, comma), text.substr(comma + 1)}));
    }
    on_connection([&](Connection& connection) {
        const std::string sql = "select name from people where team = $1 order by id";
        // Taken as a baseline, so statements the connection already holds do not matter to the
        // check below.
        const size_t before = connection.cached_statement_count();
        EXPECT_EQ(names(connection, sql, Json::array({"red"})), (std::vector<std::string>{"ada", "cy"}));
        EXPECT_EQ(names(connection, sql, Json::array({"blue"})), (std::vector<std::string>{"bob"}));
        // In SQL, team = null is never true, so a null binding matches no row. A binding left from
        // the "blue" run would return "bob".
        EXPECT_TRUE(names(connection, sql, Json::array({nullptr})).empty());
        EXPECT_EQ(connection.select(sql, Json::array({"green"}))[0]["name"], "dee");
        // One statement served all four uses.
        EXPECT_EQ(connection.cached_statement_count(), before + 1);
        // A use that gives too few values is refused, not run with the last
        // use's binding.
        EXPECT_THROW(connection.select(sql), Error);
        EXPECT_EQ(names(connection, sql, Json::array({"red"})), (std::vector<std::string>{"ada", "cy"}));

        // The same text run again inside its own visit gets a statement of
        // its own; the outer walk goes on undisturbed.
        std::vector<std::string> pairs;
        // Two red people in both walks give 2 x 2 = 4 pairs. If the inner run reset the outer
        // statement, the outer walk would lose its place.
        connection.select_each(sql, Json::array({"red"}), [&](const RowView& outer) {
            for (const std::string& inner : names(connection, sql, Json::array({"red"})))
                pairs.push_back(*outer.text(0) + "/" + inner);
        });
        EXPECT_EQ(pairs, (std::vector<std::string>{"ada/ada", "ada/cy", "cy/ada", "cy/cy"}));
    });
}

TEST_F(RowReaderTest, AFailedUseLeavesTheCachedStatementUsable) {
    database->execute("create table keys (id text primary key)");
    database->execute("insert into keys (id) values ('a'), ('b'), ('c')");
    on_connection([&](Connection& connection) {
        // Fails on its second row, after one row was handed out.
        const std::string extract = "select json_extract(value, '$.n') as n from json_each($1)";
        EXPECT_THROW(connection.select(extract, Json::array({R"(["{\"n\":1}", "not json"])"})), Error);
        auto rows = connection.select(extract, Json::array({R"(["{\"n\":1}", "{\"n\":2}"])"}));
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1]["n"], 2);

        const std::string insert = "insert into keys (id) values ($1)";
        // The id 'a' already exists, so the insert fails. The same statement text must then work
        // with 'd', inside the same open transaction.
        EXPECT_THROW(connection.execute(insert, Json::array({"a"})), Error);
        EXPECT_EQ(connection.execute(insert, Json::array({"d"})).rows_affected, 1);

        // A visitor that stops the walk midway: the next walk starts over.
        const std::string all = "select id from keys order by id";
        int seen = 0;
        EXPECT_THROW(connection.select_each(all, Json::array(),
                                            [&](const RowView&) {
                                                // Stops on the second of four rows, leaving the
                                                // statement partly stepped.
                                                if (++seen == 2) throw std::runtime_error("stop");
                                            }),
                     std::runtime_error);
        // Includes 'd' from the insert above, and starts again at 'a' instead of going on at 'c'.
        EXPECT_EQ(names(connection, all, Json::array()), (std::vector<std::string>{"a", "b", "c", "d"}));
    });
    // The connection went back to the pool in a clean state: the failed
    // statements left no transaction or lock behind.
    EXPECT_EQ(database->select("select count(*) as n from keys")[0]["n"], 4);
    database->execute("insert into keys (id) values ('e')");
}

TEST_F(RowReaderTest, TheCacheStaysWithinItsLimitAndKeepsAnswering) {
    on_connection([&](Connection& connection) {
        // Each index makes a different SQL text, so this prepares more than twice as many
        // statements as the cache may hold.
        for (size_t index = 0; index < Connection::kStatementCacheLimit * 2 + 5; ++index) {
            const std::string sql = "select " + std::to_string(index) + " + $1 as total";
            EXPECT_EQ(connection.select(sql, Json::array({1}))[0]["total"], static_cast<int>(index) + 1);
            // Checked after each statement, so a cache that overshoots and trims itself later
            // would still fail.
            EXPECT_LE(connection.cached_statement_count(), Connection::kStatementCacheLimit);
        }
    });
}

}  // namespace
}  // namespace quorvane::store
