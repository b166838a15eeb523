/*
 * Turns one GraphQL pull request node into the REST-like JSON records that snapshots are made of.
 * convert_facts is the entry point for a first page and fills the detail section by section, while
 * convert_threads and make_conversation_comment can also be called alone for later pages and REST
 * comments. Throughout, an empty optional means that the node did not have the data, and an empty
 * list means that it did and nothing was in it. Records without a usable identity are dropped, and
 * nothing here calls GitHub.
 */
#include "core/github/facts.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "core/util/json.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace quorvane::github {

namespace {

// Tells a field that is present but null from one that is not there, a difference that
// json_member(...).is_null() cannot show.
bool has(const Json& object, const char* name) {
    return object.is_object() && object.contains(name);
}

const Json& nodes_of(const Json& connection) {
    const Json& nodes = json_member(connection, "nodes");
    return nodes;
}

std::string upper(std::string text) {
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // bytes outside ASCII have where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string text_or_empty(const Json& value) {
    return value.is_string() ? value.get<std::string>() : "";
}

// GitHub gives a null author for a deleted account, and a requested team has no login. Both fail
// this test, so callers leave the person out.
bool has_login(const Json& actor) {
    const Json& login = json_member(actor, "login");
    return login.is_string() && !login.get<std::string>().empty();
}

void put_unless_absent(Json& record, const char* name, const Json& value) {
    if (!value.is_null()) record[name] = value;
}

// login, name unless absent, and optionally avatar_url (always, or unless absent).
Json person(const Json& actor, bool with_avatar, bool avatar_always) {
    Json record = Json::object();
    record["login"] = json_member(actor, "login");
    put_unless_absent(record, "name", json_member(actor, "name"));
    if (with_avatar) {
        // With avatar_always the member is written even when it is null; without it a null avatar
        // is left out. People on the pull request itself use the first form, authors of thread
        // comments the second.
        if (avatar_always)
            record["avatar_url"] = json_member(actor, "avatarUrl");
        else
            put_unless_absent(record, "avatar_url", json_member(actor, "avatarUrl"));
    }
    return record;
}

// A strict comparison with true, so a missing connection or pageInfo counts as having no further
// page.
bool next_page(const Json& connection) {
    return json_member(json_member(connection, "pageInfo"), "hasNextPage") == Json(true);
}

std::optional<Json> pull_request_from(const Json& node) {
    // Both numbers are required. Without them there is no pull request record, and
    // fetch_pull_request_snapshot reads it through REST instead.
    if (json_member(node, "databaseId").is_null() || json_member(node, "number").is_null()) return std::nullopt;
    std::string state = upper(text_or_empty(json_member(node, "state")));
    Json pull = Json::object();
    pull["id"] = json_member(node, "databaseId");
    pull["node_id"] = json_member(node, "id");
    pull["number"] = json_member(node, "number");
    pull["title"] = json_member(node, "title").is_string() ? json_member(node, "title") : Json("");
    pull["body"] = json_member(node, "body");
    pull["html_url"] = json_member(node, "url");
    // GraphQL has the states OPEN, CLOSED and MERGED, REST has open and closed with a separate
    // merged flag. MERGED therefore gives state "closed" with merged true, and a missing or
    // unknown state gives "closed" with merged false.
    pull["state"] = state == "OPEN" ? "open" : "closed";
    pull["draft"] = json_member(node, "isDraft");
    pull["created_at"] = json_member(node, "createdAt");
    pull["updated_at"] = json_member(node, "updatedAt");
    pull["closed_at"] = json_member(node, "closedAt");
    pull["merged"] = state == "MERGED";
    pull["merged_at"] = json_member(node, "mergedAt");
    // The user member is left out when the author has no login, so readers must not count on it.
    if (has_login(json_member(node, "author"))) pull["user"] = person(json_member(node, "author"), true, true);
    pull["head"] = {{"sha", json_member(node, "headRefOid")}, {"ref", json_member(node, "headRefName")}};
    pull["base"] = {{"ref", json_member(node, "baseRefName")}};
    pull["additions"] = json_member(node, "additions");
    pull["deletions"] = json_member(node, "deletions");
    pull["changed_files"] = json_member(node, "changedFiles");

    Json labels = Json::array();
    // A missing label list is replaced by an empty array, so the loop runs zero times. The
    // conditional produces a temporary copy, which the range-for keeps alive until the loop ends.
    for (const Json& label :
         nodes_of(json_member(node, "labels")).is_array() ? nodes_of(json_member(node, "labels")) : Json::array()) {
        if (label.is_null()) continue;
        labels.push_back({{"name", json_member(label, "name")},
                          {"color", json_member(label, "color")},
                          {"description", json_member(label, "description")}});
    }
    pull["labels"] = labels;

    Json assignees = Json::array();
    const Json& assignee_nodes = nodes_of(json_member(node, "assignees"));
    if (assignee_nodes.is_array())
        for (const Json& assignee : assignee_nodes)
            if (has_login(assignee)) assignees.push_back(person(assignee, true, true));
    // Stored even when empty, as with labels and reviewers, so readers find a list here in any
    // case.
    pull["assignees"] = assignees;

    // Team requests carry no login and are dropped.
    Json reviewers = Json::array();
    const Json& request_nodes = nodes_of(json_member(node, "reviewRequests"));
    if (request_nodes.is_array())
        for (const Json& request : request_nodes)
            if (has_login(json_member(request, "requestedReviewer")))
                reviewers.push_back(person(json_member(request, "requestedReviewer"), true, true));
    pull["requested_reviewers"] = reviewers;
    return pull;
}

// Reduces the request events to one entry per reviewer, the latest. For alice at 10:00, bob at
// 10:05 and alice at 11:00 on one day, the result is alice with 11:00 followed by bob with 10:05.
std::optional<Json> review_requests_from(const Json& node) {
    const Json& events = nodes_of(json_member(node, "timelineItems"));
    if (!events.is_array()) return std::nullopt;
    // A map sorts by login, so this list keeps the order in which reviewers first appeared.
    std::vector<std::string> order;
    std::map<std::string, std::pair<std::string, long long>> latest;
    for (const Json& event : events) {
        const Json& reviewer = json_member(event, "requestedReviewer");
        const Json& created = json_member(event, "createdAt");
        if (!has_login(reviewer) || !created.is_string()) continue;
        std::string login = json_member(reviewer, "login").get<std::string>();
        auto instant = parse_iso_time(created.get<std::string>());
        // A time that cannot be parsed counts as 0, so a later event with a readable time after
        // 1970 replaces it. The original text is what ends up in the record.
        long long millis = instant ? epoch_milliseconds(*instant) : 0;
        auto found = latest.find(login);
        if (found == latest.end()) {
            order.push_back(login);
            latest[login] = {created.get<std::string>(), millis};
        } else if (millis > found->second.second) {
            // Replaced only by a strictly later time, so of two events at the same millisecond the
            // first stays.
            found->second = {created.get<std::string>(), millis};
        }
    }
    Json requests = Json::array();
    for (const auto& login : order)
        requests.push_back({{"reviewer_login", login}, {"requested_at", latest[login].first}});
    return requests;
}

const Json& head_commit(const Json& node) {
    const Json& nodes = nodes_of(json_member(node, "commits"));
    // Without a commit the result is null, and the status and check conversions that follow from
    // it then yield nothing.
    if (!nodes.is_array() || nodes.empty()) return json_null();
    return json_member(nodes[0], "commit");
}

// Reduces the state to three values. PENDING, EXPECTED and anything unknown become "pending", so
// an unfamiliar state is not shown as a success or a failure.
std::string rollup_state(const Json& state) {
    std::string value = upper(text_or_empty(state));
    if (value == "SUCCESS") return "success";
    if (value == "FAILURE" || value == "ERROR") return "failure";
    return "pending";
}

std::optional<Json> checks_from(const Json& commit) {
    const Json& rollup = json_member(commit, "statusCheckRollup");
    // No rollup means that nothing is known about checks, so the result is empty. A rollup without
    // a list of contexts gives an empty array instead.
    if (!rollup.is_object()) return std::nullopt;
    static const std::array<const char*, 6> statuses{"queued",  "in_progress", "completed",
                                                     "waiting", "requested",   "pending"};
    // Values outside these two lists do not reach the snapshot: an unknown status is replaced by
    // "completed", an unknown conclusion is left out.
    static const std::array<const char*, 8> conclusions{"action_required", "cancelled", "failure", "neutral",
                                                        "success",         "skipped",   "stale",   "timed_out"};
    // The contexts do not bring the commit along, so each check gets the sha of the commit that
    // the rollup belongs to, or an empty text if that is missing.
    const Json head_sha = json_member(commit, "oid").is_string() ? json_member(commit, "oid") : Json("");
    Json checks = Json::array();
    const Json& contexts = nodes_of(json_member(rollup, "contexts"));
    if (!contexts.is_array()) return checks;
    for (const Json& context : contexts) {
        if (!context.is_object()) continue;
        // A rollup mixes two kinds of entry. The older commit statuses have a `context` and a
        // `state`, check runs have a `name`, a `status` and a `conclusion`; both become the same
        // kind of record.
        if (json_member(context, "__typename") == Json("StatusContext") &&
            json_member(context, "context").is_string()) {
            std::string name = json_member(context, "context").get<std::string>();
            Json check = Json::object();
            // The prefix keeps made-up ids of the two kinds apart: a status named "build" gets
            // "status:build", a check run of that name "check:build".
            check["id"] = json_member(context, "id").is_string() ? json_member(context, "id") : Json("status:" + name);
            check["name"] = name;
            check["head_sha"] = head_sha;
            check["status"] = "completed";
            std::string state = upper(text_or_empty(json_member(context, "state")));
            // States such as PENDING match neither line and leave the conclusion out.
            if (state == "SUCCESS") check["conclusion"] = "success";
            if (state == "FAILURE" || state == "ERROR") check["conclusion"] = "failure";
            put_unless_absent(check, "completed_at", json_member(context, "createdAt"));
            put_unless_absent(check, "details_url", json_member(context, "targetUrl"));
            checks.push_back(check);
        } else if (json_member(context, "name").is_string()) {
            // An entry that is neither a status with a textual context nor something with a
            // textual name is dropped without a trace.
            std::string name = json_member(context, "name").get<std::string>();
            Json check = Json::object();
            check["id"] = json_member(context, "id").is_string() ? json_member(context, "id") : Json("check:" + name);
            check["name"] = name;
            put_unless_absent(check, "app_slug",
                              json_member(json_member(json_member(context, "checkSuite"), "app"), "slug"));
            check["head_sha"] = head_sha;
            // GraphQL writes these values in capitals, so IN_PROGRESS becomes "in_progress" before
            // it is looked up in the list.
            std::string status = ascii_lower(text_or_empty(json_member(context, "status")));
            check["status"] =
                std::find(statuses.begin(), statuses.end(), status) != statuses.end() ? status : "completed";
            // A check that is still running has a null conclusion. It becomes an empty text,
            // matches nothing in the list, and the member stays out.
            std::string conclusion = ascii_lower(text_or_empty(json_member(context, "conclusion")));
            if (std::find(conclusions.begin(), conclusions.end(), conclusion) != conclusions.end())
                check["conclusion"] = conclusion;
            put_unless_absent(check, "started_at", json_member(context, "startedAt"));
            put_unless_absent(check, "completed_at", json_member(context, "completedAt"));
            put_unless_absent(check, "details_url", json_member(context, "detailsUrl"));
            checks.push_back(check);
        }
    }
    return checks;
}

}  // namespace

