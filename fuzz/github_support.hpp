#pragma once

// A GitHub transport over a scripted peer, and the checks every snapshot the
// GitHub readers hand to the sync must pass.

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/github/transport.hpp"
#include "core/sync/normalize.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"
#include "support.hpp"

namespace quorvane::fuzz {

// The transport as a listing gets it: conditional requests on, retries and
// rate-limit waits through a sleeper that only moves a manual clock.
struct GithubHarness {
    explicit GithubHarness(std::string_view script, std::shared_ptr<github::ResponseCache> cache =
                                                        std::make_shared<github::ResponseCache>(64, 1u << 20))
        : http(std::make_shared<ScriptedHttp>(script)),
          clock(fixed_now()),
          sleeper(clock),
          transport(config(), http, clock, sleeper, std::move(cache)) {}

    static github::TransportConfig config() {
        github::TransportConfig settings;
        settings.api_base_url = "https://api.github.com";
        settings.token = "ghp_fuzztoken";
        settings.max_in_flight = 4;
        return settings;
    }

    std::shared_ptr<ScriptedHttp> http;
    ManualClock clock;
    ManualSleeper sleeper;
    github::GithubTransport transport;
};

// What the sync does with each snapshot, none of which may throw: a throw
// there stops the whole sync, so one odd pull request would block all.
inline void check_snapshots(const std::vector<Json>& snapshots, std::string_view repository) {
    static const std::set<std::string> kStates{"open", "closed", "merged"};
    for (const Json& snapshot : snapshots) {
        require(snapshot.is_object(), "a snapshot that is not an object");
        const sync::NormalizedPullRequest pull = sync::normalize_snapshot(snapshot, "2026-01-01T00:00:00.000Z");
        require(kStates.contains(pull.state), "normalize_snapshot: unknown state", pull.state);
        require(pull.id.rfind("github:", 0) == 0, "normalize_snapshot: id without the github prefix", pull.id);
        if (!repository.empty() && snapshot.contains("repository"))
            require(pull.repository == repository, "normalize_snapshot: repository changed", pull.repository);
        require(!pull.author_id.empty(), "normalize_snapshot: empty author");
        require(pull.labels.is_array() && pull.reviews.is_array() && pull.threads.is_array() &&
                    pull.activity.is_array() && pull.check_runs.is_array() && pull.review_requests.is_array(),
                "normalize_snapshot: a list that is not a list");
        for (const Json& label : pull.labels) {
            const Json* color = label.is_object() ? find_member(label, "color") : nullptr;
            if (!color) continue;
            require(color->is_string() && color->get<std::string>().size() == 6, "normalize_snapshot: label colour",
                    color->dump());
            for (char c : color->get<std::string>())
                require((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'), "normalize_snapshot: label colour",
                        color->dump());
        }
        for (const sync::ReviewComment& comment : sync::review_comments_of(snapshot))
            require(!comment.body.empty() && !comment.github_node_id.empty(), "review_comments_of: empty comment");
        (void)sync::snapshot_node_id(snapshot);
        (void)sync::lacks_detail(snapshot);
        (void)sync::account_enrichment(snapshot);
        if (const Json* reviews = find_member(snapshot, "reviews")) (void)sync::select_reviews(*reviews);
        // Everything is stored as compact text; an unwritable value would fail there.
        (void)to_compact_text(snapshot);
    }
}

}  // namespace quorvane::fuzz
