/*
 * Checks that preparing the schema brings a new, an early, a half-empty or a damaged SQLite file
 * to the expected shape, and that a second run has nothing left to do. The tests build a starting
 * state with plain SQL, run prepare_schema, and then compare the ids it returns, the
 * schema_migrations ledger and the catalogue in sqlite_master. The ledger decides which numbered
 * migrations run, while the board_items rebuild and repair react to the tables found and add no id
 * of their own. Small query helpers turn the catalogue into sets, lists or one text so that whole
 * states compare in one step.
 */
#include "core/store/schema.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/util/error.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::store {
namespace {

// Names starting with sqlite_ are SQLite's own, such as the automatic indexes behind unique
// constraints, so the index list holds just those made by an explicit create index. A set makes
// the comparison independent of creation order.
std::set<std::string> names_of(StatementRunner& runner, const char* type) {
    std::set<std::string> names;
    for (const auto& row : runner.select("select name from sqlite_master where type = $1 and name not like 'sqlite_%'",
                                         Json::array({type})))
        names.insert(row["name"].get<std::string>());
    return names;
}

// The zero-padded number at the start of an id makes text order equal to migration order, so the
// result can be compared directly with kAllMigrations. It shows what is recorded, not when or in
// which call it was applied.
std::vector<std::string> ledger(StatementRunner& runner) {
    std::vector<std::string> ids;
    for (const auto& row : runner.select("select id from schema_migrations order by id"))
        ids.push_back(row["id"].get<std::string>());
    return ids;
}

std::vector<std::string> columns_of(StatementRunner& runner, const std::string& table) {
    std::vector<std::string> columns;
    for (const auto& row : runner.select("pragma table_info(" + quote_literal(table) + ")"))
        columns.push_back(row["name"].get<std::string>());
    return columns;
}

// Everything a reopen could change: the schema text and every row count.
std::string schema_and_counts(StatementRunner& runner) {
    std::string text;
    for (const auto& row : runner.select("select type, name, sql from sqlite_master order by type, name")) {
        text += row.dump() + "\n";
        // The table name is pasted in unquoted, so this works for names that are plain
        // identifiers. Counting rows notices lost or added rows but not changed values; tests that
        // care about the content select it themselves.
        if (row["type"] == "table")
            text += runner.select("select count(*) as n from " + row["name"].get<std::string>())[0].dump() + "\n";
    }
    return text;
}

// The list is in the order prepare_schema applies and returns the ids, and tests rely on positions
// in it: index 0 is the base schema, index 9 is 0010, and the first twelve entries end at 0012. A
// new migration goes at the end, and the failure test, which rewinds by hand and names the last
// id, has to follow.
const std::vector<std::string> kAllMigrations = {
    "0001-base-schema",
    "0002-board-item-notes",
    "0003-review-thread-ledger",
    "0004-pull-request-size",
    "0005-pull-request-merge-and-refs",
    "0006-chat",
    "0007-ai-dashboard-cards",
    "0008-ai-turn-verdicts",
    "0009-github-account-name",
    "0010-ai-review-runs",
    "0011-ai-review-prompt-version",
    "0012-ai-review-diff-fingerprint",
    "0013-review-thread-diff-anchor",
    "0014-single-ai-review-per-pull-request",
    "0015-pull-request-child-indexes",
    "0016-sync-run-unreadable-pull-requests",
    "0017-github-response-cache",
    "0018-pull-request-open-indexes",
    "0019-pull-request-snoozes",
};

class SchemaTest : public ::testing::Test {
protected:
    // The path is the same on each call within a test, so a second call after dropping the first
    // handle is a reopen. GoogleTest builds a new fixture per test, which gives each one its own
    // directory.
    std::shared_ptr<Database> open() { return Database::open(temp.path() / "vellicor.sqlite"); }
    testing::TempDir temp;
};

TEST(QuoteLiteral, DoublesSingleQuotes) {
    EXPECT_EQ(quote_literal(""), "''");
    EXPECT_EQ(quote_literal("0001-base-schema"), "'0001-base-schema'");
    // Each of the three inner quotes is doubled and one is added at both ends, so the result
    // closes with three quotes: two for the last inner quote and one as the delimiter.
    EXPECT_EQ(quote_literal("it's 'x'"), "'it''s ''x'''");
}

TEST_F(SchemaTest, NewDatabaseGetsTheFullSchemaAndReopeningChangesNothing) {
    auto database = open();
    // The return value lists the migrations applied by this call, so a new file reports all of
    // them and an up-to-date one reports none.
    EXPECT_EQ(prepare_schema(*database), kAllMigrations);
    const std::set<std::string> tables = {"local_profile",
                                          "github_credential_refs",
                                          "github_accounts",
                                          "github_repositories",
                                          "github_teams",
                                          "github_labels",
                                          "tracked_repositories",
                                          "pull_requests",
                                          "pull_request_labels",
                                          "pull_request_assignees",
                                          "pull_request_review_requests",
                                          "review_events",
                                          "pull_request_check_runs",
                                          "review_threads",
                                          "review_thread_participants",
                                          "review_comments",
                                          "issue_comments",
                                          "activity_events",
                                          "boards",
                                          "board_items",
                                          "board_filter_memberships",
                                          "sync_cursors",
                                          "sync_runs",
                                          "app_settings",
                                          "ai_summaries",
                                          "ai_dashboard_cards",
                                          "ai_review_runs",
                                          "ai_turn_verdicts",
                                          "chat_threads",
                                          "chat_messages",
                                          "github_response_cache",
                                          "pull_request_snoozes",
                                          "schema_migrations"};
    // A set silently merges equal names, so the size check catches a name entered twice in the
    // expected list, which the comparison below could not show. A new table needs both the name
    // and the number changed.
    EXPECT_EQ(tables.size(), 33u);
    EXPECT_EQ(names_of(*database, "table"), tables);
    const std::set<std::string> indexes = {"pull_requests_repository_updated_idx",
                                           "pull_requests_state_updated_idx",
                                           "pull_requests_updated_idx",
                                           "pull_request_review_requests_user_idx",
                                           "pull_request_review_requests_team_idx",
                                           "review_events_pull_request_submitted_idx",
                                           "pull_request_check_runs_pr_status_idx",
                                           "review_threads_pull_request_activity_idx",
                                           "activity_events_pull_request_occurred_idx",
                                           "activity_events_type_occurred_idx",
                                           "activity_events_delivery_type_idx",
                                           "boards_one_default_idx",
                                           "boards_active_name_idx",
                                           "board_filter_memberships_scope_sort_idx",
                                           "chat_threads_board_idx",
                                           "chat_messages_thread_idx",
                                           "ai_review_runs_pull_request_idx",
                                           "review_comments_pull_request_created_idx",
                                           "issue_comments_pull_request_created_idx",
                                           "pull_request_review_requests_pull_request_created_idx",
                                           "activity_events_pull_request_oldest_idx"};
    EXPECT_EQ(indexes.size(), 21u);
    EXPECT_EQ(names_of(*database, "index"), indexes);
    EXPECT_EQ(ledger(*database), kAllMigrations);
    EXPECT_EQ(database->select("pragma journal_mode")[0]["journal_mode"], "wal");

    std::string before = schema_and_counts(*database);
    // The test gives up its handle first, so that the next open works on what reached the file.
    // The empty result then proves that no migration ran again, and the equal text that nothing
    // changed unrecorded.
    database.reset();
    auto reopened = open();
    EXPECT_TRUE(prepare_schema(*reopened).empty());
    EXPECT_EQ(schema_and_counts(*reopened), before);
}

// Column names of every table of a freshly prepared database.
std::map<std::string, std::set<std::string>> current_columns(const std::filesystem::path& directory) {
    // This database has its own file name and can share the directory with the ones under test.
    auto fresh = Database::open(directory / "fresh.sqlite");
    prepare_schema(*fresh);
    std::map<std::string, std::set<std::string>> columns;
    for (const auto& table : names_of(*fresh, "table")) {
        auto list = columns_of(*fresh, table);
        // Sets, because column order may rightly differ: SQLite appends an added column at the end
        // of an old table, while a new table can declare it anywhere.
        columns[table] = std::set<std::string>(list.begin(), list.end());
    }
    return columns;
}

// A database as an early version left it: the base schema of its day
// recorded as applied, tables without the later columns, the legacy board
// items with their columns table, summaries whose kind check predates
// "pr-brief", and a first-generation review-runs table with two runs per pull
// request.
void build_early_database(StatementRunner& db, bool board_items_have_notes) {
    const char* statements[] = {
        "create table schema_migrations (id text primary key, applied_at text not null default current_timestamp)",
        "insert into schema_migrations (id) values ('0001-base-schema')",
        "insert into schema_migrations (id) values ('0010-ai-review-runs')",
        "create table local_profile (id text primary key, github_login text, github_account_id text, "
        "display_name text, avatar_url text, created_at text not null default current_timestamp, "
        "updated_at text not null default current_timestamp)",
        "insert into local_profile (id) values ('local')",
        "create table github_accounts (id text primary key, github_node_id text not null unique, "
        "login text not null unique, account_type text not null, avatar_url text, html_url text, "
        "raw_payload_json text not null default '{}', created_at text not null default current_timestamp, "
        "updated_at text not null default current_timestamp)",
        "create table github_repositories (id text primary key, github_node_id text not null unique, "
        "owner_account_id text references github_accounts(id) on delete set null, full_name text not null unique, "
        "name text not null, is_private integer not null default 0, default_branch text, html_url text not null, "
        "raw_payload_json text not null default '{}', created_at text not null default current_timestamp, "
        "updated_at text not null default current_timestamp)",
        "insert into github_repositories (id, github_node_id, full_name, name, html_url) "
        "values ('r', 'repository:acme/w', 'acme/w', 'w', 'https://github.com/acme/w')",
        "create table pull_requests (id text primary key, github_node_id text not null unique, "
        "repository_id text not null references github_repositories(id) on delete cascade, number integer not null, "
        "title text not null, body text, url text not null, author_account_id text, state text not null, "
        "is_draft integer not null default 0, latest_commit_sha text, github_created_at text, "
        "github_updated_at text, raw_payload_json text not null default '{}', "
        "created_at text not null default current_timestamp, updated_at text not null default current_timestamp, "
        "unique (repository_id, number))",
        "insert into pull_requests (id, github_node_id, repository_id, number, title, url, state) values "
        "('github:acme~w:1', 'n1', 'r', 1, 'One', 'u1', 'open'), ('github:acme~w:2', 'n2', 'r', 2, 'Two', 'u2', "
        "'open')",
        "create table review_threads (id text primary key, pull_request_id text not null references "
        "pull_requests(id) on delete cascade, github_node_id text not null unique, is_resolved integer not null "
        "default 0, file_path text, line integer, last_activity_at text not null, "
        "raw_payload_json text not null default '{}')",
        "insert into review_threads (id, pull_request_id, github_node_id, last_activity_at) "
        "values ('t1', 'github:acme~w:1', 't1', '2024-01-01T00:00:00Z')",
        "create table boards (id text primary key, profile_id text not null references local_profile(id) on delete "
        "cascade, name text not null, is_default integer not null default 0, sort_order integer not null default 0, "
        "created_at text not null default current_timestamp, updated_at text not null default current_timestamp, "
        "archived_at text)",
        "insert into boards (id, profile_id, name, is_default) values ('default-board', 'local', 'Default', 1)",
        "create table board_columns (id text primary key, board_id text not null references boards(id), "
        "name text not null)",
        "insert into board_columns (id, board_id, name) values ('c1', 'default-board', 'Inbox')",
        "create table ai_summaries (pull_request_id text not null, kind text not null "
        "check (kind in ('summary', 'ai-dashboard')), cache_key text not null, model text not null, "
        "content_json text not null, generated_at text not null default current_timestamp, "
        "primary key (pull_request_id, kind))",
        "insert into ai_summaries (pull_request_id, kind, cache_key, model, content_json) "
        "values ('github:acme~w:1', 'summary', 'k', 'm', '{}')",
        "create table ai_review_runs (pull_request_id text not null, reviewer text not null, model text not null, "
        "effort text, head_sha text not null, content_json text not null, "
        "generated_at text not null default current_timestamp, primary key (pull_request_id, reviewer, model))",
        // Pull request 1: equal times, the later-inserted row wins. Pull
        // request 2: the later time wins although inserted first.
        "insert into ai_review_runs (pull_request_id, reviewer, model, head_sha, content_json, generated_at) values "
        "('github:acme~w:1', 'codex', 'm1', 'h', '\"a\"', '2024-05-01T00:00:00.000Z'), "
        "('github:acme~w:1', 'codex', 'm2', 'h', '\"b\"', '2024-05-01T00:00:00.000Z'), "
        "('github:acme~w:2', 'codex', 'm1', 'h', '\"c\"', '2024-05-02T00:00:00.000Z'), "
        "('github:acme~w:2', 'codex', 'm2', 'h', '\"d\"', '2024-05-01T00:00:00.000Z')",
    };
    // The order of the list matters: every parent row is inserted before the rows that refer to
    // it, from profile and repository to pull requests, boards and board columns, so the inserts
    // also hold with foreign keys enforced.
    for (const char* statement : statements) db.execute(statement);
    std::string board_items =
        "create table board_items (id text primary key, board_id text not null references boards(id) on delete "
        "cascade, pull_request_id text not null references pull_requests(id) on delete cascade, "
        "column_id text references board_columns(id), sort_order integer not null default 0, "
        "last_seen_at text, is_pinned integer not null default 0, added_by text, ";
    // The flag is used here and again in the insert below, for the column name and for both rows'
    // values. All of these must agree, or the number of values no longer matches the columns.
    if (board_items_have_notes) board_items += "notes text, ";
    board_items +=
        "created_at text not null default current_timestamp, updated_at text not null default "
        "current_timestamp, archived_at text, unique (board_id, pull_request_id))";
    db.execute(board_items);
    // Both indexes cover columns that the current board_items no longer has, column_id and
    // is_pinned. They are here so that a test can see them disappear with the old table.
    db.execute("create index board_items_column_sort_idx on board_items (column_id, sort_order)");
    db.execute("create index board_items_board_pinned_idx on board_items (board_id, is_pinned)");
    // The two rows cover opposite cases: b1 is pinned, sits in a column, has been seen and is not
    // archived, while b2 has no column, was never seen and is archived. The doubled quote in the
    // note is SQL escaping, so the stored text reads "it's". Fixed dates show whether an upgrade
    // copies times or replaces them with the current one.
    db.execute(std::string("insert into board_items (id, board_id, pull_request_id, column_id, last_seen_at, "
                           "is_pinned, ") +
               (board_items_have_notes ? "notes, " : "") +
               "created_at, updated_at, archived_at) values "
               "('b1', 'default-board', 'github:acme~w:1', 'c1', '2024-02-01T00:00:00.000Z', 1, " +
               (board_items_have_notes ? "'remember: it''s risky', " : "") +
               "'2024-01-01 00:00:00', '2024-01-02 00:00:00', null), "
               "('b2', 'default-board', 'github:acme~w:2', null, null, 0, " +
               (board_items_have_notes ? "null, " : "") +
               "'2024-01-03 00:00:00', '2024-01-04 00:00:00', '2024-03-01T00:00:00.000Z')");
}

// Runs the same upgrade for both old forms of board_items, since the rebuild can copy notes from
// one but has to fill in null for the other. Each form gets its own file.
TEST_F(SchemaTest, EarlyDatabasesEndInTheCurrentShapeKeepingTheirBoardItems) {
    const auto current = current_columns(temp.path());
    for (bool with_notes : {true, false}) {
        SCOPED_TRACE(with_notes ? "board items with notes" : "board items without notes");
        auto file = temp.path() / (with_notes ? "early-notes.sqlite" : "early.sqlite");
        auto database = Database::open(file);
        build_early_database(*database, with_notes);

        // The summaries upgrade forgets the base schema, so it runs again.
        auto applied = prepare_schema(*database);
        std::vector<std::string> expected = kAllMigrations;
        // Position 9 is removed because the early ledger already lists 0010. The early ledger also
        // lists 0001, yet that id stays in the expected result, for the reason given above.
        expected.erase(expected.begin() + 9);  // 0010 was already recorded
        EXPECT_EQ(applied, expected);
        EXPECT_EQ(ledger(*database), kAllMigrations);

        auto tables = names_of(*database, "table");
        EXPECT_EQ(tables.count("board_columns"), 0u);
        EXPECT_EQ(tables.count("board_items_migrated"), 0u);
        // The loop walks the tables of a new database, so a table the upgrade failed to create
        // shows up as an empty column set. Leftover old tables would pass unnoticed here, which is
        // why the legacy ones are checked by name above.
        for (const auto& [table, columns] : current) {
            auto list = columns_of(*database, table);
            EXPECT_EQ(std::set<std::string>(list.begin(), list.end()), columns) << table;
        }
        // Here the order counts as well: the rebuilt table has the current declaration, with notes
        // in its place before created_at even if the old table had none.
        EXPECT_EQ(columns_of(*database, "board_items"),
                  (std::vector<std::string>{"id", "board_id", "pull_request_id", "last_seen_at", "notes", "created_at",
                                            "updated_at", "archived_at"}));
        auto indexes = names_of(*database, "index");
        EXPECT_EQ(indexes.count("board_items_column_sort_idx"), 0u);
        EXPECT_EQ(indexes.count("board_items_board_pinned_idx"), 0u);
        // Migration 0010 was skipped for this file, so the index cannot depend on 0010 having run.
        EXPECT_EQ(indexes.count("ai_review_runs_pull_request_idx"), 1u);

        auto items = database->select("select * from board_items order by id");
        ASSERT_EQ(items.size(), 2u);
        // Comparing the dumped row checks column order, values and nulls at once. The dates must
        // come through exactly as inserted, including the form with a space that SQLite's
        // current_timestamp uses.
        EXPECT_EQ(items[0].dump(),
                  std::string(R"({"id":"b1","board_id":"default-board","pull_request_id":"github:acme~w:1",)") +
                      R"("last_seen_at":"2024-02-01T00:00:00.000Z","notes":)" +
                      (with_notes ? R"("remember: it's risky")" : "null") +
                      R"(,"created_at":"2024-01-01 00:00:00","updated_at":"2024-01-02 00:00:00","archived_at":null})");
        EXPECT_EQ(items[1].dump(),
                  R"({"id":"b2","board_id":"default-board","pull_request_id":"github:acme~w:2","last_seen_at":null,)"
                  R"("notes":null,"created_at":"2024-01-03 00:00:00","updated_at":"2024-01-04 00:00:00",)"
                  R"("archived_at":"2024-03-01T00:00:00.000Z"})");

        // The old summary row is expected to be gone, not converted. The table's kind check is
        // part of its create statement, so the stored SQL text is where the newly allowed kind can
        // be seen.
        EXPECT_TRUE(database->select("select * from ai_summaries").empty());
        auto summaries_sql = database->select("select sql from sqlite_master where name = 'ai_summaries'");
        EXPECT_NE(summaries_sql[0]["sql"].get<std::string>().find("'pr-brief'"), std::string::npos);

        auto runs = database->select(
            "select pull_request_id, model, content_json, prompt_version, diff_fingerprint from ai_review_runs "
            "order by pull_request_id");
        // Four runs went in and one per pull request remains. For pull request 1 both runs carry
        // the same time and m2 was inserted later; for pull request 2, m1 is dated May 2 and m2
        // May 1, so m1 stays.
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0]["model"], "m2");
        EXPECT_EQ(runs[1]["model"], "m1");
        // The early table had neither of these columns, so the surviving rows show what the
        // upgrade gives to old runs: version 1 and no fingerprint.
        EXPECT_EQ(runs[0]["prompt_version"], 1);
        EXPECT_TRUE(runs[0]["diff_fingerprint"].is_null());

        // Added columns carry their defaults on the old rows.
        auto thread = database->select("select is_outdated, start_line, diff_side from review_threads");
        EXPECT_EQ(thread[0].dump(), R"({"is_outdated":0,"start_line":null,"diff_side":null})");
        EXPECT_EQ(
            database->select(
                "select status_check_summary_json from pull_requests where number = 1")[0]["status_check_summary_json"],
            "{}");
    }
}

