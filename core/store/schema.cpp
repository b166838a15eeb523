/*
 * Brings a SQLite store to the current table layout and returns the ids of the migrations it
 * applied. prepare_schema is the entry point: it first sorts out leftovers of older layouts, then
 * walks the numbered list in order. Steps are plain data, and run_step decides at run time whether
 * one still has work to do, so a fresh database and an old one go through the same list. The
 * schema_migrations table carries the state between starts: a recorded id is skipped, and
 * upgrade_ai_summary_kinds deletes one so that the base schema runs again.
 */
#include "core/store/schema.hpp"

#include <algorithm>
#include <set>

#include "core/util/error.hpp"

namespace quorvane::store {
namespace {

// Only the column list, because two statements wrap it under different names: board_items in the
// base schema and board_items_migrated in the rebuild. A column added here reaches an existing
// board_items only through an add_column step, and the rebuild's copy, which names its columns,
// would leave it at its default.
const char* const kBoardItemsColumns = R"(
  id text primary key,
  board_id text not null references boards(id) on delete cascade,
  pull_request_id text not null references pull_requests(id) on delete cascade,
  last_seen_at text,
  notes text,
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp,
  archived_at text,
  unique (board_id, pull_request_id)
)";

// Shared by the base schema and migration 0006, so both give the same shape. A fresh database gets
// the table from 0001 and finds nothing to do in 0006; one whose 0001 was recorded before chat
// existed gets it from 0006.
const char* const kChatThreads = R"(create table if not exists chat_threads (
  id text primary key,
  board_fingerprint text not null,
  title text,
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp,
  archived_at text
))";
// With board_fingerprint and archived_at fixed (`archived_at is null` counts as fixed), SQLite can
// read one board's threads from this index by latest update without sorting.
const char* const kChatThreadsIndex =
    "create index if not exists chat_threads_board_idx on chat_threads (board_fingerprint, archived_at, updated_at "
    "desc)";
// SQLite cannot alter a check constraint in place, so allowing a fourth role on existing databases
// means rebuilding the table, not just editing this text.
const char* const kChatMessages = R"(create table if not exists chat_messages (
  id text primary key,
  thread_id text not null references chat_threads(id) on delete cascade,
  role text not null check (role in ('user', 'assistant', 'system')),
  content text not null,
  model text,
  created_at text not null default current_timestamp
))";
const char* const kChatMessagesIndex =
    "create index if not exists chat_messages_thread_idx on chat_messages (thread_id, created_at)";
// One card per pull request, whatever the model, since the model is not part of the key. Unlike
// the snoozes table, the id carries no reference to pull_requests, so a card can exist without a
// stored pull request and does not go away with it.
const char* const kAiDashboardCards = R"(create table if not exists ai_dashboard_cards (
  pull_request_id text primary key,
  fingerprint text not null,
  model text not null,
  user_card_json text not null,
  machine_summary text not null,
  generated_at text not null default current_timestamp
))";
// Keyed like the cards above: a verdict from a second model cannot sit beside the first, it has to
// replace it.
const char* const kAiTurnVerdicts = R"(create table if not exists ai_turn_verdicts (
  pull_request_id text primary key,
  fingerprint text not null,
  model text not null,
  verdict_json text not null,
  generated_at text not null default current_timestamp
))";

// A table of its own, keyed by pull request: board_items keeps its shape,
// and a column there named like the legacy ones would set off the rebuild.
const char* const kPullRequestSnoozes = R"(create table if not exists pull_request_snoozes (
  pull_request_id text primary key references pull_requests(id) on delete cascade,
  snoozed_at text not null,
  wakes_at text,
  created_at text not null default current_timestamp
))";

// Run on each start by run_migrations and sometimes earlier by upgrade_ai_summary_kinds, hence `if
// not exists`. The primary key makes recording the same id twice an error.
const char* const kSchemaMigrations = R"(create table if not exists schema_migrations (
  id text primary key,
  applied_at text not null default current_timestamp
))";