bool PullRequestDetail::empty() const {
    // The error text in `unreadable` is not part of the test, so a detail that failed to load
    // still counts as empty.
    return !pull_request && !size && !review_threads && !review_requests && !status_check_rollup && !review_decision &&
           !check_runs && !commits && !reviews && !issue_comments;
}

std::optional<Json> make_conversation_comment(const Json& id, const Json& login, const Json& name, const Json& body,
                                              const Json& created_at, const Json& updated_at, const Json& url) {
    // Id, body and creation time are required; a comment lacking one of them is refused as a
    // whole. The other arguments may be null and then leave their member out.
    if (!id.is_string() || id.get<std::string>().empty() || !body.is_string() || !created_at.is_string())
        return std::nullopt;
    // The trimmed body is the one stored, and a body of nothing but white space gives no comment.
    std::string trimmed = trim_ascii_space(body.get<std::string>());
    if (trimmed.empty()) return std::nullopt;
    Json comment = Json::object();
    comment["id"] = id;
    // A comment whose author is gone is kept, without an author member.
    if (login.is_string() && !login.get<std::string>().empty()) {
        Json author = {{"login", login}};
        put_unless_absent(author, "name", name);
        comment["author"] = author;
    }
    comment["body"] = trimmed;
    comment["created_at"] = created_at;
    put_unless_absent(comment, "updated_at", updated_at);
    put_unless_absent(comment, "url", url);
    return comment;
}