// The ledger claims that the base schema was applied although none of its tables exist. Migrations
// that add to those tables must then pass quietly and still be recorded, or such a file could
// never be opened.
TEST_F(SchemaTest, AddColumnMigrationsOnMissingTablesAreRecordedWithoutCreatingThem) {
    auto database = open();
    database->execute(
        "create table schema_migrations (id text primary key, applied_at text not null default current_timestamp)");
    database->execute("insert into schema_migrations (id) values ('0001-base-schema')");
    auto applied = prepare_schema(*database);
    // Everything but the first id is expected, because 0001 is already in the ledger and nothing
    // in this file causes it to be forgotten.
    EXPECT_EQ(applied, std::vector<std::string>(kAllMigrations.begin() + 1, kAllMigrations.end()));
    // Besides the ledger, these are the tables that the later migrations create themselves. None
    // of the base tables, such as pull_requests or board_items, may appear.
    EXPECT_EQ(
        names_of(*database, "table"),
        (std::set<std::string>{"schema_migrations", "chat_threads", "chat_messages", "ai_dashboard_cards",
                               "ai_turn_verdicts", "ai_review_runs", "github_response_cache", "pull_request_snoozes"}));
    // This table did not exist at the start, so it shows that column additions do take effect on a
    // table created in the same run. The two added columns stand last, where SQLite puts them.
    auto runs = columns_of(*database, "ai_review_runs");
    EXPECT_EQ(runs, (std::vector<std::string>{"pull_request_id", "reviewer", "model", "effort", "head_sha",
                                              "content_json", "generated_at", "prompt_version", "diff_fingerprint"}));
}

