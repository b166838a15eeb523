/*
 * Turns a pull request snapshot into rows of the local store. write_snapshot normalizes the
 * snapshot, decides whether the stored row makes it unnecessary, and otherwise upserts the profile
 * and board, hands the pull request and its children to upsert_graph, then adds account details
 * and the board item. One AccountWriter is shared by these steps, so they use the same timestamp
 * and remember which logins were already written. Shared rows such as accounts, repositories and
 * labels are upserted, while a pull request's own children are deleted and inserted again. That
 * makes a surrounding transaction necessary, which ingest_snapshot and write_in_batches supply.
 */
#include "core/sync/ingest.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <set>

#include "core/accounts/github_settings.hpp"
#include "core/sync/normalize.hpp"
#include "core/util/error.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace quorvane::sync {

namespace {

// An absent value becomes JSON null rather than an empty string, so the column can tell "no text"
// from "empty text".
Json optional_text(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Gives null for a missing member and also when `object` is not an object at all. Calls can
// therefore be nested, as for a comment's author login, without checking each level first.
Json member_or_null(const Json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(name);
    return found == object.end() ? Json(nullptr) : *found;
}

// Only JSON true gives 1; false and null both give 0, so a flag column never receives null from
// here.
Json bool_flag(const Json& value) {
    return value == Json(true) ? 1 : 0;
}

// Account upserts for one write. A login met again within the same write
// without a name or avatar would change nothing (same time, nothing new to
// keep, account type fixed at first insert), so it costs no statement.
class AccountWriter {
public:
    AccountWriter(store::StatementRunner& runner, std::string now) : runner_(runner), now_(std::move(now)) {}

    const std::string& now() const { return now_; }

    // Returns the account id for `login`, writing the row when needed. The id is derived from the
    // login alone, so a later run computes the same one. On conflict, coalesce keeps the stored
    // name and avatar when the new value is null. The account type is left out of the update: an
    // owner first stored as "organization" stays so when the same login later arrives as a "user"
    // author.
    std::string upsert(const std::string& login, const char* account_type, const Json& name = nullptr,
                       const Json& avatar_url = nullptr) {
        // Only calls without a name and an avatar may use the shortcut. A call that carries either
        // one must reach the database even if the login was written a moment ago.
        const bool plain = name.is_null() && avatar_url.is_null();
        if (plain)
            if (auto found = written_.find(login); found != written_.end()) return found->second;
        std::string id = derived_id("github-account:" + login);
        Json raw = Json::object();
        raw["login"] = login;
        runner_.execute(
            "insert into github_accounts (id, github_node_id, login, name, account_type, avatar_url, "
            "raw_payload_json, created_at, updated_at) values ($1, $2, $3, $4, $5, $6, $7, $8, $8) "
            "on conflict (login) do update set name = coalesce(excluded.name, github_accounts.name), "
            "avatar_url = coalesce(excluded.avatar_url, github_accounts.avatar_url), updated_at = excluded.updated_at",
            Json::array({id, "account:" + login, login, name, account_type, avatar_url, to_compact_text(raw), now_}));
        written_.emplace(login, id);
        return id;
    }

private:
    // Held by reference, so the runner must outlive this writer.
    store::StatementRunner& runner_;
    std::string now_;
    // Login, spelled exactly as passed, to account id. It lives as long as the writer, which is
    // one snapshot or one profile update.
    std::map<std::string, std::string> written_;
};

// The item's id is derived from board and pull request, and a conflict only moves updated_at, so
// repeated syncs keep a single item and leave its other columns alone.
void upsert_board_item(store::StatementRunner& runner, const std::string& pull_request_id, const std::string& now) {
    runner.execute(
        "insert into board_items (id, board_id, pull_request_id, created_at, updated_at) values ($1, $2, $3, $4, $4) "
        "on conflict (board_id, pull_request_id) do update set updated_at = excluded.updated_at",
        Json::array({derived_id(std::string("board-item:") + kBoardId + ":" + pull_request_id), kBoardId,
                     pull_request_id, now}));
}

// Goes through the caller's AccountWriter, so a viewer who is also author or reviewer costs no
// second account statement. The profile id is a constant: another login overwrites the one profile
// row instead of adding a row.
void upsert_profile_with(store::StatementRunner& runner, AccountWriter& accounts, const std::string& login) {
    std::string account_id = accounts.upsert(login, "user");
    runner.execute(
        "insert into local_profile (id, github_login, github_account_id, display_name, created_at, updated_at) "
        "values ($1, $2, $3, $2, $4, $4) on conflict (id) do update set github_login = excluded.github_login, "
        "github_account_id = excluded.github_account_id, display_name = excluded.display_name, "
        "updated_at = excluded.updated_at",
        Json::array({kProfileId, login, account_id, accounts.now()}));
}

// A set flag leaves the stored rows of that group untouched, neither deleted nor inserted. It
// stands for "the snapshot says nothing about this", which differs from "the snapshot lists none".
struct SkipFlags {
    bool threads = false;       // threads, their participants and review comments
    bool conversation = false;  // conversation comments
};

// Writes the pull request and replaces its children. Returns the stored id.
std::string upsert_graph(store::StatementRunner& runner, AccountWriter& accounts, const NormalizedPullRequest& pull,
                         const Json& snapshot, const std::string& node_id, const std::string& payload, SkipFlags skip) {
    const std::string& now = accounts.now();
    const std::string& full_name = pull.repository;
    // For "octo/app" the owner is "octo" and the name "app". Without a slash the whole text serves
    // as both.
    const auto slash = full_name.find('/');
    const std::string owner = slash == std::string::npos ? full_name : full_name.substr(0, slash);
    const std::string name = slash == std::string::npos ? full_name : full_name.substr(slash + 1);

    // The owner goes before the author because the first insert fixes the account type. If both
    // are the same new login, it is stored as an organization and the author call just gets the
    // remembered id.
    const std::string owner_id = accounts.upsert(owner, "organization");
    const std::string author_id = accounts.upsert(pull.author_id, "user");

    const std::string repository_id = derived_id("repository:" + full_name);
    Json repository_raw = Json::object();
    repository_raw["full_name"] = full_name;
    // is_private is set to 0 on the first insert and is missing from the update list, so a later
    // sync does not reset a stored value.
    runner.execute(
        "insert into github_repositories (id, github_node_id, owner_account_id, full_name, name, is_private, "
        "html_url, raw_payload_json, created_at, updated_at) values ($1, $2, $3, $4, $5, 0, $6, $7, $8, $8) "
        "on conflict (full_name) do update set owner_account_id = excluded.owner_account_id, name = excluded.name, "
        "html_url = excluded.html_url, raw_payload_json = excluded.raw_payload_json, updated_at = excluded.updated_at",
        Json::array({repository_id, "repository:" + full_name, owner_id, full_name, name,
                     std::string(accounts::kPublicWebBaseUrl) + "/" + full_name, to_compact_text(repository_raw),
                     now}));

    // sync_enabled is 1 only for a new row. The conflict branch touches just updated_at, so a
    // repository whose sync was switched off stays off.
    runner.execute(
        "insert into tracked_repositories (id, profile_id, repository_id, sync_enabled, created_at, updated_at) "
        "values ($1, $2, $3, 1, $4, $4) on conflict (profile_id, repository_id) do update set "
        "updated_at = excluded.updated_at",
        Json::array({derived_id(std::string("tracked-repository:") + kProfileId + ":" + repository_id), kProfileId,
                     repository_id, now}));

    // A merged pull request without a merge time borrows its update time. This matters because the
    // state column stores "merged" as "closed" below, which leaves merged_at as the column that
    // still marks the merge.
    Json merged_at = pull.merged_at;
    if (merged_at.is_null() && pull.state == "merged") merged_at = pull.updated_at;
    // The conflict key is the node id. The row's id, number and created_at are not in the update
    // list and keep the values of the first insert. The raw payload stored here is what
    // write_snapshot compares against next time to recognise an unchanged snapshot.
    runner.execute(
        "insert into pull_requests (id, github_node_id, repository_id, number, title, body, url, author_account_id, "
        "state, is_draft, mergeable_state, review_decision, status_check_summary_json, base_ref, head_ref, "
        "latest_commit_sha, additions, deletions, changed_files, github_created_at, github_updated_at, closed_at, "
        "merged_at, raw_payload_json, created_at, updated_at) values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, "
        "$12, $13, $14, $15, $16, $17, $18, $19, $20, $21, $22, $23, $24, $25, $25) "
        "on conflict (github_node_id) do update set repository_id = excluded.repository_id, title = excluded.title, "
        "body = excluded.body, url = excluded.url, author_account_id = excluded.author_account_id, "
        "state = excluded.state, is_draft = excluded.is_draft, mergeable_state = excluded.mergeable_state, "
        "review_decision = excluded.review_decision, status_check_summary_json = excluded.status_check_summary_json, "
        "base_ref = excluded.base_ref, head_ref = excluded.head_ref, latest_commit_sha = excluded.latest_commit_sha, "
        "additions = excluded.additions, deletions = excluded.deletions, changed_files = excluded.changed_files, "
        "github_created_at = excluded.github_created_at, github_updated_at = excluded.github_updated_at, "
        "closed_at = excluded.closed_at, merged_at = excluded.merged_at, "
        "raw_payload_json = excluded.raw_payload_json, updated_at = excluded.updated_at",
        Json::array({pull.id,
                     node_id,
                     repository_id,
                     pull.number,
                     pull.title,
                     optional_text(pull.description),
                     pull.url,
                     author_id,
                     pull.state == "merged" ? "closed" : pull.state,
                     pull.is_draft ? 1 : 0,
                     pull.mergeable_state,
                     pull.review_decision,
                     pull.status_check_rollup ? to_compact_text(*pull.status_check_rollup) : std::string("{}"),
                     pull.base_ref,
                     pull.head_ref,
                     pull.latest_commit_sha,
                     pull.additions,
                     pull.deletions,
                     pull.changed_files,
                     pull.created_at,
                     pull.updated_at,
                     pull.closed_at,
                     merged_at,
                     payload,
                     now}));

    // The upsert may have hit a row inserted earlier under another id, so pull.id cannot be relied
    // on. The children below must use the id that is really stored, hence this read after the
    // write.
    store::Rows stored =
        runner.select("select id from pull_requests where github_node_id = $1", Json::array({node_id}));
    if (stored.empty() || !stored.front()["id"].is_string())
        throw Error("Could not resolve stored pull request after upsert.");
    const std::string id = stored.front()["id"].get<std::string>();
    const Json key = Json::array({id});

    // Labels are keyed by their lower-cased name, so a rename that only
    // changes letter case finds the stored label by id and renames it instead
    // of colliding with it.
    runner.execute("delete from pull_request_labels where pull_request_id = $1", key);
    for (const Json& label : pull.labels) {
        const std::string label_name = label["name"].get<std::string>();
        const std::string label_id = derived_id("github-label:" + repository_id + ":" + ascii_lower(label_name));
        runner.execute(
            "insert into github_labels (id, repository_id, github_node_id, name, color, description, "
            "raw_payload_json, created_at, updated_at) values ($1, $2, $1, $3, $4, $5, $6, $7, $7) "
            "on conflict (id) do update set name = excluded.name, color = excluded.color, "
            "description = excluded.description, raw_payload_json = excluded.raw_payload_json, "
            "updated_at = excluded.updated_at",
            Json::array({label_id, repository_id, label_name, member_or_null(label, "color"),
                         member_or_null(label, "description"), to_compact_text(label), now}));
        // Two labels that differ only in case, such as "Bug" and "bug", get the same label_id. The
        // second link then meets the conflict branch instead of failing. The delete above removed
        // only links; label rows stay because they belong to the repository.
        runner.execute(
            "insert into pull_request_labels (id, pull_request_id, label_id, created_at, updated_at) "
            "values ($1, $2, $3, $4, $4) on conflict (pull_request_id, label_id) do update set "
            "updated_at = excluded.updated_at",
            Json::array({derived_id("pull-request-label:" + id + ":" + label_id), id, label_id, now}));
    }

    // Deleting first is what drops people who are no longer assigned. A login listed twice derives
    // the same id, and "do nothing" absorbs the second insert.
    runner.execute("delete from pull_request_assignees where pull_request_id = $1", key);
    for (const auto& login : pull.assignee_ids)
        runner.execute(
            "insert into pull_request_assignees (id, pull_request_id, account_id, created_at) values ($1, $2, $3, $4) "
            "on conflict do nothing",
            Json::array(
                {derived_id("pull-request-assignee:" + id + ":" + login), id, accounts.upsert(login, "user"), now}));

    runner.execute("delete from pull_request_review_requests where pull_request_id = $1", key);
    for (const auto& login : pull.requested_reviewer_ids) {
        // The reviewer list holds logins only, so the time is looked up in review_requests. Case
        // is ignored in the comparison, the first match wins, and without a match the time stays
        // null.
        Json requested_at = nullptr;
        const std::string lowered = ascii_lower(login);
        for (const Json& request : pull.review_requests)
            if (ascii_lower(request["reviewerId"].get<std::string>()) == lowered) {
                requested_at = member_or_null(request, "requestedAt");
                break;
            }
        runner.execute(
            "insert into pull_request_review_requests (id, pull_request_id, reviewer_kind, account_id, requested_at, "
            "created_at) values ($1, $2, 'user', $3, $4, $5)",
            Json::array({derived_id("review-request:" + id + ":" + login), id, accounts.upsert(login, "user"),
                         requested_at, now}));
    }

    runner.execute("delete from pull_request_check_runs where pull_request_id = $1", key);
    for (const Json& check : pull.check_runs) {
        const Json check_id = member_or_null(check, "id");
        // A string id is used as it is; another value goes in as its JSON text, so the number 17
        // becomes "17".
        const std::string check_key = check_id.is_string() ? check_id.get<std::string>() : to_compact_text(check_id);
        // A missing slug is stored as an empty string because SQL unique keys treat nulls as
        // different from each other. With null, two entries for the same check would never meet
        // the conflict target. The old rows are already gone, so a conflict here comes from
        // repeats within this snapshot, and the later entry wins.
        const Json app_slug = member_or_null(check, "appSlug");
        runner.execute(
            "insert into pull_request_check_runs (id, pull_request_id, name, app_slug, head_sha, status, conclusion, "
            "started_at, completed_at, details_url, raw_payload_json, created_at, updated_at) values ($1, $2, $3, $4, "
            "$5, $6, $7, $8, $9, $10, $11, $12, $12) on conflict (pull_request_id, name, head_sha, app_slug) do update "
            "set status = excluded.status, conclusion = excluded.conclusion, started_at = excluded.started_at, "
            "completed_at = excluded.completed_at, details_url = excluded.details_url, "
            "raw_payload_json = excluded.raw_payload_json, updated_at = excluded.updated_at",
            Json::array({derived_id("check-run:" + id + ":" + check_key), id, member_or_null(check, "name"),
                         app_slug.is_null() ? Json("") : app_slug, member_or_null(check, "headSha"),
                         member_or_null(check, "status"), member_or_null(check, "conclusion"),
                         member_or_null(check, "startedAt"), member_or_null(check, "completedAt"),
                         member_or_null(check, "detailsUrl"), to_compact_text(check), now}));
    }

    // Review ids come ready from normalization and $1 fills both the id and the node id column.
    // The raw payload is the normalized review, not the snapshot's own entry.
    runner.execute("delete from review_events where pull_request_id = $1", key);
    for (const Json& review : pull.reviews)
        runner.execute(
            "insert into review_events (id, pull_request_id, github_node_id, reviewer_account_id, decision, "
            "commit_sha, body, submitted_at, raw_payload_json) values ($1, $2, $1, $3, $4, $5, $6, $7, $8)",
            Json::array({review["id"], id, accounts.upsert(review["reviewerId"].get<std::string>(), "user"),
                         review["decision"], member_or_null(review, "commitSha"), member_or_null(review, "body"),
                         review["submittedAt"], to_compact_text(review)}));

    if (!skip.threads) {
        // Participants must go before their threads: the subquery finds them through
        // review_threads and would match nothing once those rows were deleted.
        runner.execute(
            "delete from review_thread_participants where review_thread_id in "
            "(select id from review_threads where pull_request_id = $1)",
            key);
        runner.execute("delete from review_threads where pull_request_id = $1", key);
        for (const Json& thread : pull.threads) {
            const std::string thread_id = thread["id"].get<std::string>();
            runner.execute(
                "insert into review_threads (id, pull_request_id, github_node_id, is_resolved, is_outdated, "
                "last_actor_login, file_path, line, start_line, diff_side, last_activity_at, raw_payload_json) "
                "values ($1, $2, $1, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
                Json::array({thread_id, id, bool_flag(thread["isResolved"]), bool_flag(thread["isOutdated"]),
                             member_or_null(thread, "lastActorId"), member_or_null(thread, "filePath"),
                             member_or_null(thread, "line"), member_or_null(thread, "startLine"),
                             member_or_null(thread, "side"), thread["lastActivityAt"], to_compact_text(thread)}));
            for (const Json& participant : thread["participantIds"]) {
                const std::string login = participant.get<std::string>();
                runner.execute(
                    "insert into review_thread_participants (id, review_thread_id, account_id, created_at) "
                    "values ($1, $2, $3, $4)",
                    Json::array({derived_id("thread-participant:" + thread_id + ":" + login), thread_id,
                                 accounts.upsert(login, "user"), now}));
            }
        }

        // Comments are read from the snapshot itself rather than from `pull`. They are inserted
        // after the threads because each carries the id of its thread.
        runner.execute("delete from review_comments where pull_request_id = $1", key);
        for (const ReviewComment& comment : review_comments_of(snapshot))
            runner.execute(
                "insert into review_comments (id, review_thread_id, pull_request_id, github_node_id, "
                "author_account_id, body, file_path, line, created_at_github, updated_at_github, raw_payload_json, "
                "created_at, updated_at) values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $12)",
                Json::array({comment.id, comment.review_thread_id, id, comment.github_node_id,
                             accounts.upsert(comment.author_login, "user"), comment.body, comment.file_path,
                             comment.line, comment.created_at, comment.updated_at, to_compact_text(comment.raw), now}));
    }

    if (!skip.conversation) {
        runner.execute("delete from issue_comments where pull_request_id = $1", key);
        // Anything but an array counts as an empty list. Since the delete has already run, a
        // snapshot with "issue_comments" set to null ends with no stored conversation, whereas one
        // lacking the key never gets here.
        const Json comments = member_or_null(snapshot, "issue_comments");
        for (const Json& comment : comments.is_array() ? comments : Json::array()) {
            const Json comment_id = member_or_null(comment, "id");
            // Ids may be text or whole numbers, and 42 and "42" give the same key. For other kinds
            // the key stays empty, and the check below skips the comment.
            std::string comment_key;
            if (comment_id.is_string())
                comment_key = comment_id.get<std::string>();
            else if (comment_id.is_number_integer())
                comment_key = std::to_string(comment_id.get<long long>());
            const Json body = member_or_null(comment, "body");
            const Json created_at = member_or_null(comment, "created_at");
            // A comment without a usable id, body or creation time is passed over, so one
            // malformed entry does not fail the whole snapshot.
            if (comment_key.empty() || !body.is_string() || !created_at.is_string()) continue;
            // The trimmed body is what gets stored, and a body of nothing but white space yields
            // no row. The untrimmed text remains in the raw payload.
            const std::string trimmed = trim(body.get<std::string>());
            if (trimmed.empty()) continue;
            // A null or missing author makes the inner call return null, and the outer call then
            // returns null too. Such comments are filed under the login "unknown", so they still
            // have an account to refer to.
            const Json login = member_or_null(member_or_null(comment, "author"), "login");
            const std::string author =
                login.is_string() && !login.get<std::string>().empty() ? login.get<std::string>() : "unknown";
            runner.execute(
                "insert into issue_comments (id, pull_request_id, github_node_id, author_account_id, body, "
                "created_at_github, updated_at_github, raw_payload_json, created_at, updated_at) "
                "values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $9)",
                Json::array({derived_id("issue-comment:" + comment_key), id, comment_key,
                             accounts.upsert(author, "user"), trimmed, created_at,
                             member_or_null(comment, "updated_at"), to_compact_text(comment), now}));
        }
    }

    // Replaced on every write, whatever the skip flags say. Event ids come from normalization, and
    // each actor gets an account row before the event that names it.
    runner.execute("delete from activity_events where pull_request_id = $1", key);
    for (const Json& event : pull.activity)
        runner.execute(
            "insert into activity_events (id, pull_request_id, event_type, actor_account_id, occurred_at, title, body, "
            "raw_payload_json, created_at) values ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
            Json::array({event["id"], id, event["type"], accounts.upsert(event["actorId"].get<std::string>(), "user"),
                         event["occurredAt"], event["title"], member_or_null(event, "body"), to_compact_text(event),
                         now}));
    return id;
}

// True only when both times parse and the incoming one is strictly earlier: 11:00 against a stored
// 12:00 is older, 12:00 against 12:00 is not. A missing or unreadable time gives false, so it
// never blocks a write by itself.
bool is_older(const Json& stored_updated_at, const std::string& updated_at) {
    if (!stored_updated_at.is_string()) return false;
    auto stored = parse_iso_time(stored_updated_at.get<std::string>());
    auto incoming = parse_iso_time(updated_at);
    return stored && incoming && *incoming < *stored;
}

}  // namespace

IngestOutcome write_snapshot(store::StatementRunner& runner, const Json& snapshot, std::string_view viewer_login,
                             const Clock& clock) {
    // The clock is read once, so normalization and all rows of this snapshot share one timestamp.
    const std::string now = format_iso_time(clock.now());
    const NormalizedPullRequest pull = normalize_snapshot(snapshot, now);
    const std::string node_id = snapshot_node_id(snapshot);
    const std::string payload = to_compact_text(snapshot);

    // These checks come before the first write, so a snapshot that is passed over changes nothing,
    // not even the profile or the board.
    store::Rows stored =
        runner.select("select id, github_updated_at, raw_payload_json from pull_requests where github_node_id = $1",
                      Json::array({node_id}));
    // The checks apply only to a pull request already stored. A new one is written even when its
    // detail is missing, as there is nothing to lose yet.
    if (!stored.empty()) {
        const Json& row = stored.front();
        IngestOutcome kept{row["id"].get<std::string>(), false};
        if (is_older(row["github_updated_at"], pull.updated_at)) return kept;
        // Equal update times are not enough to skip, since the content can differ. The full
        // payload text decides, and it is compared as a JSON string because that is how the row
        // returns the column.
        if (row["raw_payload_json"] == Json(payload)) return kept;
        // Only the listing's facts came back: writing them would wipe the
        // reviews, checks and decision the store already knows.
        if (lacks_detail(snapshot)) return kept;
    }

    AccountWriter accounts(runner, now);
    // Profile and board go first because the tracked repository row names the profile and the
    // board item names the board.
    upsert_profile_with(runner, accounts, viewer_login.empty() ? std::string("viewer") : std::string(viewer_login));
    upsert_board(runner, now);

    SkipFlags skip;
    // The test is for the key, not its value: an empty list still replaces the stored rows, while
    // an absent key keeps them.
    skip.threads = !snapshot.is_object() || !snapshot.contains("review_threads");
    skip.conversation = !snapshot.is_object() || !snapshot.contains("issue_comments");
    const std::string id = upsert_graph(runner, accounts, pull, snapshot, node_id, payload, skip);

    // Runs after the graph so that names and avatars land on accounts that may have just been
    // written without them. Facts with neither value for a login already written cost no
    // statement.
    for (const AccountFacts& facts : account_enrichment(snapshot))
        accounts.upsert(facts.login, "user", facts.name, facts.avatar_url);
    upsert_board_item(runner, id, now);
    return {id, true};
}

IngestOutcome ingest_snapshot(store::Database& database, const Json& snapshot, std::string_view viewer_login,
                              const Clock& clock) {
    // Filled inside the transaction callback. If the callback throws, the exception leaves this
    // function and the outcome is never returned.
    IngestOutcome outcome;
    database.transaction(
        [&](store::Connection& connection) { outcome = write_snapshot(connection, snapshot, viewer_login, clock); });
    return outcome;
}

// With count 120 and batch size 50 the transactions cover indexes 0-49, 50-99 and 100-119. If
// index 70 throws, 0-69 are kept, 70 is undone, and 71 onwards are never tried.
void write_in_batches(store::Database& database, std::size_t count, std::size_t batch_size,
                      const std::function<void(store::StatementRunner& runner, std::size_t index)>& write) {
    // A size of 0 would never advance `start` and the loop would not end, so it is raised to 1.
    batch_size = std::max<std::size_t>(1, batch_size);
    std::exception_ptr failure;
    for (std::size_t start = 0; start < count && !failure; start += batch_size) {
        database.transaction([&](store::Connection& connection) {
            for (std::size_t index = start; index < std::min(count, start + batch_size); ++index) {
                connection.execute("savepoint snapshot");
                try {
                    write(connection, index);
                } catch (...) {
                    // The error is kept aside instead of thrown from the callback, because leaving
                    // by exception would undo the whole batch, including the calls that succeeded.
                    failure = std::current_exception();
                    // Rolling back to a savepoint undoes its writes but leaves it open, so the
                    // release is still needed to close it.
                    connection.execute("rollback to snapshot");
                    connection.execute("release snapshot");
                    return;  // commits the writes before the failing one
                }
                connection.execute("release snapshot");
            }
        });
    }
    // Rethrown only here, after the last transaction has ended, so the caller sees the original
    // error with the earlier writes already committed.
    if (failure) std::rethrow_exception(failure);
}

// For callers with no snapshot at hand. It makes its own AccountWriter, so the account row is
// written each time.
void upsert_profile(store::StatementRunner& runner, std::string_view login, std::string_view now) {
    AccountWriter accounts(runner, std::string(now));
    upsert_profile_with(runner, accounts, std::string(login));
}

// The fixed id makes this the same board on each call. A conflict moves only updated_at, so a
// changed name or sort order survives.
void upsert_board(store::StatementRunner& runner, std::string_view now) {
    runner.execute(
        "insert into boards (id, profile_id, name, is_default, sort_order, created_at, updated_at) "
        "values ($1, $2, $3, 1, 0, $4, $4) on conflict (id) do update set updated_at = excluded.updated_at",
        Json::array({kBoardId, kProfileId, kBoardName, std::string(now)}));
}

void replace_filter_memberships(store::Database& database, std::string_view filter_fingerprint, std::string_view query,
                                const std::vector<std::string>& pull_request_ids, std::string_view matched_at) {
    const std::string fingerprint(filter_fingerprint);
    // Delete and inserts share one transaction, so a failure midway leaves the former list in
    // place instead of a partial one.
    database.transaction([&](store::Connection& connection) {
        // Limited to this fingerprint, so results of other filters on the same board stay. An
        // empty id list just clears this filter.
        connection.execute("delete from board_filter_memberships where board_id = $1 and fingerprint = $2",
                           Json::array({kBoardId, fingerprint}));
        // A search can list one pull request twice (results shift between
        // pages); it keeps its first place instead of failing the run.
        std::set<std::string> seen;
        // Advances only for ids that are inserted, so the order has no gaps: A, B, A, C gives A 0,
        // B 1, C 2.
        long long position = 0;
        for (const auto& id : pull_request_ids) {
            if (!seen.insert(id).second) continue;
            connection.execute(
                "insert into board_filter_memberships (id, board_id, fingerprint, github_search_query, "
                "pull_request_id, sort_order, matched_at, created_at, updated_at) "
                "values ($1, $2, $3, $4, $5, $6, $7, $7, $7)",
                Json::array({derived_id("board-filter-membership:" + fingerprint + ":" + id), kBoardId, fingerprint,
                             std::string(query), id, position++, std::string(matched_at)}));
        }
    });
}

}  // namespace quorvane::sync
