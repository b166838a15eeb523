/*
 * Lists pull requests as snapshots, either repository by repository or from a search query. Both
 * ways collect listing items, drop duplicates and compare each item's `updated_at` with the known
 * versions, so that details are requested just for what changed; the rest become short "unchanged"
 * snapshots. list_by_repository hands its changed items to fetch_details, while list_by_search
 * uses fetch_batch, which builds whole snapshots because search items are not full pull requests.
 * Requests run concurrently, so results are tied to their items by index or position and come back
 * in listing order.
 */
#include "core/github/listing.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <unordered_map>

#include "core/github/bounded_map.hpp"
#include "core/github/facts.hpp"
#include "core/github/queries.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace quorvane::github {

namespace {

// Nothing for a value that is not a string or not a readable time. Callers compare instants rather
// than text, so two spellings of the same moment are equal.
std::optional<long long> instant_of(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    auto parsed = parse_iso_time(value.get<std::string>());
    if (!parsed) return std::nullopt;
    return epoch_milliseconds(*parsed);
}

// The text serves as a key: 7 and "7" both give "7". An item without a usable number gives an
// empty text, so such items count as duplicates of one another.
std::string number_text(const Json& number) {
    if (number.is_number_integer()) return std::to_string(number.get<long long>());
    if (number.is_number()) return number.dump();
    return number.is_string() ? number.get<std::string>() : "";
}

// A listed version not later than the stored one means nothing changed.
bool is_unchanged(const KnownVersions& known, const std::string& key, const Json& listed_updated_at) {
    auto found = known.find(key);
    if (found == known.end()) return false;
    auto listed = instant_of(listed_updated_at);
    auto stored = instant_of(Json(found->second));
    // With a stored time of 10:00, a listed 10:00 is unchanged and a listed 10:01 is changed. If
    // either time cannot be read the answer is false, so a doubtful item is read again rather than
    // skipped.
    return listed && stored && *listed <= *stored;
}

// full_name keeps the configured text, which is the spelling used in the keys and in the snapshot;
// owner and name are its two parts for the requests.
struct Repository {
    std::string full_name;
    std::string owner;
    std::string name;
};

// With the oldest created first, a pull request opened during the paging lands at the end instead
// of shifting the pages already read. An answer that is not a list ends the reading and keeps what
// was gathered.
std::vector<Json> open_pull_requests(GithubTransport& transport, const Repository& repository) {
    std::vector<Json> items;
    std::set<std::string> seen;
    transport.for_each_page(repository_path(repository.owner, repository.name) + "/pulls",
                            {{"state", "open"}, {"sort", "created"}, {"direction", "asc"}}, [&](const Json& page) {
                                if (!page.is_array()) return false;
                                for (const Json& item : page) {
                                    // Only an object can be a pull request; anything else would
                                    // stop the whole listing when the item is completed.
                                    if (!item.is_object()) continue;
                                    // An item may appear on two pages when the list shifts between
                                    // requests; the first appearance is kept.
                                    if (!seen.insert(number_text(json_member(item, "number"))).second) continue;
                                    items.push_back(item);
                                    if (items.size() >= kOpenPerRepository) return false;
                                }
                                return true;
                            });
    return items;
}

// Reads the most recently updated first, which is what allows the reading to stop at the cutoff
// instead of going through the whole history of closed pull requests.
std::vector<Json> closed_pull_requests(GithubTransport& transport, const Repository& repository, long long cutoff) {
    std::vector<Json> items;
    std::set<std::string> seen;
    transport.for_each_page(repository_path(repository.owner, repository.name) + "/pulls",
                            {{"state", "closed"}, {"sort", "updated"}, {"direction", "desc"}}, [&](const Json& page) {
                                if (!page.is_array()) return false;
                                for (const Json& item : page) {
                                    if (!item.is_object()) continue;
                                    if (items.size() >= kClosedPerRepository) return false;
                                    auto updated = instant_of(json_member(item, "updated_at"));
                                    // The order is by update time, so what follows the first item
                                    // before the cutoff is older still. An item without a readable
                                    // time does not end the listing and is kept.
                                    if (updated && *updated < cutoff) return false;
                                    // An update during the paging moves a pull request to the
                                    // front and pushes others onto the next page, where they show
                                    // up a second time.
                                    if (!seen.insert(number_text(json_member(item, "number"))).second) continue;
                                    items.push_back(item);
                                }
                                // Stops here when the page ended exactly at the limit, which saves
                                // a request for a page that would not be used.
                                return items.size() < kClosedPerRepository;
                            });
    return items;
}

// One item per number, in order of first appearance; a later listing's item
// replaces the kept one only when it was updated strictly later.
std::vector<Json> merge_listings(std::vector<Json> open, const std::vector<Json>& closed) {
    // Maps a number to its index in `open`. Indexes stay valid while closed items are appended,
    // since nothing is removed or reordered.
    std::unordered_map<std::string, size_t> position;
    for (size_t i = 0; i < open.size(); ++i) position.emplace(number_text(json_member(open[i], "number")), i);
    for (const Json& item : closed) {
        std::string number = number_text(json_member(item, "number"));
        auto found = position.find(number);
        if (found == position.end()) {
            position.emplace(number, open.size());
            open.push_back(item);
            continue;
        }
        auto kept = instant_of(json_member(open[found->second], "updated_at"));
        auto later = instant_of(json_member(item, "updated_at"));
        // The two lists are read at the same time, so a pull request closed in between can be in
        // both. If the open item says 10:00 and the closed one 10:05, the closed one takes over
        // its place; at equal times the kept one stays. A kept item without a readable time yields
        // to one that has it.
        if (later && (!kept || *later > *kept)) open[found->second] = item;
    }
    return open;
}

// `position` is the index in the search order; it travels with the lookup through batching and
// fallback so the result can be put back in its place.
struct SearchLookup {
    std::string repository;  // the configured spelling
    std::string owner;
    std::string name;
    long long number = 0;
    size_t position = 0;
};

// Returns pairs of position and snapshot in no useful order: those answered by the batch come
// first, then the ones read alone. A lookup for which no snapshot could be made has no pair.
std::vector<std::pair<size_t, Json>> fetch_batch(GithubTransport& transport, const ListingScope& scope,
                                                 const std::vector<SearchLookup>& batch) {
    std::vector<SearchLookup> participants;
    std::vector<SearchLookup> fallback;
    // Names that cannot be written into a batched document go straight to the single reads.
    for (const auto& lookup : batch)
        (is_batchable_name(lookup.owner) && is_batchable_name(lookup.name) ? participants : fallback).push_back(lookup);

    std::vector<std::pair<size_t, Json>> results;
    if (!participants.empty()) {
        std::vector<BatchLookup> fields;
        for (const auto& lookup : participants) fields.push_back({lookup.owner, lookup.name, lookup.number});
        std::optional<Json> answer;
        try {
            answer = transport.graphql(batched_facts_document(fields), Json{{"cursor", nullptr}});
        } catch (const std::exception&) {
            // The batch is only a shortcut; each pull request is read on its own instead.
            fallback.insert(fallback.end(), participants.begin(), participants.end());
        }
        if (answer) {
            const Json& data = json_member(*answer, "data").is_object() ? json_member(*answer, "data") : Json::object();
            std::set<std::string> failed_aliases;
            const Json& errors = json_member(*answer, "errors");
            if (errors.is_array())
                for (const Json& error : errors) {
                    const Json& path = json_member(error, "path");
                    if (path.is_array() && !path.empty() && path[0].is_string()) failed_aliases.insert(path[0]);
                }
            for (size_t i = 0; i < participants.size(); ++i) {
                const SearchLookup& lookup = participants[i];
                // Aliases count the participants, not the batch: if the second of three lookups
                // has a name that cannot be batched, the third is "pr1".
                std::string alias = "pr" + std::to_string(i);
                const Json& node = json_member(json_member(data, alias.c_str()), "pullRequest");
                // An alias named in an error is not used even if a node came with it, because the
                // node may be incomplete.
                if (failed_aliases.count(alias) || !node.is_object()) {
                    fallback.push_back(lookup);
                    continue;
                }
                PullRequestFacts facts = convert_facts(node);
                // One answer holds the first pages alone. Where more exist, or the node gave no
                // pull request, the single read does the paging or the REST request.
                if (facts.needs_follow_up || !facts.detail.pull_request) {
                    fallback.push_back(lookup);
                    continue;
                }
                results.emplace_back(lookup.position,
                                     make_snapshot(repository_record(lookup.repository, scope.web_base_url),
                                                   *facts.detail.pull_request, facts.detail, ReviewBodies::Strip));
            }
        }
    }
    auto singles = bounded_map(fallback, kDetailsAtOnce, [&](const SearchLookup& lookup) {
        return fetch_pull_request_snapshot(transport, {lookup.repository, lookup.number}, ReviewBodies::Strip,
                                           scope.web_base_url);
    });
    for (size_t i = 0; i < fallback.size(); ++i)
        if (singles[i]) results.emplace_back(fallback[i].position, std::move(*singles[i]));
    return results;
}

// Serialises progress calls from the concurrent detail readers.
class DetailCounter {
public:
    // Keeps a reference to the progress function, so that function must outlive the counter; here
    // both last for the length of one listing call.
    DetailCounter(const DetailProgress& progress, std::size_t total) : progress_(progress), total_(total) {}
    void fetched(std::size_t count) {
        if (!progress_) return;
        // The lock also covers the progress call, so reported counts never go backwards. The
        // progress function must therefore not call back into the counter.
        std::lock_guard lock(mutex_);
        done_ += count;
        progress_(done_, total_);
    }

private:
    const DetailProgress& progress_;
    std::size_t total_;
    std::size_t done_ = 0;
    std::mutex mutex_;
};

}  // namespace