// Snoozes live beside board_items, never in it: a store holding some opens
// again without the legacy rebuild touching board_items, and the snoozes of
// its pull requests stay.
TEST_F(SchemaTest, SnoozesLeaveTheLegacyBoardItemRebuildAlone) {
    // The test has two halves: a reopen that must leave board_items untouched, and then a table
    // with an old snooze column that must be rebuilt. The rowid tells the two outcomes apart.
    auto database = open();
    prepare_schema(*database);
    database->execute("insert into local_profile (id) values ('local')");
    database->execute("insert into boards (id, profile_id, name) values ('default-board', 'local', 'Default')");
    database->execute(
        "insert into github_repositories (id, github_node_id, full_name, name, html_url) "
        "values ('r', 'r', 'a/b', 'b', 'u')");
    database->execute(
        "insert into pull_requests (id, github_node_id, repository_id, number, title, url, state) "
        "values ('p', 'p', 'r', 1, 't', 'u', 'open')");
    database->execute(
        "insert into board_items (id, board_id, pull_request_id, notes) values ('i', 'default-board', 'p', 'n')");
    database->execute(
        "insert into pull_request_snoozes (pull_request_id, snoozed_at, wakes_at) "
        "values ('p', '2026-03-10T09:00:00.000Z', '2026-03-11T09:00:00.000Z')");
    // The rebuild copies rows into a new table, which gives them new rowids
    // in insertion order; spreading them out shows whether it ran.
    database->execute("update board_items set rowid = 40 where id = 'i'");
    // The stored create statement is kept because a rebuild could produce the same columns from a
    // different text.
    const std::string board_items_sql =
        database->select("select sql from sqlite_master where name = 'board_items'")[0]["sql"].get<std::string>();

    const std::string before = schema_and_counts(*database);
    database.reset();
    auto reopened = open();
    EXPECT_TRUE(prepare_schema(*reopened).empty());
    EXPECT_EQ(schema_and_counts(*reopened), before);
    EXPECT_EQ(reopened->select("select sql from sqlite_master where name = 'board_items'")[0]["sql"], board_items_sql);
    // The comparison of schema text and row counts cannot see rowids, so this is the check that
    // would catch a rebuild ending in an identical table: the copied row would have number 1
    // instead of 40.
    EXPECT_EQ(reopened->select("select rowid as n from board_items")[0]["n"], 40);
    for (const char* legacy : {"is_snoozed", "snoozed_at"}) {
        auto columns = columns_of(*reopened, "board_items");
        EXPECT_EQ(std::count(columns.begin(), columns.end(), legacy), 0) << legacy;
    }
    EXPECT_EQ(reopened->select("select pull_request_id, wakes_at from pull_request_snoozes")[0].dump(),
              R"({"pull_request_id":"p","wakes_at":"2026-03-11T09:00:00.000Z"})");

    // A board_items table of the old shape with its own snooze columns is
    // still rebuilt; their values were never carried over, and the snooze
    // table is left as it was.
    reopened->execute("alter table board_items add column is_snoozed integer not null default 0");
    reopened->execute("update board_items set is_snoozed = 1");
    // All migrations are already recorded at this point and the table is still rebuilt, so the
    // rebuild is triggered by the extra column and not by the ledger.
    prepare_schema(*reopened);
    EXPECT_EQ(columns_of(*reopened, "board_items"),
              (std::vector<std::string>{"id", "board_id", "pull_request_id", "last_seen_at", "notes", "created_at",
                                        "updated_at", "archived_at"}));
    // A single row copied into an empty table gets rowid 1, so the change from 40 shows that the
    // rebuild really ran.
    EXPECT_EQ(reopened->select("select rowid as n from board_items")[0]["n"], 1);
    // The rebuild replaces board_items while the pull request stays, so the snooze that hangs on
    // the pull request must still be there.
    EXPECT_EQ(reopened->select("select count(*) as n from pull_request_snoozes")[0]["n"], 1);
}