// Each create statement says `if not exists`, and must keep doing so: upgrade_ai_summary_kinds
// makes this whole list run again over a populated store. For the same reason editing a table here
// changes nothing where that table already exists; old databases need a matching migration step as
// well. An index must come after its table in the list.
std::vector<std::string> make_base_schema() {
    // Several unique indexes are partial, so the rule holds only for the rows they select. A
    // profile may have one unarchived default board and one unarchived board per name; archiving a
    // board frees both slots. A review request names either a user or a team, and since SQLite
    // treats nulls in a unique index as distinct, each kind gets its own index over its non-null
    // column. Activity events are unique per delivery and type only when they have a delivery id.
    return {
        "pragma foreign_keys = on",
        R"(create table if not exists local_profile (
  id text primary key,
  github_login text,
  github_account_id text,
  display_name text,
  avatar_url text,
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp
))",
        R"(create table if not exists github_credential_refs (
  id text primary key,
  profile_id text not null references local_profile(id) on delete cascade,
  auth_provider text not null check (auth_provider in ('os_keychain', 'github_cli')),
  keychain_service text,
  keychain_account text,
  gh_host text,
  github_login text,
  token_prefix text,
  scopes_json text not null default '[]',
  repository_selection_json text not null default '{}',
  expires_at text,
  last_validated_at text,
  validation_error text,
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp,
  revoked_at text
))",
        R"(create table if not exists github_accounts (
  id text primary key,
  github_node_id text not null unique,
  login text not null unique,
  name text,
  account_type text not null check (account_type in ('user', 'organization', 'bot')),
  avatar_url text,
  html_url text,
  raw_payload_json text not null default '{}',
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp
))",
        R"(create table if not exists github_repositories (
  id text primary key,
  github_node_id text not null unique,
  owner_account_id text references github_accounts(id) on delete set null,
  full_name text not null unique,
  name text not null,
  is_private integer not null default 0 check (is_private in (0, 1)),
  default_branch text,
  html_url text not null,
  raw_payload_json text not null default '{}',
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp
))",
        R"(create table if not exists github_teams (
  id text primary key,
  github_node_id text unique,
  organization_account_id text references github_accounts(id) on delete set null,
  slug text not null,
  name text not null,
  html_url text,
  raw_payload_json text not null default '{}',
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp,
  unique (organization_account_id, slug)
))",
        R"(create table if not exists github_labels (
  id text primary key,
  repository_id text not null references github_repositories(id) on delete cascade,
  github_node_id text unique,
  name text not null,
  color text,
  description text,
  raw_payload_json text not null default '{}',
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp,
  unique (repository_id, name)
))",
        R"(create table if not exists tracked_repositories (
  id text primary key,
  profile_id text not null references local_profile(id) on delete cascade,
  repository_id text not null references github_repositories(id) on delete cascade,
  credential_ref_id text references github_credential_refs(id) on delete set null,
  sync_enabled integer not null default 1,
  poll_interval_seconds integer not null default 300,
  last_sync_started_at text,
  last_sync_finished_at text,
  last_sync_error text,
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp,
  archived_at text,
  unique (profile_id, repository_id),
  check (sync_enabled in (0, 1))
))",
        R"(create table if not exists pull_requests (
  id text primary key,
  github_node_id text not null unique,
  repository_id text not null references github_repositories(id) on delete cascade,
  number integer not null,
  title text not null,
  body text,
  url text not null,
  author_account_id text references github_accounts(id) on delete set null,
  state text not null,
  is_draft integer not null default 0,
  mergeable_state text,
  review_decision text,
  status_check_summary_json text not null default '{}',
  base_ref text,
  head_ref text,
  latest_commit_sha text,
  additions integer,
  deletions integer,
  changed_files integer,
  github_created_at text,
  github_updated_at text,
  closed_at text,
  merged_at text,
  raw_payload_json text not null default '{}',
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp,
  unique (repository_id, number),
  check (state in ('open', 'closed')),
  check (is_draft in (0, 1)),
  check (review_decision is null or review_decision in ('approved', 'changes_requested', 'review_required', 'unknown'))
))",
        "create index if not exists pull_requests_repository_updated_idx on pull_requests (repository_id, "
        "github_updated_at desc)",
        R"(create table if not exists pull_request_labels (
  id text primary key,
  pull_request_id text not null references pull_requests(id) on delete cascade,
  label_id text not null references github_labels(id) on delete cascade,
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp,
  unique (pull_request_id, label_id)
))",
        R"(create table if not exists pull_request_assignees (
  id text primary key,
  pull_request_id text not null references pull_requests(id) on delete cascade,
  account_id text not null references github_accounts(id) on delete restrict,
  created_at text not null default current_timestamp,
  unique (pull_request_id, account_id)
))",
        R"(create table if not exists pull_request_review_requests (
  id text primary key,
  pull_request_id text not null references pull_requests(id) on delete cascade,
  reviewer_kind text not null check (reviewer_kind in ('user', 'team')),
  account_id text references github_accounts(id) on delete restrict,
  team_id text references github_teams(id) on delete restrict,
  requested_at text,
  created_at text not null default current_timestamp,
  check (
    (reviewer_kind = 'user' and account_id is not null and team_id is null)
    or (reviewer_kind = 'team' and team_id is not null and account_id is null)
  )
))",
        "create unique index if not exists pull_request_review_requests_user_idx on pull_request_review_requests "
        "(pull_request_id, account_id) where reviewer_kind = 'user'",
        "create unique index if not exists pull_request_review_requests_team_idx on pull_request_review_requests "
        "(pull_request_id, team_id) where reviewer_kind = 'team'",
        R"(create table if not exists review_events (
  id text primary key,
  pull_request_id text not null references pull_requests(id) on delete cascade,
  github_node_id text not null unique,
  reviewer_account_id text references github_accounts(id) on delete set null,
  decision text not null check (decision in ('approved', 'changes_requested', 'commented', 'dismissed', 'pending')),
  commit_sha text,
  body text,
  submitted_at text not null,
  raw_payload_json text not null default '{}'
))",
        "create index if not exists review_events_pull_request_submitted_idx on review_events (pull_request_id, "
        "submitted_at desc)",
        R"(create table if not exists pull_request_check_runs (
  id text primary key,
  pull_request_id text not null references pull_requests(id) on delete cascade,
  github_database_id integer,
  name text not null,
  app_slug text not null default '',
  head_sha text not null,
  status text not null check (status in ('queued', 'in_progress', 'completed', 'waiting', 'requested', 'pending')),
  conclusion text check (conclusion is null or conclusion in ('action_required', 'cancelled', 'failure', 'neutral', 'success', 'skipped', 'stale', 'timed_out')),
  started_at text,
  completed_at text,
  details_url text,
  raw_payload_json text not null default '{}',
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp,
  unique (pull_request_id, name, head_sha, app_slug)
))",
        "create index if not exists pull_request_check_runs_pr_status_idx on pull_request_check_runs (pull_request_id, "
        "status, conclusion)",
        R"(create table if not exists review_threads (
  id text primary key,
  pull_request_id text not null references pull_requests(id) on delete cascade,
  github_node_id text not null unique,
  is_resolved integer not null default 0 check (is_resolved in (0, 1)),
  is_outdated integer not null default 0 check (is_outdated in (0, 1)),
  last_actor_login text,
  file_path text,
  line integer,
  start_line integer,
  diff_side text check (diff_side is null or diff_side in ('old', 'new')),
  last_activity_at text not null,
  raw_payload_json text not null default '{}'
))",
        "create index if not exists review_threads_pull_request_activity_idx on review_threads (pull_request_id, "
        "last_activity_at desc)",
        R"(create table if not exists review_thread_participants (
  id text primary key,
  review_thread_id text not null references review_threads(id) on delete cascade,
  account_id text not null references github_accounts(id) on delete cascade,
  created_at text not null default current_timestamp,
  unique (review_thread_id, account_id)
))",
        R"(create table if not exists review_comments (
  id text primary key,
  review_thread_id text references review_threads(id) on delete cascade,
  pull_request_id text not null references pull_requests(id) on delete cascade,
  github_node_id text not null unique,
  author_account_id text references github_accounts(id) on delete set null,
  body text not null,
  file_path text,
  line integer,
  created_at_github text not null,
  updated_at_github text,
  raw_payload_json text not null default '{}',
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp
))",
        R"(create table if not exists issue_comments (
  id text primary key,
  pull_request_id text not null references pull_requests(id) on delete cascade,
  github_node_id text not null unique,
  author_account_id text references github_accounts(id) on delete set null,
  body text not null,
  created_at_github text not null,
  updated_at_github text,
  raw_payload_json text not null default '{}',
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp
))",
        R"(create table if not exists activity_events (
  id text primary key,
  pull_request_id text not null references pull_requests(id) on delete cascade,
  github_delivery_id text,
  github_node_id text,
  event_type text not null,
  actor_account_id text references github_accounts(id) on delete set null,
  occurred_at text not null,
  title text not null,
  body text,
  raw_payload_json text not null default '{}',
  created_at text not null default current_timestamp
))",
        "create index if not exists activity_events_pull_request_occurred_idx on activity_events (pull_request_id, "
        "occurred_at desc)",
        "create index if not exists activity_events_type_occurred_idx on activity_events (event_type, occurred_at "
        "desc)",
        "create unique index if not exists activity_events_delivery_type_idx on activity_events (github_delivery_id, "
        "event_type) where github_delivery_id is not null",
        R"(create table if not exists boards (
  id text primary key,
  profile_id text not null references local_profile(id) on delete cascade,
  name text not null,
  is_default integer not null default 0 check (is_default in (0, 1)),
  sort_order integer not null default 0,
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp,
  archived_at text
))",
        "create unique index if not exists boards_one_default_idx on boards (profile_id, is_default) where is_default "
        "= 1 and archived_at is null",
        "create unique index if not exists boards_active_name_idx on boards (profile_id, name) where archived_at is "
        "null",
        std::string("create table if not exists board_items (") + kBoardItemsColumns + ")",
        R"(create table if not exists board_filter_memberships (
  id text primary key,
  board_id text not null references boards(id) on delete cascade,
  fingerprint text not null,
  github_search_query text not null,
  pull_request_id text not null references pull_requests(id) on delete cascade,
  sort_order integer not null default 0,
  matched_at text not null,
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp,
  unique (fingerprint, pull_request_id)
))",
        "create index if not exists board_filter_memberships_scope_sort_idx on board_filter_memberships (board_id, "
        "fingerprint, sort_order)",
        R"(create table if not exists sync_cursors (
  id text primary key,
  tracked_repository_id text not null references tracked_repositories(id) on delete cascade,
  cursor_kind text not null,
  cursor_value text,
  etag text,
  last_seen_at text,
  updated_at text not null default current_timestamp,
  unique (tracked_repository_id, cursor_kind)
))",
        R"(create table if not exists sync_runs (
  id text primary key,
  tracked_repository_id text references tracked_repositories(id) on delete set null,
  credential_ref_id text references github_credential_refs(id) on delete set null,
  source text not null,
  status text not null check (status in ('running', 'succeeded', 'failed')),
  scanned_pull_requests integer not null default 0,
  ingested_pull_requests integer not null default 0,
  ingested_reviews integer not null default 0,
  ignored_pull_requests integer not null default 0,
  error text,
  started_at text not null default current_timestamp,
  finished_at text
))",
        R"(create table if not exists app_settings (
  key text primary key,
  value_json text not null,
  updated_at text not null default current_timestamp
))",
        R"(create table if not exists ai_summaries (
  pull_request_id text not null,
  kind text not null check (kind in ('pr-brief', 'ai-dashboard')),
  cache_key text not null,
  model text not null,
  content_json text not null,
  generated_at text not null default current_timestamp,
  primary key (pull_request_id, kind)
))",
        kAiDashboardCards,
        R"(create table if not exists ai_review_runs (
  pull_request_id text not null,
  reviewer text not null,
  model text not null,
  effort text,
  head_sha text not null,
  diff_fingerprint text,
  prompt_version integer not null default 1,
  content_json text not null,
  generated_at text not null default current_timestamp,
  primary key (pull_request_id, reviewer, model)
))",
        kAiTurnVerdicts,
        kChatThreads,
        kChatThreadsIndex,
        kChatMessages,
        kChatMessagesIndex,
        kPullRequestSnoozes,
    };
}

