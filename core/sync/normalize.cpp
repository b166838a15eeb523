/*
 * Turns one GitHub snapshot, a loosely shaped JSON object, into the typed pull-request record,
 * review comments, account facts and node id. Small readers at the top absorb missing or mistyped
 * members, so the functions below can walk the snapshot without checking each level.
 * normalize_snapshot fills the scalar fields first, then labels, checks, requests, reviews and
 * threads, and derives the activity list last because that list is built from fields already set.
 * One review selection feeds both the review rows and the activity events. Nothing here does I/O
 * or changes the snapshot.
 */
#include "core/sync/normalize.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <map>
#include <set>

#include "core/accounts/github_settings.hpp"
#include "core/util/ids.hpp"
#include "core/util/json.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace quorvane::sync {

namespace {

// A named object, because member returns a reference and needs something lasting to refer to when
// there is no value.
const Json kNull = nullptr;
constexpr size_t kNewestReviews = 20;

// Accepts any JSON value as the object, so calls can be nested: a missing "head" reads as null,
// and "sha" of that null is null again. The result refers into the object passed in, which must
// outlive it.
const Json& member(const Json& object, std::string_view name) {
    if (!object.is_object()) return kNull;
    auto found = object.find(std::string(name));
    return found == object.end() ? kNull : *found;
}

// Tells an absent member from one that is present but null, which member reports alike.
bool has(const Json& object, std::string_view name) {
    return object.is_object() && object.contains(std::string(name));
}

// An empty string counts as text here; callers for whom empty means missing use nonempty_text.
std::optional<std::string> text(const Json& object, std::string_view name) {
    const Json& value = member(object, name);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

std::optional<std::string> nonempty_text(const Json& object, std::string_view name) {
    auto value = text(object, name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// A text member as a bindable value: the text, or null for anything else.
Json text_or_null(const Json& object, std::string_view name) {
    auto value = text(object, name);
    return value ? Json(*value) : Json(nullptr);
}

Json number_or_null(const Json& object, std::string_view name) {
    const Json& value = member(object, name);
    return value.is_number() ? value : Json(nullptr);
}

// Keeps a member the source carries (null included) under the row's name,
// and leaves it out when the source has none.
void copy_member(Json& target, const char* target_name, const Json& source, std::string_view source_name) {
    if (has(source, source_name)) target[target_name] = member(source, source_name);
}

std::optional<std::string> login_of(const Json& person) {
    return nonempty_text(person, "login");
}

// Numeric ids arrive as numbers from REST and as texts elsewhere.
std::optional<std::string> id_text(const Json& value) {
    if (value.is_string() && !value.get<std::string>().empty()) return value.get<std::string>();
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    if (value.is_number_unsigned()) return std::to_string(value.get<unsigned long long>());
    return std::nullopt;
}

// The identity of a review for removing duplicates, for its stored row and for its activity event,
// so all three agree. An empty node_id falls through to the numeric or textual id.
std::optional<std::string> review_key(const Json& review) {
    if (auto node_id = nonempty_text(review, "node_id")) return node_id;
    return id_text(member(review, "id"));
}

// Times sort as instants; a missing or unreadable time sorts before all others.
long long instant_of(const std::optional<std::string>& time) {
    // The smallest value puts undated entries first in an ascending sort and last in a descending
    // one.
    if (!time) return LLONG_MIN;
    auto parsed = parse_iso_time(*time);
    return parsed ? epoch_milliseconds(*parsed) : LLONG_MIN;
}

// Anything but an array reads as empty, so callers can loop over the result directly. The empty
// array is static because a reference to it is returned.
const Json& list(const Json& object, std::string_view name) {
    static const Json empty = Json::array();
    const Json& value = member(object, name);
    return value.is_array() ? value : empty;
}

// Keeps the source order and any repeated login; people without a login are dropped.
std::vector<std::string> logins_of(const Json& people) {
    std::vector<std::string> logins;
    for (const Json& person : people)
        if (auto login = login_of(person)) logins.push_back(*login);
    return logins;
}

bool is_hex_colour(const std::string& colour) {
    return colour.size() == 6 && std::all_of(colour.begin(), colour.end(),
                                             [](unsigned char character) { return std::isxdigit(character) != 0; });
}

// The colour is stored as six lowercase hex digits or not at all: "#D73A4A" becomes "d73a4a",
// while "red" leaves the member out. The name comes from the caller, which has already checked
// that it is text.
Json normalize_label(const Json& label, const std::string& name) {
    Json record = Json::object();
    record["name"] = name;
    if (auto colour = text(label, "color")) {
        std::string value = *colour;
        if (!value.empty() && value.front() == '#') value.erase(0, 1);
        value = ascii_lower(trim(value));
        if (is_hex_colour(value)) record["color"] = value;
    }
    copy_member(record, "description", label, "description");
    return record;
}

// Every other state, a missing one included, counts as a comment, so the result is one of three
// values.
std::string review_decision_of(const Json& review) {
    std::string state = ascii_lower(text(review, "state").value_or(""));
    if (state == "approved" || state == "changes_requested") return state;
    return "commented";
}

std::string review_verb(const std::string& decision) {
    if (decision == "approved") return "approved this pull request";
    if (decision == "changes_requested") return "requested changes";
    return "reviewed this pull request";
}

// Comments are sorted by time before anything is derived, because both the participant order and
// the last actor depend on it. The thread's last activity is the time of the newest comment, or
// the pull request's update time when there is none.
Json normalize_thread(const Json& thread, const std::string& id, const std::string& pull_request_updated_at) {
    std::vector<Json> comments;
    for (const Json& comment : list(thread, "comments"))
        if (comment.is_object()) comments.push_back(comment);
    // Being stable, the sort lets the comment listed later win as the newest when two share a
    // time.
    std::stable_sort(comments.begin(), comments.end(), [](const Json& left, const Json& right) {
        return instant_of(text(left, "created_at")) < instant_of(text(right, "created_at"));
    });
    Json participants = Json::array();
    std::set<std::string> seen;
    // insert reports whether the login is new, so participants appear once each, in the order they
    // first spoke: comments by ana, ben, ana give ana, ben.
    for (const Json& comment : comments)
        if (auto login = login_of(member(comment, "author")); login && seen.insert(*login).second)
            participants.push_back(*login);

    Json record = Json::object();
    record["id"] = id;
    const Json& resolved = member(thread, "is_resolved");
    const Json& outdated = member(thread, "is_outdated");
    record["isResolved"] = resolved.is_boolean() ? resolved.get<bool>() : false;
    record["isOutdated"] = outdated.is_boolean() ? outdated.get<bool>() : false;
    record["participantIds"] = participants;
    std::optional<std::string> last_activity;
    if (!comments.empty()) {
        // Left out when the newest comment has no author login; an earlier commenter is not put in
        // its place.
        if (auto login = login_of(member(comments.back(), "author"))) record["lastActorId"] = *login;
        last_activity = text(comments.back(), "created_at");
    }
    copy_member(record, "filePath", thread, "path");
    copy_member(record, "line", thread, "line");
    copy_member(record, "startLine", thread, "start_line");
    auto side = text(thread, "diff_side");
    // An absent side equals neither text, so the member is then left out of the record.
    if (side == "LEFT") record["side"] = "old";
    if (side == "RIGHT") record["side"] = "new";
    record["lastActivityAt"] = last_activity.value_or(pull_request_updated_at);
    return record;
}

Json make_event(const std::string& id, const char* type, const std::string& actor, const std::string& occurred_at,
                const std::string& title) {
    Json event = Json::object();
    event["id"] = id;
    event["type"] = type;
    event["actorId"] = actor;
    event["occurredAt"] = occurred_at;
    event["title"] = title;
    return event;
}

// Builds the events in groups and sorts them by time at the end. Event ids join the pull request's
// id with the login, review key or commit sha, so the same snapshot yields the same ids again. It
// reads the id, author, update time, url and requested reviewers from the pull request, which must
// be set before the call.
Json derive_activity(const NormalizedPullRequest& pull, const Json& selected_reviews, const Json& commits) {
    const std::string& author = pull.author_id;
    const std::string& updated = pull.updated_at;
    std::vector<Json> events;

    Json update =
        make_event(pull.id + ":updated", "pull_request", author, updated, author + " updated this pull request");
    update["url"] = pull.url;
    update["diffUrl"] = pull.url + "/files";
    events.push_back(std::move(update));

    // The requested logins carry no time of their own, so these events take the update time and
    // tie with the update event, which the stable sort keeps ahead of them.
    for (const auto& login : pull.requested_reviewer_ids)
        events.push_back(make_event(pull.id + ":review-request:" + login, "review_request", author, updated,
                                    author + " requested review from " + login));

    for (const Json& review : selected_reviews) {
        auto reviewer = login_of(member(review, "user"));
        // An event needs an actor, so a review without a user login is skipped, as it is among the
        // stored reviews.
        if (!reviewer) continue;
        Json event = make_event(pull.id + ":review:" + review_key(review).value_or(""), "review", *reviewer,
                                text(review, "submitted_at").value_or(updated),
                                *reviewer + " " + review_verb(review_decision_of(review)));
        copy_member(event, "body", review, "body");
        events.push_back(std::move(event));
    }

    for (const Json& commit : commits) {
        auto sha = text(commit, "sha");
        if (!sha) continue;
        // A commit not linked to a login is credited to the pull request's author. With author
        // mia, sha 0123456789ab and headline "Fix typo", the title reads "mia pushed 0123456: Fix
        // typo".
        std::string actor = nonempty_text(commit, "author_login").value_or(author);
        std::string title = actor + " pushed " + first_code_points(*sha, 7);
        if (auto headline = nonempty_text(commit, "message_headline")) title += ": " + *headline;
        events.push_back(make_event(pull.id + ":commit:" + *sha, "commit", actor,
                                    text(commit, "committed_at").value_or(updated), title));
    }

    // Equal times keep the order above: the update before the requests
    // before the reviews before the commits.
    std::stable_sort(events.begin(), events.end(), [](const Json& left, const Json& right) {
        return instant_of(text(left, "occurredAt")) < instant_of(text(right, "occurredAt"));
    });
    return Json(std::move(events));
}

}  // namespace

// Keeps the 20 newest reviews plus the newest one of each reviewer, without duplicates, oldest
// first. For 22 reviews by ana followed back in time by 3 from ben, the window holds 20 of ana's;
// adding each reviewer's newest makes 22, and dropping ana's repeated one leaves 21.
Json select_reviews(const Json& reviews) {
    std::vector<Json> sorted;
    for (const Json& review : reviews)
        // A review without any id cannot be stored or told apart from another.
        if (review.is_object() && review_key(review)) sorted.push_back(review);
    std::stable_sort(sorted.begin(), sorted.end(), [](const Json& left, const Json& right) {
        return instant_of(text(left, "submitted_at")) > instant_of(text(right, "submitted_at"));
    });

    // The minimum keeps the end iterator within the list when there are fewer than 20 reviews.
    std::vector<Json> chosen(sorted.begin(),
                             sorted.begin() + static_cast<long>(std::min(sorted.size(), kNewestReviews)));
    // A quiet reviewer's verdict still counts even when 20 newer reviews
    // by others push it out of the window.
    std::set<std::string> reviewers;
    // The list is newest first, so the first review met for a login is that reviewer's latest.
    for (const Json& review : sorted)
        if (auto login = login_of(member(review, "user")); login && reviewers.insert(*login).second)
            chosen.push_back(review);

    std::vector<Json> unique;
    std::set<std::string> keys;
    // A reviewer's latest review is usually in the window already and would otherwise be stored
    // twice. The key can be dereferenced because reviews without one were filtered out above.
    for (const Json& review : chosen)
        if (keys.insert(*review_key(review)).second) unique.push_back(review);
    // The choice needed newest first; the result is oldest first.
    std::stable_sort(unique.begin(), unique.end(), [](const Json& left, const Json& right) {
        return instant_of(text(left, "submitted_at")) < instant_of(text(right, "submitted_at"));
    });
    return Json(std::move(unique));
}

// Does not reject an incomplete snapshot: each missing part gets a fallback or stays unset. The
// order of assignments matters, since the id needs the repository and number, and the creation
// time, merge time, threads and activity all fall back on the update time.
NormalizedPullRequest normalize_snapshot(const Json& snapshot, std::string_view now) {
    const Json& pull_request = member(snapshot, "pull_request");
    NormalizedPullRequest pull;
    pull.repository = text(member(snapshot, "repository"), "full_name").value_or("");
    const Json& number = member(pull_request, "number");
    // A number GitHub sent as a fraction or beyond 64 bits is no pull-request
    // number; converting it would be undefined.
    pull.number = number.is_number_integer() ? number.get<long long>() : 0;
    pull.id = pull_request_id(pull.repository, pull.number);
    pull.updated_at = text(pull_request, "updated_at").value_or(std::string(now));
    pull.title = nonempty_text(pull_request, "title").value_or("Untitled pull request");
    if (auto body = text(pull_request, "body")) {
        std::string trimmed = trim(*body);
        // A body that is blank after trimming leaves the description unset instead of storing an
        // empty text.
        if (!trimmed.empty()) pull.description = trimmed;
    }
    pull.url = nonempty_text(pull_request, "html_url")
                   .value_or(std::string(accounts::kPublicWebBaseUrl) + "/" + pull.repository + "/pull/" +
                             std::to_string(pull.number));
    pull.author_id = login_of(member(pull_request, "user")).value_or("unknown");

    // Only a JSON true counts; a missing, null or textual value does not.
    const bool merged = member(pull_request, "merged") == Json(true);
    auto state = text(pull_request, "state");
    // The flag is tested first because GitHub's REST API reports a merged pull request as closed.
    // An unknown or missing state reads as open.
    pull.state = merged ? "merged" : state == "closed" ? "closed" : state == "merged" ? "merged" : "open";
    const Json& draft = member(pull_request, "draft");
    pull.is_draft = draft.is_boolean() && draft.get<bool>();
    pull.created_at = text(pull_request, "created_at").value_or(pull.updated_at);
    pull.closed_at = text_or_null(pull_request, "closed_at");
    pull.merged_at = text_or_null(pull_request, "merged_at");
    // Makes sure a pull request flagged as merged has a merge time, with the update time as the
    // closest one known.
    if (pull.merged_at.is_null() && merged) pull.merged_at = pull.updated_at;
    pull.base_ref = text_or_null(member(pull_request, "base"), "ref");
    pull.head_ref = text_or_null(member(pull_request, "head"), "ref");
    pull.latest_commit_sha = text(member(pull_request, "head"), "sha").value_or("");
    pull.mergeable_state = text_or_null(pull_request, "mergeable_state");
    pull.review_decision = text_or_null(snapshot, "review_decision");

    for (const Json& label : list(pull_request, "labels"))
        if (auto name = text(label, "name")) pull.labels.push_back(normalize_label(label, *name));
    pull.assignee_ids = logins_of(list(pull_request, "assignees"));
    pull.additions = number_or_null(pull_request, "additions");
    pull.deletions = number_or_null(pull_request, "deletions");
    pull.changed_files = number_or_null(pull_request, "changed_files");

    // Without a rollup object the field keeps its initial value, so an absent rollup differs from
    // one with no members.
    if (const Json& rollup = member(snapshot, "status_check_rollup"); rollup.is_object()) {
        Json summary = Json::object();
        copy_member(summary, "state", rollup, "state");
        copy_member(summary, "totalCount", rollup, "total_count");
        pull.status_check_rollup = summary;
    }
    for (const Json& check : list(snapshot, "check_runs")) {
        if (!check.is_object()) continue;
        Json record = Json::object();
        // Copying by presence keeps a null conclusion as null and leaves out members the source
        // never had.
        copy_member(record, "id", check, "id");
        copy_member(record, "name", check, "name");
        copy_member(record, "appSlug", check, "app_slug");
        copy_member(record, "headSha", check, "head_sha");
        copy_member(record, "status", check, "status");
        copy_member(record, "conclusion", check, "conclusion");
        copy_member(record, "startedAt", check, "started_at");
        copy_member(record, "completedAt", check, "completed_at");
        copy_member(record, "detailsUrl", check, "details_url");
        pull.check_runs.push_back(std::move(record));
    }

    pull.requested_reviewer_ids = logins_of(list(pull_request, "requested_reviewers"));
    for (const auto& login : pull.requested_reviewer_ids) {
        // GitHub logins ignore case, so "Mia" in the reviewer list matches "mia" in the requests;
        // the row keeps the spelling of the reviewer list.
        const std::string lowered = ascii_lower(login);
        for (const Json& request : list(snapshot, "review_requests")) {
            auto reviewer = text(request, "reviewer_login");
            if (!reviewer || ascii_lower(*reviewer) != lowered) continue;
            Json record = Json::object();
            record["reviewerId"] = login;
            copy_member(record, "requestedAt", request, "requested_at");
            pull.review_requests.push_back(std::move(record));
            // The first matching request wins, giving at most one row per listed reviewer. A
            // reviewer without a match gets no row here but stays in requested_reviewer_ids.
            break;
        }
    }

    // Selected once and passed on to derive_activity, so the review events cover the same reviews
    // as the stored rows.
    const Json selected = select_reviews(list(snapshot, "reviews"));
    for (const Json& review : selected) {
        auto reviewer = login_of(member(review, "user"));
        if (!reviewer) continue;
        Json record = Json::object();
        record["id"] = *review_key(review);
        record["reviewerId"] = *reviewer;
        record["decision"] = review_decision_of(review);
        record["submittedAt"] = text(review, "submitted_at").value_or(std::string(now));
        copy_member(record, "commitSha", review, "commit_id");
        copy_member(record, "body", review, "body");
        pull.reviews.push_back(std::move(record));
    }

    for (const Json& thread : list(snapshot, "review_threads"))
        if (auto id = nonempty_text(thread, "id"))
            pull.threads.push_back(normalize_thread(thread, *id, pull.updated_at));

    // Has to follow the assignments above, because the events are built from the fields they set.
    pull.activity = derive_activity(pull, selected, list(snapshot, "commits"));
    return pull;
}

// Flattens the threads into one list, keeping thread order and the order of comments within each.
// A comment lacking an id, a body with visible text or a creation time is skipped, as is a whole
// thread without an id.
std::vector<ReviewComment> review_comments_of(const Json& snapshot) {
    std::vector<ReviewComment> comments;
    for (const Json& thread : list(snapshot, "review_threads")) {
        auto thread_id = nonempty_text(thread, "id");
        if (!thread_id) continue;
        for (const Json& comment : list(thread, "comments")) {
            auto id = nonempty_text(comment, "id");
            auto body = text(comment, "body");
            auto created_at = text(comment, "created_at");
            if (!id || !body || !created_at) continue;
            std::string trimmed = trim(*body);
            if (trimmed.empty()) continue;
            ReviewComment record;
            // Derived from the comment's own node id alone, so moving between threads or editing
            // the body does not change the input.
            record.id = derived_id("review-comment:" + *id);
            record.review_thread_id = *thread_id;
            record.github_node_id = *id;
            record.author_login = login_of(member(comment, "author")).value_or("unknown");
            record.body = trimmed;
            record.file_path = text_or_null(comment, "path");
            // The comment's own position wins and the thread's fills the gap, separately for path
            // and line: a comment with a line but no path takes only the path from its thread.
            if (record.file_path.is_null()) record.file_path = text_or_null(thread, "path");
            record.line = number_or_null(comment, "line");
            if (record.line.is_null()) record.line = number_or_null(thread, "line");
            record.created_at = *created_at;
            record.updated_at = text_or_null(comment, "updated_at");
            record.raw = comment;
            // Added to the copy, since a raw comment does not otherwise say which thread it was
            // found in.
            record.raw["review_thread_id"] = *thread_id;
            comments.push_back(std::move(record));
        }
    }
    return comments;
}

// Tries the node id, then a positive numeric id, then a text built from repository and number,
// such as "pull-request:octo/app:7". The last form always yields something, with 0 standing in for
// an unusable number.
std::string snapshot_node_id(const Json& snapshot) {
    const Json& pull_request = member(snapshot, "pull_request");
    if (auto node_id = nonempty_text(pull_request, "node_id")) return *node_id;
    const Json& id = member(pull_request, "id");
    // Unsigned is tested first because is_number_integer also holds for unsigned values, and one
    // above the signed range would not survive the signed conversion.
    if (id.is_number_unsigned() && id.get<unsigned long long>() > 0)
        return std::to_string(id.get<unsigned long long>());
    if (id.is_number_integer() && id.get<long long>() > 0) return std::to_string(id.get<long long>());
    const Json& number = member(pull_request, "number");
    return "pull-request:" + text(member(snapshot, "repository"), "full_name").value_or("") + ":" +
           std::to_string(number.is_number_integer() ? number.get<long long>() : 0);
}

// An empty review list proves nothing, so a snapshot with only "reviews": [] lacks detail, while
// one that also carries "commits": [] does not.
bool lacks_detail(const Json& snapshot) {
    const Json& reviews = member(snapshot, "reviews");
    if (reviews.is_array() && !reviews.empty()) return false;
    // Presence counts, not value: a known review decision may be null.
    for (const char* name : {"review_requests", "review_threads", "issue_comments", "commits", "status_check_rollup",
                             "review_decision", "check_runs"})
        if (has(snapshot, name)) return false;
    return true;
}

// Gathers what the snapshot says about each person into one entry per login, in the order the
// logins are first met.
std::vector<AccountFacts> account_enrichment(const Json& snapshot) {
    std::vector<AccountFacts> facts;
    std::map<std::string, size_t> position;
    auto collect = [&](const Json& person) {
        auto login = login_of(person);
        if (!login) return;
        // The map stores an index, not a pointer, because push_back may move the entries. For the
        // same reason the reference below is taken only after the insertion.
        auto [found, inserted] = position.try_emplace(*login, facts.size());
        if (inserted) facts.push_back({*login, nullptr, nullptr});
        AccountFacts& entry = facts[found->second];
        // A later mention overwrites an earlier value but never clears it: a user entry with only
        // an avatar followed by a review entry with only a name ends up with both.
        if (auto name = text(person, "name")) entry.name = *name;
        if (auto avatar = text(person, "avatar_url")) entry.avatar_url = *avatar;
    };
    const Json& pull_request = member(snapshot, "pull_request");
    collect(member(pull_request, "user"));
    for (const Json& person : list(pull_request, "assignees")) collect(person);
    for (const Json& person : list(pull_request, "requested_reviewers")) collect(person);
    for (const Json& review : list(snapshot, "reviews")) collect(member(review, "user"));
    for (const Json& comment : list(snapshot, "issue_comments")) collect(member(comment, "author"));
    for (const Json& thread : list(snapshot, "review_threads"))
        for (const Json& comment : list(thread, "comments")) collect(member(comment, "author"));
    // Entries with a login alone add nothing to an account. Erasing shifts the indexes held in the
    // map, so it must come after the last collect.
    std::erase_if(facts, [](const AccountFacts& entry) { return entry.name.is_null() && entry.avatar_url.is_null(); });
    return facts;
}

}  // namespace quorvane::sync