// Keeps the user's text and adds what it lacks. "label:bug" with repositories a/b and c/d becomes
// "label:bug is:pr (repo:a/b OR repo:c/d)". A query that already names a repo, org or user gets no
// restriction added. Throws Error when the query asks for issues.
std::string rewrite_search_query(std::string_view query, const std::vector<std::string>& repositories) {
    const auto icase = std::regex::ECMAScript | std::regex::icase;
    static const std::regex issue_term(R"(\b(is|type):issue\b)", icase);
    static const std::regex pull_term(R"(\b(is|type):(pr|pull-request)\b)", icase);
    static const std::regex scope_qualifier(R"(\b(repo|org|user):)", icase);

    std::string text = trim_ascii_space(query);
    if (std::regex_search(text, issue_term))
        throw Error("Reviewer inbox search currently supports pull request queries only. Use is:pr or type:pr.");
    std::vector<std::string> parts{text};
    if (!std::regex_search(text, pull_term)) parts.push_back("is:pr");
    if (!std::regex_search(text, scope_qualifier) && !repositories.empty()) {
        if (repositories.size() == 1) {
            parts.push_back("repo:" + repositories[0]);
        } else {
            std::string restriction = "(";
            for (size_t i = 0; i < repositories.size(); ++i)
                restriction += (i ? " OR repo:" : "repo:") + repositories[i];
            parts.push_back(restriction + ")");
        }
    }
    std::string joined;
    // The separator depends on the text so far, so an empty query gives "is:pr" without a leading
    // space.
    for (const auto& part : parts) joined += (joined.empty() ? "" : " ") + part;
    return joined;
}