// Exec steps run without a look at the database, so the statement itself must cope with objects
// that already exist.
MigrationStep exec(std::string statement) {
    return {MigrationStep::Kind::Exec, std::move(statement), {}, {}, {}};
}

// The definition is what follows the column name in `alter table`. SQLite accepts `not null` there
// only with a non-null default, because existing rows need a value, as in "integer not null
// default 0".
MigrationStep add_column(std::string table, std::string column, std::string definition) {
    return {MigrationStep::Kind::AddColumn, {}, std::move(table), std::move(column), std::move(definition)};
}

MigrationStep add_index(std::string table, std::string statement) {
    // The fields are positional and the statement comes before the table, the reverse of this
    // function's parameters. Both are strings, so a swap would still compile.
    return {MigrationStep::Kind::AddIndex, std::move(statement), std::move(table), {}, {}};
}

// Order matters, because later steps build on earlier ones. On a database without ai_review_runs
// whose 0001 is already recorded, 0010 creates the table in its first shape, 0011 adds
// prompt_version and 0012 adds diff_fingerprint. On a fresh one 0001 creates all of that, 0010
// does nothing and the two column steps are skipped. Add new entries at the end, and do not rename
// an id that has been applied: the new name would count as a migration still to run.
std::vector<Migration> make_migrations() {
    std::vector<MigrationStep> base;
    for (const auto& statement : base_schema_statements()) base.push_back(exec(statement));
    // Migration 0014 deletes before it creates its unique index, which would fail on duplicates. A
    // row goes when another for the same pull request has a later generated_at, or an equal one
    // and a higher rowid. With rowids 1, 2 and 3 generated at 10:00, 11:00 and 11:00, row 1 loses
    // on time and row 2 on rowid, so only row 3 stays. From then on the index allows one review
    // per pull request, although the primary key also names reviewer and model.
    return {
        {"0001-base-schema", std::move(base)},
        {"0002-board-item-notes", {add_column("board_items", "notes", "text")}},
        {"0003-review-thread-ledger",
         {add_column("review_threads", "is_outdated", "integer not null default 0"),
          add_column("review_threads", "last_actor_login", "text")}},
        {"0004-pull-request-size",
         {add_column("pull_requests", "additions", "integer"), add_column("pull_requests", "deletions", "integer"),
          add_column("pull_requests", "changed_files", "integer")}},
        {"0005-pull-request-merge-and-refs",
         {add_column("pull_requests", "mergeable_state", "text"),
          add_column("pull_requests", "review_decision", "text"),
          add_column("pull_requests", "status_check_summary_json", "text not null default '{}'"),
          add_column("pull_requests", "base_ref", "text"), add_column("pull_requests", "head_ref", "text"),
          add_column("pull_requests", "closed_at", "text"), add_column("pull_requests", "merged_at", "text")}},
        {"0006-chat", {exec(kChatThreads), exec(kChatThreadsIndex), exec(kChatMessages), exec(kChatMessagesIndex)}},
        {"0007-ai-dashboard-cards", {exec(kAiDashboardCards)}},
        {"0008-ai-turn-verdicts", {exec(kAiTurnVerdicts)}},
        {"0009-github-account-name", {add_column("github_accounts", "name", "text")}},
        {"0010-ai-review-runs", {exec(R"(create table if not exists ai_review_runs (
  pull_request_id text not null,
  reviewer text not null,
  model text not null,
  effort text,
  head_sha text not null,
  content_json text not null,
  generated_at text not null default current_timestamp,
  primary key (pull_request_id, reviewer, model)
))")}},
        {"0011-ai-review-prompt-version",
         {add_column("ai_review_runs", "prompt_version", "integer not null default 1")}},
        {"0012-ai-review-diff-fingerprint", {add_column("ai_review_runs", "diff_fingerprint", "text")}},
        {"0013-review-thread-diff-anchor",
         {add_column("review_threads", "start_line", "integer"), add_column("review_threads", "diff_side", "text")}},
        {"0014-single-ai-review-per-pull-request",
         {exec(R"(delete from ai_review_runs where exists (
  select 1 from ai_review_runs as other
  where other.pull_request_id = ai_review_runs.pull_request_id
    and (other.generated_at > ai_review_runs.generated_at
      or (other.generated_at = ai_review_runs.generated_at and other.rowid > ai_review_runs.rowid))
))"),
          exec("create unique index if not exists ai_review_runs_pull_request_idx on ai_review_runs "
               "(pull_request_id)")}},
        // Each sync deletes and re-inserts a pull request's comments and
        // review requests, and every board reads them and the activity per
        // pull request, oldest first; without these indexes each of those
        // statements walked or sorted whole tables (the activity index of
        // the base schema runs newest first), so both slowed as the store
        // grew.
        {"0015-pull-request-child-indexes",
         {add_index("review_comments",
                    "create index if not exists review_comments_pull_request_created_idx "
                    "on review_comments (pull_request_id, created_at_github)"),
          add_index("issue_comments",
                    "create index if not exists issue_comments_pull_request_created_idx "
                    "on issue_comments (pull_request_id, created_at_github)"),
          add_index("pull_request_review_requests",
                    "create index if not exists pull_request_review_requests_pull_request_created_idx "
                    "on pull_request_review_requests (pull_request_id, created_at)"),
          add_index("activity_events",
                    "create index if not exists activity_events_pull_request_oldest_idx "
                    "on activity_events (pull_request_id, occurred_at)")}},
        // Pull requests listed but whose detail GitHub would not give: the
        // run still succeeds, and this count is how the user learns of them.
        {"0016-sync-run-unreadable-pull-requests",
         {add_column("sync_runs", "unreadable_pull_requests", "integer not null default 0")}},
        // GitHub's answers to conditional requests, kept across starts so an
        // unchanged sync from a fresh process costs only "304 Not Modified".
        {"0017-github-response-cache", {exec(R"(create table if not exists github_response_cache (
  cache_key text primary key,
  etag text not null,
  body text not null,
  link text not null,
  bytes integer not null,
  stored_order integer not null
))")}},
        // The board reads the open pull requests and those updated lately,
        // newest first; without these the read walked every stored pull
        // request, so a year of closed ones slowed every board.
        {"0018-pull-request-open-indexes",
         {add_index("pull_requests",
                    "create index if not exists pull_requests_state_updated_idx "
                    "on pull_requests (state, github_updated_at)"),
          add_index("pull_requests",
                    "create index if not exists pull_requests_updated_idx on pull_requests (github_updated_at)")}},
        {"0019-pull-request-snoozes", {exec(kPullRequestSnoozes)}},
    };
}

// The name is compared as exact text, while SQLite itself ignores case in table names, so pass it
// spelt as in its create statement. Views and indexes do not count as tables here.
bool table_exists(StatementRunner& runner, std::string_view table) {
    return !runner.select("select 1 from sqlite_master where type = 'table' and name = $1", Json::array({table}))
                .empty();
}

std::vector<std::string> table_columns(StatementRunner& runner, std::string_view table) {
    std::vector<std::string> columns;
    for (const auto& row : runner.select("pragma table_info(" + quote_literal(table) + ")"))
        columns.push_back(row.at("name").get<std::string>());
    return columns;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Performs one step on the connection of the surrounding transaction. Column and index steps first
// check what is there, which lets the same list serve stores of different ages.
void run_step(Connection& connection, const MigrationStep& step) {
    if (step.kind == MigrationStep::Kind::Exec) {
        connection.execute(step.statement);
        return;
    }
    // A column or index step for an absent table is passed over silently, and run_migrations still
    // records its migration, so it will not be tried again if the table appears later. The step
    // that creates a table must therefore come first.
    if (!table_exists(connection, step.table)) return;
    if (step.kind == MigrationStep::Kind::AddIndex) {
        connection.execute(step.statement);
        return;
    }
    // SQLite has no `if not exists` for columns, and adding one twice is an error. This is the
    // usual path on a fresh database, where the base schema already holds most of the added
    // columns.
    if (contains(table_columns(connection, step.table), step.column)) return;
    // Table, column and definition are joined in unquoted, so a step must supply plain identifiers
    // and valid SQL.
    connection.execute("alter table " + step.table + " add column " + step.column + " " + step.definition);
}

// Earlier versions rebuilt board_items without a transaction; a crash between
// the drop and the rename left the rows only in board_items_migrated.
void repair_interrupted_board_item_rebuild(Database& database) {
    // Both conditions matter. If the two tables exist side by side, the old one was not yet
    // dropped and still holds the rows, so nothing is renamed. This must also run before the base
    // schema can create an empty board_items, since the rename would then no longer happen and the
    // rows would stay stranded.
    database.transaction([](Connection& connection) {
        if (table_exists(connection, "board_items_migrated") && !table_exists(connection, "board_items"))
            connection.execute("alter table board_items_migrated rename to board_items");
    });
}

// Moves board_items to its present columns when it still has an old one, by copying the rows to a
// new table that then takes over the name.
void rebuild_legacy_board_items(Database& database) {
    // One match is enough to trigger the rebuild. None of these names may appear in
    // kBoardItemsColumns, or the rebuilt table would look legacy again and be copied on each
    // start.
    static const char* const kLegacyColumns[] = {"column_id",
                                                 "sort_order",
                                                 "last_seen_activity_at",
                                                 "viewer_is_author",
                                                 "viewer_review_requested",
                                                 "viewer_review_state",
                                                 "viewer_has_unresolved_threads",
                                                 "needs_attention_reason",
                                                 "is_snoozed",
                                                 "snoozed_at",
                                                 "is_muted",
                                                 "muted_at",
                                                 "is_pinned",
                                                 "added_by"};
    // SQLite's schema changes take part in transactions, so a crash halfway leaves the old table
    // with its rows rather than the gap between drop and rename.
    database.transaction([](Connection& connection) {
        // Empty on a fresh database, which therefore counts as not legacy and is left to the base
        // schema.
        auto columns = table_columns(connection, "board_items");
        bool legacy = std::any_of(std::begin(kLegacyColumns), std::end(kLegacyColumns),
                                  [&](const char* column) { return contains(columns, column); });
        if (!legacy) return;
        // Migrations have not run yet at this point, so a table from before 0002 may lack notes,
        // and the copy below would fail on selecting it. Migration 0002 later finds the column
        // present and skips it.
        if (!contains(columns, "notes")) connection.execute("alter table board_items add column notes text");
        connection.execute("drop index if exists board_items_column_sort_idx");
        connection.execute("drop index if exists board_items_board_pinned_idx");
        // A leftover copy beside a live board_items may be incomplete, so the copy starts over
        // from the original.
        connection.execute("drop table if exists board_items_migrated");
        connection.execute(std::string("create table board_items_migrated (") + kBoardItemsColumns + ")");
        // Columns are named on both sides because the old table's order and extra columns differ;
        // whatever is not named here is lost with the drop.
        connection.execute(
            "insert into board_items_migrated (id, board_id, pull_request_id, last_seen_at, notes, created_at, "
            "updated_at, archived_at) select id, board_id, pull_request_id, last_seen_at, notes, created_at, "
            "updated_at, archived_at from board_items");
        connection.execute("drop table board_items");
        connection.execute("alter table board_items_migrated rename to board_items");
    });
    // The early return above leaves only the lambda, so this runs on each start, including the one
    // after a crash that came between the commit and this line.
    database.execute("drop table if exists board_columns");
}

// Replaces an ai_summaries table whose check constraint predates the 'pr-brief' kind. The table is
// dropped with its rows, and forgetting migration 0001 makes run_migrations create it anew. If the
// program stops in between, the next start finds no table here and 0001 still unrecorded, so the
// work completes then.
void upgrade_ai_summary_kinds(Database& database) {
    database.transaction([](Connection& connection) {
        auto rows = connection.select("select sql from sqlite_master where type = 'table' and name = 'ai_summaries'");
        if (rows.empty()) return;
        const Json& text = rows.front().at("sql");
        // sqlite_master keeps the text of the create statement, so the allowed kinds can be read
        // from it. The search includes the SQL quotes to match the listed value. Once the table is
        // recreated this matches, and later starts stop here.
        if (text.is_string() && text.get<std::string>().find("'pr-brief'") != std::string::npos) return;
        connection.execute("drop table ai_summaries");
        // run_migrations creates this table too, but only later, and the delete below would fail
        // without it.
        connection.execute(kSchemaMigrations);
        // Only 0001 runs again; the later ids stay recorded. So the base schema must hold
        // ai_summaries in its complete current shape, as no later step would top it up.
        connection.execute("delete from schema_migrations where id = " + quote_literal("0001-base-schema"));
    });
}

std::vector<std::string> run_migrations(Database& database) {
    database.execute(kSchemaMigrations);
    std::set<std::string> applied;
    // SQLite lets a text primary key be null, so an id that is not text is ignored instead of
    // making the conversion throw.
    for (const auto& row : database.select("select id from schema_migrations"))
        if (row.at("id").is_string()) applied.insert(row.at("id").get<std::string>());
    std::vector<std::string> result;
    for (const auto& migration : migrations()) {
        // Each id is checked by itself, not against the highest one applied, so a gap in the
        // record is filled even when later migrations have run. The set is not updated in the
        // loop: a duplicate id in the list would run twice and fail on the insert.
        if (applied.count(migration.id) != 0) continue;
        // The steps and their record commit together. A failure cannot leave a migration recorded
        // but half done, and those committed before it stay applied.
        database.transaction([&](Connection& connection) {
            for (const auto& step : migration.steps) run_step(connection, step);
            connection.execute("insert into schema_migrations (id) values (" + quote_literal(migration.id) + ")");
        });
        result.push_back(migration.id);
    }
    // Empty when the store was already up to date. After ai_summaries was replaced,
    // "0001-base-schema" appears here again.
    return result;
}

}  // namespace

// Makes an SQL string literal by doubling each single quote: it's becomes 'it''s', and empty text
// becomes two quotes. It suits values, not identifiers spliced into a statement.
std::string quote_literal(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted.push_back(c);
        if (c == '\'') quoted.push_back('\'');
    }
    quoted.push_back('\'');
    return quoted;
}

// Built on first use and kept for the life of the program, so the reference stays valid. Running
// these statements alone does not give the full layout: github_response_cache, for one, comes only
// from a later migration.
const std::vector<std::string>& base_schema_statements() {
    static const std::vector<std::string> statements = make_base_schema();
    return statements;
}

const std::vector<Migration>& migrations() {
    static const std::vector<Migration> list = make_migrations();
    return list;
}

// The order is fixed. The first three helpers look at tables as an older program left them and
// must finish before run_migrations creates missing ones; the last of them also edits the record
// that run_migrations reads.
std::vector<std::string> prepare_schema(Database& database) {
    // Stands outside a transaction because SQLite refuses to switch to WAL inside one. The mode is
    // stored in the database file, so repeating it on later starts changes nothing.
    database.execute("pragma journal_mode = wal");
    repair_interrupted_board_item_rebuild(database);
    rebuild_legacy_board_items(database);
    upgrade_ai_summary_kinds(database);
    return run_migrations(database);
}

}  // namespace quorvane::store