// Leaves the only copy of the board items under the temporary name and expects the next run to put
// it back.
TEST_F(SchemaTest, AnInterruptedBoardItemRebuildIsRepaired) {
    auto database = open();
    prepare_schema(*database);
    database->execute("insert into local_profile (id) values ('local')");
    database->execute("insert into boards (id, profile_id, name) values ('default-board', 'local', 'Default')");
    database->execute(
        "insert into github_repositories (id, github_node_id, full_name, name, html_url) "
        "values ('r', 'r', 'a/b', 'b', 'u')");
    database->execute(
        "insert into pull_requests (id, github_node_id, repository_id, number, title, url, state) "
        "values ('p', 'p', 'r', 1, 't', 'u', 'open')");
    database->execute(
        "insert into board_items (id, board_id, pull_request_id, notes) values ('i', 'default-board', 'p', 'n')");
    // What a crash between the drop and the rename used to leave behind.
    database->execute("alter table board_items rename to board_items_migrated");

    // The repair is not a numbered migration, so the list of applied ids stays empty even though
    // the tables change.
    EXPECT_TRUE(prepare_schema(*database).empty());
    auto tables = names_of(*database, "table");
    EXPECT_EQ(tables.count("board_items"), 1u);
    EXPECT_EQ(tables.count("board_items_migrated"), 0u);
    // An empty board_items created in place of the lost one would satisfy the table checks above.
    // The row with its note shows that the data came back too.
    EXPECT_EQ(database->select("select id, notes from board_items")[0].dump(), R"({"id":"i","notes":"n"})");
}