// Works in three steps: list the repositories, read the details of the changed items, then build
// one snapshot per item in listing order.
std::vector<Json> list_by_repository(GithubTransport& transport, const ListingScope& scope, const Clock& clock,
                                     const KnownVersions& known, const DetailProgress& progress) {
    const long long cutoff = epoch_milliseconds(clock.now()) - kClosedLookBackDays * 24 * 60 * 60 * 1000;

    std::vector<Repository> repositories;
    // A configured text that does not split into owner and name is skipped.
    for (const auto& full_name : scope.repositories)
        if (auto parts = split_repository(full_name)) repositories.push_back({full_name, parts->first, parts->second});

    auto listed = bounded_map(repositories, kRepositoriesAtOnce, [&](const Repository& repository) {
        // Open and recently closed are read at the same time.
        std::vector<Json> closed;
        // An exception that left the thread's function would end the process, so it is stored and
        // thrown again on the calling thread.
        std::exception_ptr closed_failure;
        std::thread closed_reader([&] {
            try {
                closed = closed_pull_requests(transport, repository, cutoff);
            } catch (...) {
                closed_failure = std::current_exception();
            }
        });
        std::vector<Json> open;
        std::exception_ptr open_failure;
        try {
            open = open_pull_requests(transport, repository);
        } catch (...) {
            open_failure = std::current_exception();
        }
        // The join comes before either rethrow: destroying a thread that is still joinable ends
        // the process, and `closed` and `closed_failure` may be read only once the thread has
        // finished. If both reads failed, the open one's error is raised.
        closed_reader.join();
        if (open_failure) std::rethrow_exception(open_failure);
        if (closed_failure) std::rethrow_exception(closed_failure);
        return merge_listings(std::move(open), closed);
    });

    // Points into `repositories`, which must not change while the entries are in use.
    struct Listed {
        const Repository* repository;
        Json item;
    };
    std::vector<Listed> flat;
    for (size_t i = 0; i < repositories.size(); ++i)
        for (auto& item : listed[i]) flat.push_back({&repositories[i], std::move(item)});

    // The form "owner/name#7" must match the keys of the known versions; list_by_search builds the
    // same one.
    auto key_of = [](const Listed& entry) {
        return entry.repository->full_name + "#" + number_text(json_member(entry.item, "number"));
    };
    // Only changed pull requests need their detail, read in batches.
    std::vector<std::size_t> changed;
    // Runs parallel to `changed`: lookups[k], and later details[k], belong to flat[changed[k]].
    std::vector<BatchLookup> lookups;
    for (std::size_t i = 0; i < flat.size(); ++i) {
        const Listed& entry = flat[i];
        if (is_unchanged(known, key_of(entry), json_member(entry.item, "updated_at"))) continue;
        long long number = json_member(entry.item, "number").is_number_integer()
                               ? json_member(entry.item, "number").get<long long>()
                               : 0;
        changed.push_back(i);
        lookups.push_back({entry.repository->owner, entry.repository->name, number});
    }
    DetailCounter counter(progress, lookups.size());
    std::vector<PullRequestDetail> details =
        fetch_details(transport, lookups, [&](std::size_t count) { counter.fetched(count); });

    std::vector<Json> snapshots;
    snapshots.reserve(flat.size());
    std::size_t next_changed = 0;
    for (std::size_t i = 0; i < flat.size(); ++i) {
        const Listed& entry = flat[i];
        Json record = repository_record(entry.repository->full_name, scope.web_base_url);
        // `changed` is in ascending order, so one cursor is enough. With changed items 1 and 4,
        // details[0] is used at i = 1 and details[1] at i = 4.
        if (next_changed < changed.size() && changed[next_changed] == i) {
            const PullRequestDetail& detail = details[next_changed++];
            snapshots.push_back(make_snapshot(std::move(record), complete_listed_pull_request(entry.item, detail),
                                              detail, ReviewBodies::Strip));
        } else {
            // The empty detail leaves the listing item as it is apart from settling `merged`.
            snapshots.push_back(
                make_unchanged_snapshot(std::move(record), complete_listed_pull_request(entry.item, {})));
        }
    }
    return snapshots;
}

