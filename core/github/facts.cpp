#include "core/github/facts.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "core/util/time.hpp"

namespace quorvane::github {

namespace {

const Json kNull;

// Member access that never throws: a missing member, or a non-object
// parent, reads as null.
const Json& at(const Json& object, const char* name) {
    if (!object.is_object()) return kNull;
    auto found = object.find(name);
    return found == object.end() ? kNull : *found;
}

bool has(const Json& object, const char* name) {
    return object.is_object() && object.contains(name);
}

const Json& nodes_of(const Json& connection) {
    const Json& nodes = at(connection, "nodes");
    return nodes;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string text_or_empty(const Json& value) {
    return value.is_string() ? value.get<std::string>() : "";
}

bool has_login(const Json& actor) {
    const Json& login = at(actor, "login");
    return login.is_string() && !login.get<std::string>().empty();
}

void put_unless_absent(Json& record, const char* name, const Json& value) {
    if (!value.is_null()) record[name] = value;
}

// login, name unless absent, and optionally avatar_url (always, or unless absent).
Json person(const Json& actor, bool with_avatar, bool avatar_always) {
    Json record = Json::object();
    record["login"] = at(actor, "login");
    put_unless_absent(record, "name", at(actor, "name"));
    if (with_avatar) {
        if (avatar_always)
            record["avatar_url"] = at(actor, "avatarUrl");
        else
            put_unless_absent(record, "avatar_url", at(actor, "avatarUrl"));
    }
    return record;
}

bool next_page(const Json& connection) {
    return at(at(connection, "pageInfo"), "hasNextPage") == Json(true);
}

std::string trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

std::optional<Json> pull_request_from(const Json& node) {
    if (at(node, "databaseId").is_null() || at(node, "number").is_null()) return std::nullopt;
    std::string state = upper(text_or_empty(at(node, "state")));
    Json pull = Json::object();
    pull["id"] = at(node, "databaseId");
    pull["node_id"] = at(node, "id");
    pull["number"] = at(node, "number");
    pull["title"] = at(node, "title").is_string() ? at(node, "title") : Json("");
    pull["body"] = at(node, "body");
    pull["html_url"] = at(node, "url");
    pull["state"] = state == "OPEN" ? "open" : "closed";
    pull["draft"] = at(node, "isDraft");
    pull["created_at"] = at(node, "createdAt");
    pull["updated_at"] = at(node, "updatedAt");
    pull["closed_at"] = at(node, "closedAt");
    pull["merged"] = state == "MERGED";
    pull["merged_at"] = at(node, "mergedAt");
    if (has_login(at(node, "author"))) pull["user"] = person(at(node, "author"), true, true);
    pull["head"] = {{"sha", at(node, "headRefOid")}, {"ref", at(node, "headRefName")}};
    pull["base"] = {{"ref", at(node, "baseRefName")}};
    pull["additions"] = at(node, "additions");
    pull["deletions"] = at(node, "deletions");
    pull["changed_files"] = at(node, "changedFiles");

    Json labels = Json::array();
    for (const Json& label : nodes_of(at(node, "labels")).is_array() ? nodes_of(at(node, "labels")) : Json::array()) {
        if (label.is_null()) continue;
        labels.push_back(
            {{"name", at(label, "name")}, {"color", at(label, "color")}, {"description", at(label, "description")}});
    }
    pull["labels"] = labels;

    Json assignees = Json::array();
    const Json& assignee_nodes = nodes_of(at(node, "assignees"));
    if (assignee_nodes.is_array())
        for (const Json& assignee : assignee_nodes)
            if (has_login(assignee)) assignees.push_back(person(assignee, true, true));
    pull["assignees"] = assignees;

    // Team requests carry no login and are dropped.
    Json reviewers = Json::array();
    const Json& request_nodes = nodes_of(at(node, "reviewRequests"));
    if (request_nodes.is_array())
        for (const Json& request : request_nodes)
            if (has_login(at(request, "requestedReviewer")))
                reviewers.push_back(person(at(request, "requestedReviewer"), true, true));
    pull["requested_reviewers"] = reviewers;
    return pull;
}

std::optional<Json> review_requests_from(const Json& node) {
    const Json& events = nodes_of(at(node, "timelineItems"));
    if (!events.is_array()) return std::nullopt;
    std::vector<std::string> order;
    std::map<std::string, std::pair<std::string, long long>> latest;
    for (const Json& event : events) {
        const Json& reviewer = at(event, "requestedReviewer");
        const Json& created = at(event, "createdAt");
        if (!has_login(reviewer) || !created.is_string()) continue;
        std::string login = at(reviewer, "login").get<std::string>();
        auto instant = parse_iso_time(created.get<std::string>());
        long long millis = instant ? epoch_milliseconds(*instant) : 0;
        auto found = latest.find(login);
        if (found == latest.end()) {
            order.push_back(login);
            latest[login] = {created.get<std::string>(), millis};
        } else if (millis > found->second.second) {
            found->second = {created.get<std::string>(), millis};
        }
    }
    Json requests = Json::array();
    for (const auto& login : order)
        requests.push_back({{"reviewer_login", login}, {"requested_at", latest[login].first}});
    return requests;
}

const Json& head_commit(const Json& node) {
    const Json& nodes = nodes_of(at(node, "commits"));
    if (!nodes.is_array() || nodes.empty()) return kNull;
    return at(nodes[0], "commit");
}

std::string rollup_state(const Json& state) {
    std::string value = upper(text_or_empty(state));
    if (value == "SUCCESS") return "success";
    if (value == "FAILURE" || value == "ERROR") return "failure";
    return "pending";
}

std::optional<Json> checks_from(const Json& commit) {
    const Json& rollup = at(commit, "statusCheckRollup");
    if (!rollup.is_object()) return std::nullopt;
    static const std::array<const char*, 6> statuses{"queued",  "in_progress", "completed",
                                                     "waiting", "requested",   "pending"};
    static const std::array<const char*, 8> conclusions{"action_required", "cancelled", "failure", "neutral",
                                                        "success",         "skipped",   "stale",   "timed_out"};
    const Json head_sha = at(commit, "oid").is_string() ? at(commit, "oid") : Json("");
    Json checks = Json::array();
    const Json& contexts = nodes_of(at(rollup, "contexts"));
    if (!contexts.is_array()) return checks;
    for (const Json& context : contexts) {
        if (!context.is_object()) continue;
        if (at(context, "__typename") == Json("StatusContext") && at(context, "context").is_string()) {
            std::string name = at(context, "context").get<std::string>();
            Json check = Json::object();
            check["id"] = at(context, "id").is_string() ? at(context, "id") : Json("status:" + name);
            check["name"] = name;
            check["head_sha"] = head_sha;
            check["status"] = "completed";
            std::string state = upper(text_or_empty(at(context, "state")));
            if (state == "SUCCESS") check["conclusion"] = "success";
            if (state == "FAILURE" || state == "ERROR") check["conclusion"] = "failure";
            put_unless_absent(check, "completed_at", at(context, "createdAt"));
            put_unless_absent(check, "details_url", at(context, "targetUrl"));
            checks.push_back(check);
        } else if (at(context, "name").is_string()) {
            std::string name = at(context, "name").get<std::string>();
            Json check = Json::object();
            check["id"] = at(context, "id").is_string() ? at(context, "id") : Json("check:" + name);
            check["name"] = name;
            put_unless_absent(check, "app_slug", at(at(at(context, "checkSuite"), "app"), "slug"));
            check["head_sha"] = head_sha;
            std::string status = lower(text_or_empty(at(context, "status")));
            check["status"] =
                std::find(statuses.begin(), statuses.end(), status) != statuses.end() ? status : "completed";
            std::string conclusion = lower(text_or_empty(at(context, "conclusion")));
            if (std::find(conclusions.begin(), conclusions.end(), conclusion) != conclusions.end())
                check["conclusion"] = conclusion;
            put_unless_absent(check, "started_at", at(context, "startedAt"));
            put_unless_absent(check, "completed_at", at(context, "completedAt"));
            put_unless_absent(check, "details_url", at(context, "detailsUrl"));
            checks.push_back(check);
        }
    }
    return checks;
}

}  // namespace

bool PullRequestDetail::empty() const {
    return !pull_request && !size && !review_threads && !review_requests && !status_check_rollup && !review_decision &&
           !check_runs && !commits && !reviews && !issue_comments;
}

std::optional<Json> make_conversation_comment(const Json& id, const Json& login, const Json& name, const Json& body,
                                              const Json& created_at, const Json& updated_at, const Json& url) {
    if (!id.is_string() || id.get<std::string>().empty() || !body.is_string() || !created_at.is_string())
        return std::nullopt;
    std::string trimmed = trim(body.get<std::string>());
    if (trimmed.empty()) return std::nullopt;
    Json comment = Json::object();
    comment["id"] = id;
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
    const Json& thread_nodes = nodes_of(at(node, "reviewThreads"));
    if (!thread_nodes.is_array()) return std::nullopt;
    Json threads = Json::array();
    for (const Json& thread : thread_nodes) {
        if (at(thread, "id").is_null()) continue;
        Json record = Json::object();
        record["id"] = at(thread, "id");
        record["is_resolved"] = at(thread, "isResolved").is_boolean() ? at(thread, "isResolved") : Json(false);
        record["is_outdated"] = at(thread, "isOutdated").is_boolean() ? at(thread, "isOutdated") : Json(false);
        record["path"] = at(thread, "path");
        record["line"] = at(thread, "line");
        if (has(thread, "startLine")) record["start_line"] = at(thread, "startLine");
        put_unless_absent(record, "diff_side", at(thread, "diffSide"));
        Json comments = Json::array();
        const Json& comment_nodes = nodes_of(at(thread, "comments"));
        if (comment_nodes.is_array())
            for (const Json& comment : comment_nodes) {
                if (comment.is_null()) continue;
                Json entry = Json::object();
                entry["id"] = at(comment, "id");
                if (has_login(at(comment, "author"))) entry["author"] = person(at(comment, "author"), true, false);
                entry["body"] = at(comment, "body");
                entry["path"] = at(comment, "path");
                entry["line"] = at(comment, "line");
                entry["created_at"] = at(comment, "createdAt");
                entry["updated_at"] = at(comment, "updatedAt");
                entry["url"] = at(comment, "url");
                comments.push_back(entry);
            }
        record["comments"] = comments;
        threads.push_back(record);
    }
    return threads;
}

PullRequestFacts convert_facts(const Json& node) {
    PullRequestFacts facts;
    PullRequestDetail& detail = facts.detail;
    detail.review_threads = convert_threads(node);
    detail.pull_request = pull_request_from(node);
    if (has(node, "additions") || has(node, "deletions") || has(node, "changedFiles"))
        detail.size = Json{{"additions", at(node, "additions")},
                           {"deletions", at(node, "deletions")},
                           {"changed_files", at(node, "changedFiles")}};
    detail.review_requests = review_requests_from(node);

    const Json& commit = head_commit(node);
    const Json& rollup = at(commit, "statusCheckRollup");
    if (!at(rollup, "state").is_null())
        detail.status_check_rollup = Json{{"state", rollup_state(at(rollup, "state"))},
                                          {"total_count", at(at(rollup, "contexts"), "totalCount")}};

    if (has(node, "reviewDecision")) {
        std::string decision = upper(text_or_empty(at(node, "reviewDecision")));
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

    const Json& commit_nodes = nodes_of(at(node, "recentCommits"));
    if (commit_nodes.is_array()) {
        Json commits = Json::array();
        for (const Json& entry : commit_nodes) {
            const Json& recent = at(entry, "commit");
            if (at(recent, "oid").is_null()) continue;
            commits.push_back({{"sha", at(recent, "oid")},
                               {"committed_at", at(recent, "committedDate")},
                               {"message_headline", at(recent, "messageHeadline")},
                               {"author_login", at(at(at(recent, "author"), "user"), "login")}});
        }
        detail.commits = commits;
    }

    const Json& review_nodes = nodes_of(at(node, "reviews"));
    if (review_nodes.is_array()) {
        Json reviews = Json::array();
        for (const Json& review : review_nodes) {
            if (review.is_null()) continue;
            Json record = Json::object();
            record["id"] = at(review, "databaseId");
            record["node_id"] = at(review, "id");
            record["state"] = at(review, "state");
            record["submitted_at"] = at(review, "submittedAt");
            record["commit_id"] = at(at(review, "commit"), "oid");
            if (has_login(at(review, "author"))) record["user"] = person(at(review, "author"), false, false);
            reviews.push_back(record);
        }
        detail.reviews = reviews;
    }

    const Json& comment_nodes = nodes_of(at(node, "comments"));
    if (comment_nodes.is_array()) {
        Json comments = Json::array();
        for (const Json& comment : comment_nodes) {
            if (comment.is_null()) continue;
            Json id = at(comment, "id");
            if (!id.is_string() && at(comment, "databaseId").is_number_integer())
                id = std::to_string(at(comment, "databaseId").get<long long>());
            const Json& author = at(comment, "author");
            if (auto made =
                    make_conversation_comment(id, at(author, "login"), at(author, "name"), at(comment, "body"),
                                              at(comment, "createdAt"), at(comment, "updatedAt"), at(comment, "url")))
                comments.push_back(*made);
        }
        detail.issue_comments = comments;
    }

    facts.needs_follow_up =
        next_page(at(node, "reviews")) || next_page(at(node, "comments")) || next_page(at(node, "reviewThreads"));
    return facts;
}

}  // namespace quorvane::github
