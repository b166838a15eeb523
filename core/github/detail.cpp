/*
 * Reads what GitHub knows about a pull request beyond its listing and shapes it into snapshots.
 * One GraphQL answer gives the first page of facts; detail_from_first_page then adds further
 * review-thread pages and turns to REST when the reviews or comments run past that page.
 * fetch_details groups lookups into batched requests and falls back to fetch_detail for those a
 * batch did not answer, so both routes end in the same follow-up. A failure while reading a detail
 * becomes a PullRequestDetail with `unreadable` set, so one bad pull request does not end the
 * reading of the others, while QuitInterrupted passes through to the caller.
 */
#include "core/github/detail.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "core/github/bounded_map.hpp"
#include "core/github/queries.hpp"
#include "core/util/json.hpp"
#include "core/util/quit.hpp"

namespace quorvane::github {

namespace {

// Counts the first page too, which arrives with the initial facts: the loop in
// detail_from_first_page numbers its requests from 2, so at most 39 further ones are sent.
constexpr int kMaxThreadPages = 40;
constexpr int kMaxCommentPages = 10;
constexpr int kMaxFilePages = 3;

// A member that is present but null counts as lacking, just like an absent one.
bool lacks(const Json& object, const char* name) {
    return json_member(object, name).is_null();
}

std::string issue_path(const std::string& owner, const std::string& name, const char* kind, long long number) {
    return repository_path(owner, name) + "/" + kind + "/" + std::to_string(number);
}

// Rereads the reviews from the first page, so the result replaces the GraphQL list rather than
// extending it. The callback sets no page limit, and an error from the transport goes to the
// caller.
Json rest_reviews(GithubTransport& transport, const std::string& owner, const std::string& name, long long number) {
    Json reviews = Json::array();
    transport.for_each_page(issue_path(owner, name, "pulls", number) + "/reviews", {}, [&](const Json& page) {
        if (page.is_array())
            for (const Json& review : page) reviews.push_back(review);
        return true;
    });
    return reviews;
}

Json rest_comments(GithubTransport& transport, const std::string& owner, const std::string& name, long long number) {
    Json comments = Json::array();
    int pages = 0;
    // GitHub keeps the conversation of a pull request under the issue of the same number; the
    // comments under "pulls" are the ones attached to the diff.
    transport.for_each_page(issue_path(owner, name, "issues", number) + "/comments", {}, [&](const Json& page) {
        if (page.is_array())
            for (const Json& comment : page) {
                Json id = json_member(comment, "node_id");
                // Without a node_id the numeric id is used as text, so 42 becomes "42". With
                // neither, the id stays a non-string and make_conversation_comment decides whether
                // the comment counts.
                if (!id.is_string() && json_member(comment, "id").is_number_integer())
                    id = std::to_string(json_member(comment, "id").get<long long>());
                if (auto made =
                        make_conversation_comment(id, json_member(json_member(comment, "user"), "login"), json_null(),
                                                  json_member(comment, "body"), json_member(comment, "created_at"),
                                                  json_member(comment, "updated_at"), json_member(comment, "html_url")))
                    comments.push_back(*made);
            }
        // The page is counted after its comments are added, so the tenth page is still kept before
        // the reading stops.
        return ++pages < kMaxCommentPages;
    });
    return comments;
}

}  // namespace

// Text after the first slash stays in the name: "a/b/c" gives "a" and "b/c". A caller that must
// refuse such names has to check for a second slash itself. The parts are copies, so they may
// outlive the argument.
std::optional<std::pair<std::string, std::string>> split_repository(std::string_view repository) {
    auto slash = repository.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string owner(repository.substr(0, slash));
    std::string name(repository.substr(slash + 1));
    if (owner.empty() || name.empty()) return std::nullopt;
    return std::make_pair(owner, name);
}

// Text without a slash is accepted and gives an empty owner login instead of a failure.
Json repository_record(const std::string& full_name, std::string_view web_base_url) {
    auto slash = full_name.find('/');
    std::string owner = slash == std::string::npos ? "" : full_name.substr(0, slash);
    Json record = Json::object();
    record["full_name"] = full_name;
    record["html_url"] = std::string(web_base_url) + "/" + full_name;
    record["owner"] = {{"login", owner}};
    return record;
}

// The item is taken by value and returned, so the caller's listing entry is left as it was. An
// empty detail is allowed; then just `merged` is settled.
Json complete_listed_pull_request(Json item, const PullRequestDetail& detail) {
    if (detail.size)
        for (const char* member : {"additions", "deletions", "changed_files"})
            if (lacks(item, member)) item[member] = json_member(*detail.size, member);
    const Json& merged = json_member(item, "merged");
    // An item without a boolean `merged` is judged by `merged_at`: a time there gives true, null
    // or no member gives false.
    item["merged"] = merged.is_boolean() ? merged : Json(!lacks(item, "merged_at"));
    return item;
}

Json make_snapshot(Json repository, Json pull_request, const PullRequestDetail& detail, ReviewBodies bodies) {
    Json snapshot = Json::object();
    snapshot["repository"] = std::move(repository);
    snapshot["pull_request"] = std::move(pull_request);
    // The list is copied out of the detail, so stripping the bodies below does not change the
    // caller's detail.
    Json reviews = detail.reviews && detail.reviews->is_array() ? *detail.reviews : Json::array();
    if (bodies == ReviewBodies::Strip)
        for (Json& review : reviews)
            if (review.is_object()) review.erase("body");
    snapshot["reviews"] = std::move(reviews);
    // An absent optional writes no member at all, which keeps "not known" apart from an empty
    // list. An optional that holds null, as review_decision may, is written as null.
    auto put = [&](const char* name, const std::optional<Json>& value) {
        if (value) snapshot[name] = *value;
    };
    put("review_requests", detail.review_requests);
    put("review_threads", detail.review_threads);
    put("issue_comments", detail.issue_comments);
    put("commits", detail.commits);
    put("status_check_rollup", detail.status_check_rollup);
    put("review_decision", detail.review_decision);
    put("check_runs", detail.check_runs);
    if (detail.unreadable) snapshot[std::string(kUnreadableMember)] = *detail.unreadable;
    return snapshot;
}

Json make_unchanged_snapshot(Json repository, Json pull_request) {
    Json snapshot = Json::object();
    snapshot["repository"] = std::move(repository);
    snapshot["pull_request"] = std::move(pull_request);
    snapshot["unchanged"] = true;
    return snapshot;
}

namespace {

// The null node GitHub gives for a pull request it will not show (no
// permission, a token scope) comes with an error; one it cannot find is left
// to the REST read.
void throw_unless_not_found(const Json& errors) {
    // The first error decides. One without a type counts as a refusal and throws, as does any type
    // other than NOT_FOUND; without a readable message nothing is thrown. The status is 200
    // because GraphQL reports such errors inside a successful HTTP answer.
    if (errors.is_array() && !errors.empty() && json_member(errors[0], "message").is_string() &&
        json_member(errors[0], "type") != Json("NOT_FOUND"))
        throw GithubError(200, json_member(errors[0], "message").get<std::string>());
}

// Everything beyond the first page of `node`: further review-thread pages
// through GraphQL, and reviews or comments past the first hundred through REST.
PullRequestDetail detail_from_first_page(GithubTransport& transport, const std::string& owner, const std::string& name,
                                         long long number, const Json& node) {
    PullRequestDetail detail = convert_facts(node).detail;
    // Both flags need an explicit true; a missing or null pageInfo means there is no further page.
    const bool more_reviews =
        json_member(json_member(json_member(node, "reviews"), "pageInfo"), "hasNextPage") == Json(true);
    const bool more_comments =
        json_member(json_member(json_member(node, "comments"), "pageInfo"), "hasNextPage") == Json(true);
    Json variables = {{"owner", owner}, {"name", name}, {"number", number}, {"cursor", nullptr}};
    // Points at the node whose thread page was read last: first the caller's node, later a part of
    // `answer`. It must be set again after each new answer, since the assignment replaces what it
    // pointed into.
    const Json* page_node = &node;
    Json answer;
    for (int request = 2;; ++request) {
        const Json& page = json_member(json_member(*page_node, "reviewThreads"), "pageInfo");
        const Json& cursor = json_member(page, "endCursor");
        if (json_member(page, "hasNextPage") != Json(true) || cursor.is_null() || request > kMaxThreadPages) break;
        // The cursor is copied into the variables before `answer` is overwritten, because the
        // reference may point into the old answer.
        variables["cursor"] = cursor;
        answer = transport.graphql(review_threads_document(), variables);
        page_node = &json_member(json_member(json_member(answer, "data"), "repository"), "pullRequest");
        // A refusal on a later page throws and makes the whole detail unreadable. A node that is
        // merely not found ends the paging and keeps the threads gathered so far.
        if (!page_node->is_object()) {
            throw_unless_not_found(json_member(answer, "errors"));
            break;
        }
        if (auto threads = convert_threads(*page_node)) {
            // The first page may have had no thread list, so the list is created before anything
            // is appended.
            if (!detail.review_threads) detail.review_threads = Json::array();
            for (Json& thread : *threads) detail.review_threads->push_back(std::move(thread));
        }
    }
    // Not guarded like the comments below: a failure here leaves the function, and the caller
    // records the pull request as unreadable.
    if (more_reviews) detail.reviews = rest_reviews(transport, owner, name, number);
    if (more_comments) {
        // Comments are optional extra knowledge, so their failure must not cost the threads and
        // reviews already read.
        try {
            detail.issue_comments = rest_comments(transport, owner, name, number);
        } catch (const QuitInterrupted&) {
            throw;
        } catch (const std::exception&) {
            // Some comments are not all comments: leave them unknown.
            detail.issue_comments.reset();
        }
    }
    return detail;
}

// Turns a failure into a value: the message goes to the log and into `unreadable`, from where
// make_snapshot copies it into the snapshot.
PullRequestDetail unreadable_detail(const std::string& owner, const std::string& name, long long number,
                                    const std::exception& error) {
    spdlog::warn("Could not read pull request {}/{}#{}: {}", owner, name, number, error.what());
    PullRequestDetail unread;
    unread.unreadable = error.what();
    return unread;
}

}  // namespace

// The null cursor asks for the first thread page. A pull request that is not found gives an empty
// detail without `unreadable`, which lets fetch_pull_request_snapshot try REST.
PullRequestDetail fetch_detail(GithubTransport& transport, const std::string& owner, const std::string& name,
                               long long number) {
    try {
        Json variables = {{"owner", owner}, {"name", name}, {"number", number}, {"cursor", nullptr}};
        Json answer = transport.graphql(review_threads_document(), variables);
        const Json& node = json_member(json_member(json_member(answer, "data"), "repository"), "pullRequest");
        if (!node.is_object()) {
            throw_unless_not_found(json_member(answer, "errors"));
            return {};
        }
        return detail_from_first_page(transport, owner, name, number, node);
    } catch (const QuitInterrupted&) {
        // Handlers are tried in order, so this one stands before the general one; otherwise a quit
        // could be recorded as an unreadable pull request.
        throw;
    } catch (const std::exception& error) {
        return unreadable_detail(owner, name, number, error);
    }
}

// The result has one detail per lookup at the same index, whatever the order in which the requests
// finish. `fetched` may be called from several batches at once, so it must cope with that.
std::vector<PullRequestDetail> fetch_details(GithubTransport& transport, const std::vector<BatchLookup>& lookups,
                                             const std::function<void(std::size_t)>& fetched) {
    // Sized up front so that concurrent batches write to separate elements and the vector never
    // reallocates under them.
    std::vector<PullRequestDetail> details(lookups.size());
    std::vector<std::vector<std::size_t>> batches;
    std::vector<std::size_t> singles;
    for (std::size_t i = 0; i < lookups.size(); ++i) {
        // Names that cannot go into a batched document are set aside and read one by one after the
        // batches.
        if (!is_batchable_name(lookups[i].owner) || !is_batchable_name(lookups[i].name)) {
            singles.push_back(i);
            continue;
        }
        // A new batch opens when the last one is full: 23 batchable lookups give batches of 10, 10
        // and 3.
        if (batches.empty() || batches.back().size() == kDetailBatchSize) batches.emplace_back();
        batches.back().push_back(i);
    }
    auto read_alone = [&](std::size_t index) {
        const BatchLookup& lookup = lookups[index];
        details[index] = fetch_detail(transport, lookup.owner, lookup.name, lookup.number);
    };
    bounded_map(batches, kDetailBatchesAtOnce, [&](const std::vector<std::size_t>& batch) {
        std::vector<BatchLookup> fields;
        for (std::size_t index : batch) fields.push_back(lookups[index]);
        std::optional<Json> answer;
        try {
            answer = transport.graphql(batched_facts_document(fields), Json{{"cursor", nullptr}});
        } catch (const QuitInterrupted&) {
            throw;
        } catch (const std::exception&) {
            // The batch is only a shortcut; each pull request is read on its own instead.
        }
        // The first element of a GraphQL error path is the alias of the failed field. Such a pull
        // request is read again alone even if part of its node arrived, since that node may be
        // incomplete.
        std::set<std::string> failed_aliases;
        if (answer)
            if (const Json& errors = json_member(*answer, "errors"); errors.is_array())
                for (const Json& error : errors)
                    if (const Json& path = json_member(error, "path");
                        path.is_array() && !path.empty() && path[0].is_string())
                        failed_aliases.insert(path[0].get<std::string>());
        for (std::size_t i = 0; i < batch.size(); ++i) {
            // Aliases count within the batch, not within all lookups: in batches of ten, the
            // thirteenth batchable lookup is "pr2" of the second batch. batch[i] leads back to its
            // index in `lookups`.
            const std::string alias = "pr" + std::to_string(i);
            const Json& node =
                answer ? json_member(json_member(json_member(*answer, "data"), alias.c_str()), "pullRequest")
                       : json_null();
            if (failed_aliases.count(alias) || !node.is_object()) {
                read_alone(batch[i]);
                continue;
            }
            const BatchLookup& lookup = lookups[batch[i]];
            // Caught per pull request, so a failed follow-up marks that one unreadable and the
            // rest of the batch goes on.
            try {
                details[batch[i]] = detail_from_first_page(transport, lookup.owner, lookup.name, lookup.number, node);
            } catch (const QuitInterrupted&) {
                throw;
            } catch (const std::exception& error) {
                details[batch[i]] = unreadable_detail(lookup.owner, lookup.name, lookup.number, error);
            }
        }
        if (fetched) fetched(batch.size());
        // The details are written in place; the returned value is a filler and the result of
        // bounded_map is dropped.
        return 0;
    });
    for (std::size_t index : singles) {
        read_alone(index);
        if (fetched) fetched(1);
    }
    return details;
}

// fetch_detail turns its own GitHub failures into `unreadable`, so the 404 handled below comes
// from the REST read. If the detail is unreadable but REST answers, the snapshot is still made and
// carries the reason.
std::optional<Json> fetch_pull_request_snapshot(GithubTransport& transport, const PullRequestLookup& lookup,
                                                ReviewBodies bodies, std::string_view web_base_url) {
    auto parts = split_repository(lookup.repository);
    if (!parts) return std::nullopt;
    const auto& [owner, name] = *parts;
    try {
        PullRequestDetail detail = fetch_detail(transport, owner, name, lookup.number);
        Json pull_request;
        if (detail.pull_request) {
            pull_request = *detail.pull_request;
        } else {
            pull_request =
                complete_listed_pull_request(transport.get(issue_path(owner, name, "pulls", lookup.number)), detail);
        }
        return make_snapshot(repository_record(lookup.repository, web_base_url), std::move(pull_request), detail,
                             bodies);
    } catch (const GithubError& error) {
        if (error.status() == 404) return std::nullopt;
        throw;
    }
}

// Reads pages of 100 and stops after the third, so a longer list is cut at 300 files without a
// sign in the result.
std::optional<Json> fetch_changed_files(GithubTransport& transport, const PullRequestLookup& lookup) {
    auto parts = split_repository(lookup.repository);
    if (!parts) return std::nullopt;
    const auto& [owner, name] = *parts;
    Json files = Json::array();
    int pages = 0;
    try {
        transport.for_each_page(
            issue_path(owner, name, "pulls", lookup.number) + "/files", {{"per_page", "100"}}, [&](const Json& page) {
                if (page.is_array())
                    for (const Json& entry : page) {
                        const Json& filename = json_member(entry, "filename");
                        // The path identifies a file, so an entry without one is dropped; the
                        // other members get defaults instead.
                        if (!filename.is_string()) continue;
                        Json file = Json::object();
                        file["path"] = filename;
                        file["status"] =
                            json_member(entry, "status").is_string() ? json_member(entry, "status") : Json("modified");
                        file["additions"] =
                            json_member(entry, "additions").is_number() ? json_member(entry, "additions") : Json(0);
                        file["deletions"] =
                            json_member(entry, "deletions").is_number() ? json_member(entry, "deletions") : Json(0);
                        // GitHub sends no patch for some files, such as binary ones; the member is
                        // then left out rather than set to null.
                        if (json_member(entry, "patch").is_string()) file["patch"] = json_member(entry, "patch");
                        files.push_back(file);
                    }
                return ++pages < kMaxFilePages;
            });
    } catch (const GithubError& error) {
        if (error.status() == 404) return std::nullopt;
        throw;
    }
    return files;
}

}  // namespace quorvane::github