std::vector<Json> list_by_search(GithubTransport& transport, const ListingScope& scope, const std::string& query,
                                 const KnownVersions& known, const DetailProgress& progress) {
    const std::string search_text = rewrite_search_query(query, scope.repositories);
    // GitHub's search gives at most 100 results per page.
    const size_t page_size = std::min<size_t>(kSearchResults, 100);

    std::vector<Json> items;
    for (int page = 1; items.size() < kSearchResults; ++page) {
        // The combination of OR and parentheses from rewrite_search_query belongs to GitHub's
        // advanced issue search, which this parameter turns on.
        Json answer = transport.get("/search/issues", {{"q", search_text},
                                                       {"sort", "updated"},
                                                       {"order", "desc"},
                                                       {"advanced_search", "true"},
                                                       {"per_page", std::to_string(page_size)},
                                                       {"page", std::to_string(page)}});
        const Json& page_items = json_member(answer, "items");
        if (!page_items.is_array()) break;
        for (const Json& item : page_items) {
            items.push_back(item);
            if (items.size() >= kSearchResults) break;
        }
        // A page that is not full is the last one, so no further request is sent.
        if (page_items.size() < page_size) break;
    }

    // Case-insensitive match to a configured repository, always under the
    // configured spelling: GitHub may spell a name differently in search
    // results, and the stored rows and known versions use the configured text.
    std::unordered_map<std::string, std::string> configured;
    // If two configured texts differ only in case, the first one is kept.
    for (const auto& repository : scope.repositories) configured.emplace(ascii_lower(repository), repository);

    std::vector<SearchLookup> lookups;
    std::map<std::string, Json> listed_versions;
    std::set<std::string> seen;
    for (const Json& item : items) {
        // The endpoint returns issues as well; the `pull_request` member marks the items that are
        // pull requests.
        if (!item.is_object() || !item.contains("pull_request")) continue;
        const Json& repository_url = json_member(item, "repository_url");
        if (!repository_url.is_string() || !json_member(item, "number").is_number_integer()) continue;
        std::string url = repository_url.get<std::string>();
        auto marker = url.rfind("/repos/");
        if (marker == std::string::npos) continue;
        // Skips the seven characters of "/repos/", which leaves "owner/name".
        std::string full_name = url.substr(marker + 7);
        auto parts = split_repository(full_name);
        // split_repository cuts at the first slash only, so a longer path would otherwise pass
        // with a slash in its name.
        if (!parts || parts->second.find('/') != std::string::npos) continue;
        auto match = configured.find(ascii_lower(full_name));
        // Results outside the configured repositories are dropped even when the query itself names
        // another scope.
        if (match == configured.end()) continue;
        SearchLookup lookup;
        lookup.repository = match->second;
        auto configured_parts = split_repository(lookup.repository);
        // No check is needed: the configured text equals full_name apart from letter case, and
        // full_name has already been split into two non-empty parts.
        lookup.owner = configured_parts->first;
        lookup.name = configured_parts->second;
        lookup.number = json_member(item, "number").get<long long>();
        std::string key = lookup.repository + "#" + std::to_string(lookup.number);
        // emplace does not overwrite, so for a repeated result the version of its first appearance
        // counts.
        listed_versions.emplace(key, json_member(item, "updated_at"));
        if (!seen.insert(key).second) continue;
        lookup.position = lookups.size();
        lookups.push_back(lookup);
    }

    // One slot per lookup; a slot that stays empty means that no snapshot could be made.
    std::vector<std::optional<Json>> results(lookups.size());
    std::vector<SearchLookup> to_fetch;
    for (const auto& lookup : lookups) {
        std::string key = lookup.repository + "#" + std::to_string(lookup.number);
        auto listed = listed_versions.find(key);
        if (listed != listed_versions.end() && is_unchanged(known, key, listed->second)) {
            // A search item lacks most of the pull request's members, so the unchanged snapshot
            // carries just the number and the listed version.
            Json pull_request = {{"number", lookup.number}, {"updated_at", listed->second}};
            results[lookup.position] =
                make_unchanged_snapshot(repository_record(lookup.repository, scope.web_base_url), pull_request);
        } else {
            to_fetch.push_back(lookup);
        }
    }

    std::vector<std::vector<SearchLookup>> batches;
    // The end is clamped to the size of the list, so the last batch may be shorter. An empty list
    // gives no batches.
    for (size_t i = 0; i < to_fetch.size(); i += kBatchSize)
        batches.emplace_back(to_fetch.begin() + i, to_fetch.begin() + std::min(to_fetch.size(), i + kBatchSize));
    DetailCounter counter(progress, to_fetch.size());
    auto fetched = bounded_map(batches, kBatchesAtOnce, [&](const std::vector<SearchLookup>& batch) {
        auto snapshots = fetch_batch(transport, scope, batch);
        // Counts the whole batch, including pull requests that gave no snapshot, so the progress
        // still reaches its total.
        counter.fetched(batch.size());
        return snapshots;
    });
    // Writing by position restores the search order, which the batches and their fallback reads do
    // not keep.
    for (auto& batch : fetched)
        for (auto& [position, snapshot] : batch) results[position] = std::move(snapshot);

    std::vector<Json> snapshots;
    for (auto& result : results)
        if (result) snapshots.push_back(std::move(*result));
    return snapshots;
}

}  // namespace quorvane::github