TEST_F(SchemaTest, AFailedMigrationLeavesNoTraceAndRunsAtTheNextOpen) {
    // One way to make an upgrade fail. The trigger is SQL that refuses a certain write, the
    // message is the exact text it raises, and the last field lists the ids expected in the ledger
    // beyond 0012 after the failure.
    struct Case {
        const char* name;
        const char* trigger;
        const char* message;
        std::vector<std::string> recorded_after_failure;
    };
    const Case cases[] = {
        // The ledger row is refused after both columns were added.
        {"ledger insert fails",
         "create trigger refuse before insert on schema_migrations when new.id = '0013-review-thread-diff-anchor' "
         "begin select raise(abort, 'ledger refused'); end",
         "ledger refused",
         {}},
        // The duplicate clean-up of 0014 fails after 0013 committed.
        {"statement fails",
         "create trigger refuse before delete on ai_review_runs begin select raise(abort, 'delete refused'); end",
         "delete refused",
         {"0013-review-thread-diff-anchor"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name doubles as the file name, so names must be unique and valid as file names.
        // Each case thus starts from a database that the other has not touched.
        auto file = temp.path() / (std::string(c.name) + ".sqlite");
        auto database = Database::open(file);
        build_early_database(*database, true);
        // Bring it up to 0012, as a version before the diff anchors left it.
        prepare_schema(*database);
        // Forgetting the ledger rows is half of the rewind. The tables, indexes and columns that
        // belong to these migrations are removed below, so that the migrations have real work to
        // do again and a half-finished one would leave visible traces.
        database->execute(
            "delete from schema_migrations where id in ('0013-review-thread-diff-anchor', "
            "'0014-single-ai-review-per-pull-request', '0015-pull-request-child-indexes', "
            "'0016-sync-run-unreadable-pull-requests', '0017-github-response-cache', "
            "'0018-pull-request-open-indexes', '0019-pull-request-snoozes')");
        database->execute("drop table pull_request_snoozes");
        database->execute("drop index ai_review_runs_pull_request_idx");
        for (const char* index :
             {"review_comments_pull_request_created_idx", "issue_comments_pull_request_created_idx",
              "pull_request_review_requests_pull_request_created_idx", "activity_events_pull_request_oldest_idx",
              "pull_requests_state_updated_idx", "pull_requests_updated_idx"})
            database->execute(std::string("drop index ") + index);
        database->execute("alter table review_threads drop column start_line");
        database->execute("alter table review_threads drop column diff_side");
        database->execute("alter table sync_runs drop column unreadable_pull_requests");
        database->execute("drop table github_response_cache");
        // Pull request 1 already has the surviving run m2, so m9 makes a duplicate and brings the
        // total from two to three. Without it 0014 would have no row to delete, and the delete
        // trigger of the second case would never fire.
        database->execute(
            "insert into ai_review_runs (pull_request_id, reviewer, model, head_sha, content_json) "
            "values ('github:acme~w:1', 'codex', 'm9', 'h', '{}')");
        // The trigger comes after the preparation, whose own ledger inserts and deletes it would
        // refuse, and before the snapshot, so that it is part of both texts compared later.
        database->execute(c.trigger);
        const std::string before = schema_and_counts(*database);

        try {
            prepare_schema(*database);
            ADD_FAILURE() << "the open should fail";
        } catch (const Error& error) {
            // The comparison is exact, so the text raised in the trigger has to reach the caller
            // without anything added.
            EXPECT_STREQ(error.what(), c.message);
        }
        auto recorded = ledger(*database);
        // The first twelve entries are 0001 to 0012. The first case adds nothing to them; the
        // second adds 0013, because each migration is committed together with its ledger row
        // before the next begins. The run stops at the failure, so no later id may appear.
        std::vector<std::string> expected_ledger(kAllMigrations.begin(), kAllMigrations.begin() + 12);
        expected_ledger.insert(expected_ledger.end(), c.recorded_after_failure.begin(), c.recorded_after_failure.end());
        EXPECT_EQ(recorded, expected_ledger);
        // All three runs must still be there: the two survivors of the first upgrade and m9. The
        // clean-up is undone as a whole or not at all.
        EXPECT_EQ(database->select("select count(*) as n from ai_review_runs")[0]["n"], 3);
        EXPECT_EQ(names_of(*database, "index").count("ai_review_runs_pull_request_idx"), 0u);
        // A full comparison fits just the case in which nothing was committed. In the other, 0013
        // has rightly added two columns and a ledger row, so the state differs from the snapshot.
        if (c.recorded_after_failure.empty()) {
            EXPECT_EQ(schema_and_counts(*database), before);
        }

        database->execute("drop trigger refuse");
        auto applied = prepare_schema(*database);
        // The cases resume at different ids, 0013 in the first and 0014 in the second, so only the
        // common end of the list is checked here; the ledger check covers the rest.
        EXPECT_EQ(applied.back(), "0019-pull-request-snoozes");
        EXPECT_EQ(ledger(*database), kAllMigrations);
        auto columns = columns_of(*database, "review_threads");
        // Exactly one of each column is expected whether 0013 was undone and ran again, as in the
        // first case, or was kept and skipped, as in the second.
        EXPECT_EQ(std::count(columns.begin(), columns.end(), "start_line"), 1);
        EXPECT_EQ(std::count(columns.begin(), columns.end(), "diff_side"), 1);
        // With the trigger gone the clean-up goes through, and three runs become two again, one
        // for each pull request.
        EXPECT_EQ(database->select("select count(*) as n from ai_review_runs")[0]["n"], 2);
    }
}

}  // namespace
}  // namespace quorvane::store
