#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/store/database.hpp"

namespace quorvane::store {

// Wraps text in single quotes, doubling every single quote inside it. The one
// way a text ever becomes part of SQL (migration ids, table names, the backup
// path); everything else is a bound parameter.
std::string quote_literal(std::string_view text);

// The complete current schema, statement by statement in creation order: the
// foreign-keys pragma, then each table followed by its indexes. Every statement
// is re-runnable ("if not exists").
const std::vector<std::string>& base_schema_statements();

struct MigrationStep {
    // AddColumn and AddIndex do nothing when the table is missing, so a
    // ledger that lost its tables still opens.
    enum class Kind { Exec, AddColumn, AddIndex };
    Kind kind;
    std::string statement;   // Exec, AddIndex
    std::string table;       // AddColumn, AddIndex
    std::string column;      // AddColumn
    std::string definition;  // AddColumn
};

struct Migration {
    std::string id;
    std::vector<MigrationStep> steps;
};

// The numbered migrations, in the order they run.
const std::vector<Migration>& migrations();

// Prepares a freshly opened database before any other statement of the
// system: the journal mode, the legacy board-item rebuild, the AI-summary kind
// upgrade and the migration runner. Each step that changes the schema runs in
// one transaction (a migration together with its ledger row), so a failure
// leaves the database as it was before that step. Returns the migration ids
// applied by this call. Throws Error with the failing statement's message.
std::vector<std::string> prepare_schema(Database& database);

}  // namespace quorvane::store
