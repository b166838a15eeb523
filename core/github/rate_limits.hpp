#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/http.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::github {

// The GitHub quota of one resource as its latest answer reported it.
struct RateLimitReading {
    long long remaining = 0;
    // The quota of the window (x-ratelimit-limit), so "how much is left" can
    // be read as a share of it.
    std::optional<long long> limit;
    // When the quota refills, in seconds since the epoch (x-ratelimit-reset).
    std::optional<long long> reset_epoch_seconds;
    std::string seen_at;  // ISO time of the answer
};

// The x-ratelimit-remaining / x-ratelimit-limit / x-ratelimit-reset headers of GitHub's answers,
// kept per resource ("rest", "graphql"), so the quota left can be shown to
// the user after the process that saw them has ended. Answers without the
// headers (a failure without an answer, some fakes) leave a resource as it
// was. Of two answers of the same quota window that arrive out of order, the
// lower remaining count is kept: it is the later state of the quota.
//
// Thread safety: every method may be called from any thread.
class RateLimitLedger {
public:
    // Records the headers of one answer for `resource`.
    void observe(std::string_view resource, const platform::HttpResponse& response, TimePoint seen);

    // Everything observed since the last take, then forgotten:
    // {"rest": {"remaining", "limit", "reset", "seenAt"}, "graphql": {…}},
    // members for observed resources only ("limit" and "reset" absent when
    // GitHub sent none).
    Json take_observations();

private:
    std::mutex mutex_;
    std::map<std::string, RateLimitReading, std::less<>> readings_;
};

// Folds new observations (from take_observations) into a stored record of
// the same shape: each observed resource replaces the stored one.
Json merge_rate_limit_record(const Json& stored, const Json& observations);

}  // namespace quorvane::github