std::optional<Json> convert_threads(const Json& node) {
    const Json& thread_nodes = nodes_of(json_member(node, "reviewThreads"));
    // No list gives an empty optional, which detail_from_first_page uses to leave the threads
    // gathered so far untouched.
    if (!thread_nodes.is_array()) return std::nullopt;
    Json threads = Json::array();
    for (const Json& thread : thread_nodes) {
        if (json_member(thread, "id").is_null()) continue;
        Json record = Json::object();
        record["id"] = json_member(thread, "id");
        // A flag that is missing or not a boolean becomes false, so a thread counts as open and
        // current unless GitHub says otherwise.
        record["is_resolved"] =
            json_member(thread, "isResolved").is_boolean() ? json_member(thread, "isResolved") : Json(false);
        record["is_outdated"] =
            json_member(thread, "isOutdated").is_boolean() ? json_member(thread, "isOutdated") : Json(false);
        record["path"] = json_member(thread, "path");
        record["line"] = json_member(thread, "line");
        // Written even when null, as long as the node has the field: null then says that the
        // thread covers a single line, absence that the start was not given.
        if (has(thread, "startLine")) record["start_line"] = json_member(thread, "startLine");
        put_unless_absent(record, "diff_side", json_member(thread, "diffSide"));
        Json comments = Json::array();
        const Json& comment_nodes = nodes_of(json_member(thread, "comments"));
        if (comment_nodes.is_array())
            for (const Json& comment : comment_nodes) {
                // GraphQL lists may contain null entries, which would otherwise become records
                // full of null members.
                if (comment.is_null()) continue;
                Json entry = Json::object();
                entry["id"] = json_member(comment, "id");
                if (has_login(json_member(comment, "author")))
                    entry["author"] = person(json_member(comment, "author"), true, false);
                entry["body"] = json_member(comment, "body");
                entry["path"] = json_member(comment, "path");
                entry["line"] = json_member(comment, "line");
                entry["created_at"] = json_member(comment, "createdAt");
                entry["updated_at"] = json_member(comment, "updatedAt");
                entry["url"] = json_member(comment, "url");
                comments.push_back(entry);
            }
        record["comments"] = comments;
        threads.push_back(record);
    }
    return threads;
}

