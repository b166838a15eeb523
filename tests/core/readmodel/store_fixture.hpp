/*
 * Fills a store with linked rows for tests: accounts, repositories, pull requests, board items,
 * reviews, threads, comments and labels. open_fixture_database prepares the file, and a
 * FixtureWriter built on it turns seeds and plain arguments into inserts. Account and repository
 * rows are written on demand by the calls that need them, with ids derived from the login or full
 * name, so repeated calls meet on the same row. pull_request comes first for each graph, because
 * the id it returns is what the other methods take as their pull_request argument. Board rows name
 * 'default-board' directly, so that board must already be there.
 */
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/store/database.hpp"
#include "core/store/schema.hpp"
#include "core/util/ids.hpp"
#include "core/util/json.hpp"

// Writes pull-request graphs straight into a real store with SQL, the way the
// sync leaves them, so read-model tests and the board benchmark need no sync.
// Header-only: the benchmark includes it too.
namespace quorvane::readmodel::testing {

// A fresh database file with the current schema, the local profile and the
// default board.
inline std::shared_ptr<store::Database> open_fixture_database(const std::filesystem::path& file) {
    // The schema has to exist before the inserts, and the profile goes in before the board because
    // the board's profile_id names it.
    auto database = store::Database::open(file);
    store::prepare_schema(*database);
    database->execute("insert into local_profile (id) values ('local')");
    database->execute(
        "insert into boards (id, profile_id, name, is_default, sort_order) values "
        "('default-board', 'local', 'Default', 1, 0)");
    return database;
}

// An empty optional becomes JSON null, which keeps an absent value distinct from an empty string.
inline Json optional_value(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}
// Same rule for numbers: a missing count is null, while a known count of 0 stays 0.
inline Json optional_value(const std::optional<long long>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// The defaults describe an open, non-draft pull request, so a test sets just the fields it cares
// about. The row id comes from repository and number, and the insert has no conflict clause, so
// two seeds in one store need different pairs.
struct PullRequestSeed {
    std::string repository = "acme/widgets";
    long long number = 1;
    std::string title = "Add widget";
    std::optional<std::string> body = std::nullopt;
    std::string state = "open";
    bool is_draft = false;
    // With nullopt the author column is null and no account row is written.
    std::optional<std::string> author = "alice";
    std::optional<std::string> created_at = "2026-03-01T09:00:00Z";
    std::optional<std::string> updated_at = "2026-03-10T10:00:00Z";
    std::optional<std::string> merged_at = std::nullopt;
    std::optional<std::string> head_sha = "head1";
    std::optional<long long> additions = std::nullopt;
    std::optional<long long> deletions = std::nullopt;
    std::optional<long long> changed_files = std::nullopt;
    // This and raw_payload_json are handed over as text and not parsed here, so the caller is
    // responsible for their being the JSON a test needs.
    std::string status_check_summary_json = "{}";
    std::string raw_payload_json = "{}";
};

// id and last_activity_at have no useful default and should be set by the caller. The id also
// serves as the thread's node id and as the prefix of its participant row ids.
struct ThreadSeed {
    std::string id;
    std::string last_activity_at;
    // The order here is kept: it decides the participant row ids. A login listed twice gives two
    // rows.
    std::vector<std::string> participants;
    bool resolved = false;
    bool outdated = false;
    // Stored as login text, not as an account id, so naming an actor here creates no account.
    std::optional<std::string> last_actor = std::nullopt;
    std::optional<std::string> file_path = std::nullopt;
    std::optional<long long> line = std::nullopt;
};

// Each method runs its statements at once through the runner and opens no transaction, so a method
// that fails halfway leaves its earlier rows behind unless the caller wraps it in one.
class FixtureWriter {
public:
    // REQUIRES: runner outlives the writer.
    explicit FixtureWriter(store::StatementRunner& runner) : runner_(runner) {}

    // The account id of a login, inserting the account on first use.
    std::string account(const std::string& login, const std::optional<std::string>& name = std::nullopt,
                        const std::optional<std::string>& avatar_url = std::nullopt) {
        // Deriving the id from the login means it can be returned without reading the row back.
        std::string id = derived_id("github-account:" + login);
        // coalesce lets a later call add details without erasing known ones: after
        // account("alice", "Alice A"), a plain account("alice") proposes a null name and the
        // stored "Alice A" stays. A new non-null value replaces the old one.
        runner_.execute(
            "insert into github_accounts (id, github_node_id, login, name, account_type, avatar_url) "
            "values ($1, $2, $3, $4, 'user', $5) on conflict (id) do update set "
            "name = coalesce(excluded.name, name), avatar_url = coalesce(excluded.avatar_url, avatar_url)",
            Json::array({id, "account:" + login, login, optional_value(name), optional_value(avatar_url)}));
        return id;
    }

    std::string repository(const std::string& full_name) {
        std::string id = derived_id("repository:" + full_name);
        // A repeated call leaves the first row alone. The short name is what follows the first
        // slash: in "acme/widgets" the slash is at 4, so substr(5) gives "widgets". Without a
        // slash, npos + 1 wraps to 0 and the whole string is used.
        runner_.execute(
            "insert or ignore into github_repositories (id, github_node_id, full_name, name, html_url) "
            "values ($1, $2, $3, $4, $5)",
            Json::array({id, "repository:" + full_name, full_name, full_name.substr(full_name.find('/') + 1),
                         "https://github.test/" + full_name}));
        return id;
    }

    // Writes the repository and author rows as needed, then the pull request itself. It puts
    // nothing on the board; that takes a separate board_item or membership call.
    std::string pull_request(const PullRequestSeed& seed) {
        std::string id = pull_request_id(seed.repository, seed.number);
        // The repository and author are written ahead of the pull request because its row stores
        // their ids.
        std::string repository_id = repository(seed.repository);
        Json author = seed.author ? Json(account(*seed.author)) : Json(nullptr);
        // The array fills $1 to $19 by position, so a new column needs its name, its placeholder
        // and its value added at the same place in all three lists.
        runner_.execute(
            "insert into pull_requests (id, github_node_id, repository_id, number, title, body, url, "
            "author_account_id, state, is_draft, latest_commit_sha, additions, deletions, changed_files, "
            "github_created_at, github_updated_at, merged_at, status_check_summary_json, raw_payload_json) "
            "values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19)",
            Json::array({id, "node:" + id, repository_id, seed.number, seed.title, optional_value(seed.body),
                         "https://github.test/" + seed.repository + "/pull/" + std::to_string(seed.number), author,
                         seed.state, seed.is_draft ? 1 : 0, optional_value(seed.head_sha),
                         optional_value(seed.additions), optional_value(seed.deletions),
                         optional_value(seed.changed_files), optional_value(seed.created_at),
                         optional_value(seed.updated_at), optional_value(seed.merged_at),
                         seed.status_check_summary_json, seed.raw_payload_json}));
        return id;
    }

    // The id combines the board and the pull request, so a second call for the same pull request
    // repeats it, and this insert has no conflict clause. Set notes and the two times in the one
    // call.
    void board_item(const std::string& pull_request, const std::optional<std::string>& notes = std::nullopt,
                    const std::optional<std::string>& archived_at = std::nullopt,
                    const std::optional<std::string>& last_seen_at = std::nullopt) {
        runner_.execute(
            "insert into board_items (id, board_id, pull_request_id, notes, archived_at, last_seen_at) "
            "values ($1, 'default-board', $2, $3, $4, $5)",
            Json::array({derived_id("board-item:default-board:" + pull_request), pull_request, optional_value(notes),
                         optional_value(archived_at), optional_value(last_seen_at)}));
    }

    // The id combines fingerprint and pull request, so one pull request can match several filters
    // but appears once under each. matched_at is the same constant for all rows, which leaves
    // sort_order as the value that tells them apart.
    void membership(const std::string& fingerprint, const std::string& query, const std::string& pull_request,
                    long long sort_order) {
        runner_.execute(
            "insert into board_filter_memberships (id, board_id, fingerprint, github_search_query, pull_request_id, "
            "sort_order, matched_at) values ($1, 'default-board', $2, $3, $4, $5, '2026-03-10T10:00:00.000Z')",
            Json::array({derived_id("board-filter-membership:" + fingerprint + ":" + pull_request), fingerprint, query,
                         pull_request, sort_order}));
    }

    // Writes the review event alone. A test that also needs an entry in the activity list has to
    // call activity itself.
    void review(const std::string& pull_request, const std::string& id, const std::optional<std::string>& reviewer,
                const std::string& decision, const std::string& submitted_at,
                const std::optional<std::string>& commit_sha = std::nullopt,
                const std::optional<std::string>& body = std::nullopt) {
        Json reviewer_id = reviewer ? Json(account(*reviewer)) : Json(nullptr);
        // $1 appears twice on purpose: the caller's id doubles as the node id, so seven values
        // fill eight columns.
        runner_.execute(
            "insert into review_events (id, pull_request_id, github_node_id, reviewer_account_id, decision, "
            "commit_sha, body, submitted_at) values ($1, $2, $1, $3, $4, $5, $6, $7)",
            Json::array({id, pull_request, reviewer_id, decision, optional_value(commit_sha), optional_value(body),
                         submitted_at}));
    }

    // The thread row goes in before its participants, which refer to it by id. Comments are not
    // part of the seed and are added through review_comment.
    void thread(const std::string& pull_request, const ThreadSeed& seed) {
        runner_.execute(
            "insert into review_threads (id, pull_request_id, github_node_id, is_resolved, is_outdated, "
            "last_actor_login, file_path, line, last_activity_at) values ($1, $2, $1, $3, $4, $5, $6, $7, $8)",
            Json::array({seed.id, pull_request, seed.resolved ? 1 : 0, seed.outdated ? 1 : 0,
                         optional_value(seed.last_actor), optional_value(seed.file_path), optional_value(seed.line),
                         seed.last_activity_at}));
        int position = 0;
        for (const auto& login : seed.participants) {
            // Participant row ids fix the participants' order.
            std::string order = std::to_string(position++);
            // Pads to four digits so that text order equals list order: position 9 becomes "0009"
            // and 10 becomes "0010", where unpadded "10" would sort before "9". The min keeps the
            // unsigned subtraction from wrapping once the number has more than four digits.
            order.insert(0, 4 - std::min<size_t>(order.size(), 4), '0');
            runner_.execute(
                "insert into review_thread_participants (id, review_thread_id, account_id) values ($1, $2, $3)",
                Json::array({seed.id + ":p" + order, seed.id, account(login)}));
        }
    }

    // The thread and the pull request are passed separately and not compared here, so the caller
    // must give the pull request that the thread was written for.
    void review_comment(const std::string& pull_request, const std::string& thread_id, const std::string& id,
                        const std::optional<std::string>& author, const std::string& created_at,
                        const std::string& raw_payload_json = "{}") {
        Json author_id = author ? Json(account(*author)) : Json(nullptr);
        runner_.execute(
            "insert into review_comments (id, review_thread_id, pull_request_id, github_node_id, author_account_id, "
            "body, created_at_github, raw_payload_json) values ($1, $2, $3, $1, $4, 'Looks odd here.', $5, $6)",
            Json::array({id, thread_id, pull_request, author_id, created_at, raw_payload_json}));
    }

    // These comments belong to the pull request as a whole, so they go to issue_comments and carry
    // no thread id.
    void conversation_comment(const std::string& pull_request, const std::string& id,
                              const std::optional<std::string>& author, const std::string& created_at,
                              const std::string& raw_payload_json = "{}") {
        Json author_id = author ? Json(account(*author)) : Json(nullptr);
        runner_.execute(
            "insert into issue_comments (id, pull_request_id, github_node_id, author_account_id, body, "
            "created_at_github, raw_payload_json) values ($1, $2, $1, $3, 'Thanks!', $4, $5)",
            Json::array({id, pull_request, author_id, created_at, raw_payload_json}));
    }

    // type is stored as given, without a check against known event types. A null actor gives an
    // event without an account.
    void activity(const std::string& pull_request, const std::string& id, const std::string& type,
                  const std::optional<std::string>& actor, const std::string& occurred_at, const std::string& title,
                  const std::string& raw_payload_json = "{}") {
        Json actor_id = actor ? Json(account(*actor)) : Json(nullptr);
        runner_.execute(
            "insert into activity_events (id, pull_request_id, event_type, actor_account_id, occurred_at, title, "
            "raw_payload_json) values ($1, $2, $3, $4, $5, $6, $7)",
            Json::array({id, pull_request, type, actor_id, occurred_at, title, raw_payload_json}));
    }

    // Labels belong to a repository, and the repository cannot be read from the pull request id
    // here, so the caller names it again. It should be the one in the pull request's seed.
    void label(const std::string& pull_request, const std::string& repository_full_name, const std::string& name,
               const std::optional<std::string>& color = std::nullopt,
               const std::optional<std::string>& description = std::nullopt) {
        std::string repository_id = repository(repository_full_name);
        std::string label_id = derived_id("github-label:" + repository_id + ":" + name);
        // The first call for a label fixes its color and description, since later ones are
        // ignored. The link row below is a plain insert, so attach a label to a pull request once.
        runner_.execute(
            "insert or ignore into github_labels (id, repository_id, github_node_id, name, color, description) "
            "values ($1, $2, $1, $3, $4, $5)",
            Json::array({label_id, repository_id, name, optional_value(color), optional_value(description)}));
        runner_.execute("insert into pull_request_labels (id, pull_request_id, label_id) values ($1, $2, $3)",
                        Json::array({pull_request + ":" + label_id, pull_request, label_id}));
    }

    // The row id joins pull request and account, so the same login should be assigned once per
    // pull request.
    void assignee(const std::string& pull_request, const std::string& login) {
        std::string account_id = account(login);
        runner_.execute("insert into pull_request_assignees (id, pull_request_id, account_id) values ($1, $2, $3)",
                        Json::array({pull_request + ":" + account_id, pull_request, account_id}));
    }

    // requested_at may be null while created_at is required, so a test can build a request whose
    // only time is that of the row.
    void user_review_request(const std::string& pull_request, const std::string& login,
                             const std::optional<std::string>& requested_at, const std::string& created_at) {
        std::string account_id = account(login);
        runner_.execute(
            "insert into pull_request_review_requests (id, pull_request_id, reviewer_kind, account_id, requested_at, "
            "created_at) values ($1, $2, 'user', $3, $4, $5)",
            Json::array({pull_request + ":request:" + login, pull_request, account_id, optional_value(requested_at),
                         created_at}));
    }

    // The slug serves as the team's name too. requested_at and account_id are left out of the
    // insert, so a team request has created_at as its only given time.
    void team_review_request(const std::string& pull_request, const std::string& slug, const std::string& created_at) {
        std::string team_id = "team:" + slug;
        runner_.execute("insert or ignore into github_teams (id, slug, name) values ($1, $2, $2)",
                        Json::array({team_id, slug}));
        runner_.execute(
            "insert into pull_request_review_requests (id, pull_request_id, reviewer_kind, team_id, created_at) "
            "values ($1, $2, 'team', $3, $4)",
            Json::array({pull_request + ":team:" + slug, pull_request, team_id, created_at}));
    }

    // This is an update, so it needs the 'local' row that open_fixture_database inserts; without
    // that row it changes nothing and reports nothing.
    void local_profile_login(const std::string& login) {
        runner_.execute("update local_profile set github_login = $1 where id = 'local'", Json::array({login}));
    }

    // The value is stored as passed, so a JSON string needs its own quotes inside the argument.
    // Setting a key again replaces its value.
    void setting(const std::string& key, const std::string& value_json) {
        runner_.execute(
            "insert into app_settings (key, value_json) values ($1, $2) "
            "on conflict (key) do update set value_json = excluded.value_json",
            Json::array({key, value_json}));
    }

private:
    store::StatementRunner& runner_;
};

}  // namespace quorvane::readmodel::testing
