#pragma once

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "core/domain/pull_request_record.hpp"
#include "core/util/json.hpp"
#include "core/util/time.hpp"

// Small builders shared by the domain tests: one fixed clock and a plain open
// pull request that each case adjusts.
namespace quorvane::domain::testing {

// The fixed "now" of every domain test.
inline TimePoint fixed_now() {
    return *parse_iso_time("2026-03-10T12:00:00.000Z");
}

// The ISO text of an instant the given duration before the fixed clock.
template <typename Duration>
std::string before_now(Duration duration) {
    return format_iso_time(fixed_now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(duration));
}

inline std::string hours_ago(long long hours) {
    return before_now(std::chrono::hours(hours));
}
inline std::string minutes_ago(long long minutes) {
    return before_now(std::chrono::minutes(minutes));
}

// The viewer's login as configured; records spell it in other letter cases.
inline constexpr const char* kViewer = "Vera";

inline PullRequestRecord open_pull_request(const std::string& id = "pr-1") {
    PullRequestRecord record;
    record.id = id;
    record.repository = "acme/widgets";
    record.number = 1;
    record.title = "Add widget";
    record.url = "https://example.test/acme/widgets/pull/1";
    record.author_id = "alice";
    record.state = "open";
    record.created_at = hours_ago(240);
    record.updated_at = hours_ago(2);
    record.latest_commit_sha = "head2";
    return record;
}

inline ReviewRecord review(const std::string& reviewer, const std::string& decision, const std::string& at,
                           std::optional<std::string> commit = std::nullopt) {
    static int counter = 0;
    return ReviewRecord{"review-" + std::to_string(++counter), reviewer, decision, at, std::move(commit), std::nullopt};
}

inline ActivityEventRecord event(const std::string& type, const std::string& actor, const std::string& at,
                                 const std::string& title = "") {
    static int counter = 0;
    return ActivityEventRecord{
        "event-" + std::to_string(++counter),           type,         actor,        at,
        title.empty() ? actor + " did " + type : title, std::nullopt, std::nullopt, std::nullopt};
}

inline CommentRecord comment(const std::string& author, const std::string& at) {
    static int counter = 0;
    return CommentRecord{"comment-" + std::to_string(++counter), author, at};
}

// A JSON file below tests/fixtures/domain.
inline Json load_fixture(const std::string& name) {
    std::ifstream file(std::string(QUORVANE_FIXTURES_DIR) + "/domain/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return Json::parse(text.str());
}

}  // namespace quorvane::domain::testing