PullRequestFacts convert_facts(const Json& node) {
    PullRequestFacts facts;
    // An alias into `facts`, so what is set below is already part of the result.
    PullRequestDetail& detail = facts.detail;
    detail.review_threads = convert_threads(node);
    detail.pull_request = pull_request_from(node);
    // One of the three fields is enough to create the size; the others are then null.
    // complete_listed_pull_request copies these values into a listed item that lacks them.
    if (has(node, "additions") || has(node, "deletions") || has(node, "changedFiles"))
        detail.size = Json{{"additions", json_member(node, "additions")},
                           {"deletions", json_member(node, "deletions")},
                           {"changed_files", json_member(node, "changedFiles")}};
    detail.review_requests = review_requests_from(node);

    const Json& commit = head_commit(node);
    const Json& rollup = json_member(commit, "statusCheckRollup");
    // Without a state there is no rollup record, even if contexts are present; those are still
    // converted by checks_from below.
    if (!json_member(rollup, "state").is_null())
        detail.status_check_rollup = Json{{"state", rollup_state(json_member(rollup, "state"))},
                                          {"total_count", json_member(json_member(rollup, "contexts"), "totalCount")}};

    // A field that is present but null or unknown, as when no review is required, is stored as
    // JSON null and appears in the snapshot. If the node lacks the field, the optional stays empty
    // and the member is left out.
    if (has(node, "reviewDecision")) {
        std::string decision = upper(text_or_empty(json_member(node, "reviewDecision")));
        if (decision == "APPROVED")
            detail.review_decision = Json("approved");
        else if (decision == "CHANGES_REQUESTED")
            detail.review_decision = Json("changes_requested");
        else if (decision == "REVIEW_REQUIRED")
            detail.review_decision = Json("review_required");
        else
            detail.review_decision = Json();
    }

    detail.check_runs = checks_from(commit);

    const Json& commit_nodes = nodes_of(json_member(node, "recentCommits"));
    if (commit_nodes.is_array()) {
        Json commits = Json::array();
        for (const Json& entry : commit_nodes) {
            const Json& recent = json_member(entry, "commit");
            // The sha identifies a commit, so an entry without one is skipped.
            if (json_member(recent, "oid").is_null()) continue;
            // The author's login is null when GitHub cannot match the commit's author to an
            // account.
            commits.push_back(
                {{"sha", json_member(recent, "oid")},
                 {"committed_at", json_member(recent, "committedDate")},
                 {"message_headline", json_member(recent, "messageHeadline")},
                 {"author_login", json_member(json_member(json_member(recent, "author"), "user"), "login")}});
        }
        detail.commits = commits;
    }

    const Json& review_nodes = nodes_of(json_member(node, "reviews"));
    if (review_nodes.is_array()) {
        Json reviews = Json::array();
        for (const Json& review : review_nodes) {
            if (review.is_null()) continue;
            // The review's text is not copied, so reviews from GraphQL have no body, whichever
            // ReviewBodies value make_snapshot is given.
            Json record = Json::object();
            record["id"] = json_member(review, "databaseId");
            record["node_id"] = json_member(review, "id");
            record["state"] = json_member(review, "state");
            record["submitted_at"] = json_member(review, "submittedAt");
            record["commit_id"] = json_member(json_member(review, "commit"), "oid");
            // No avatar is stored for reviewers, just the login and, if there is one, the name.
            if (has_login(json_member(review, "author")))
                record["user"] = person(json_member(review, "author"), false, false);
            reviews.push_back(record);
        }
        detail.reviews = reviews;
    }

    const Json& comment_nodes = nodes_of(json_member(node, "comments"));
    if (comment_nodes.is_array()) {
        Json comments = Json::array();
        for (const Json& comment : comment_nodes) {
            if (comment.is_null()) continue;
            // A copy rather than a reference, because the next step may replace it. The fallback
            // from a textual id to the numeric one is the same as for REST comments, so both
            // sources give ids of the same form.
            Json id = json_member(comment, "id");
            if (!id.is_string() && json_member(comment, "databaseId").is_number_integer())
                id = std::to_string(json_member(comment, "databaseId").get<long long>());
            const Json& author = json_member(comment, "author");
            if (auto made = make_conversation_comment(id, json_member(author, "login"), json_member(author, "name"),
                                                      json_member(comment, "body"), json_member(comment, "createdAt"),
                                                      json_member(comment, "updatedAt"), json_member(comment, "url")))
                comments.push_back(*made);
        }
        // Comments that make_conversation_comment refused are missing here, so the list can be
        // shorter than the page GitHub sent.
        detail.issue_comments = comments;
    }

    // True as soon as one of the three lists has another page. detail_from_first_page takes just
    // the detail and reads the page flags again, since it has to know which list goes on.
    facts.needs_follow_up = next_page(json_member(node, "reviews")) || next_page(json_member(node, "comments")) ||
                            next_page(json_member(node, "reviewThreads"));
    return facts;
}

}  // namespace quorvane::github
