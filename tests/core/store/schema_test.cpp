#include "core/store/schema.hpp"

#include <set>

#include <gtest/gtest.h>

#include "core/util/error.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::store {
namespace {

std::set<std::string> names_of(StatementRunner& runner, const char* type) {
    std::set<std::string> names;
    for (const auto& row : runner.select(
             "select name from sqlite_master where type = $1 and name not like 'sqlite_%'", Json::array({type})))
        names.insert(row["name"].get<std::string>());
    return names;
}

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
        if (row["type"] == "table")
            text += runner.select("select count(*) as n from " + row["name"].get<std::string>())[0].dump() + "\n";
    }
    return text;
}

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
};

class SchemaTest : public ::testing::Test {
protected:
    std::shared_ptr<Database> open() { return Database::open(temp.path() / "vellicor.sqlite"); }
    testing::TempDir temp;
};

TEST(QuoteLiteral, DoublesSingleQuotes) {
    EXPECT_EQ(quote_literal(""), "''");
    EXPECT_EQ(quote_literal("0001-base-schema"), "'0001-base-schema'");
    EXPECT_EQ(quote_literal("it's 'x'"), "'it''s ''x'''");
}

TEST_F(SchemaTest, NewDatabaseGetsTheFullSchemaAndReopeningChangesNothing) {
    auto database = open();
    EXPECT_EQ(prepare_schema(*database), kAllMigrations);
    const std::set<std::string> tables = {
        "local_profile", "github_credential_refs", "github_accounts", "github_repositories", "github_teams",
        "github_labels", "tracked_repositories", "pull_requests", "pull_request_labels", "pull_request_assignees",
        "pull_request_review_requests", "review_events", "pull_request_check_runs", "review_threads",
        "review_thread_participants", "review_comments", "issue_comments", "activity_events", "boards",
        "board_items", "board_filter_memberships", "sync_cursors", "sync_runs", "app_settings", "ai_summaries",
        "ai_dashboard_cards", "ai_review_runs", "ai_turn_verdicts", "chat_threads", "chat_messages",
        "schema_migrations"};
    EXPECT_EQ(tables.size(), 31u);
    EXPECT_EQ(names_of(*database, "table"), tables);
    const std::set<std::string> indexes = {
        "pull_requests_repository_updated_idx", "pull_request_review_requests_user_idx",
        "pull_request_review_requests_team_idx", "review_events_pull_request_submitted_idx",
        "pull_request_check_runs_pr_status_idx", "review_threads_pull_request_activity_idx",
        "activity_events_pull_request_occurred_idx", "activity_events_type_occurred_idx",
        "activity_events_delivery_type_idx", "boards_one_default_idx", "boards_active_name_idx",
        "board_filter_memberships_scope_sort_idx", "chat_threads_board_idx", "chat_messages_thread_idx",
        "ai_review_runs_pull_request_idx"};
    EXPECT_EQ(indexes.size(), 15u);
    EXPECT_EQ(names_of(*database, "index"), indexes);
    EXPECT_EQ(ledger(*database), kAllMigrations);
    EXPECT_EQ(database->select("pragma journal_mode")[0]["journal_mode"], "wal");

    std::string before = schema_and_counts(*database);
    database.reset();
    auto reopened = open();
    EXPECT_TRUE(prepare_schema(*reopened).empty());
    EXPECT_EQ(schema_and_counts(*reopened), before);
}

}  // namespace
}  // namespace quorvane::store
