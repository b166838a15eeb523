/*
 * Walks the pull requests on the board and starts a review for those without a current one,
 * reporting progress through PassControl. A failed review is remembered in a settings record under
 * the pull request's id, together with the `updatedAt` it failed at. Later walks pass over that
 * pull request until it changes or the user's own run replaces the failure. Writes to this record
 * go through change_failures.
 */
#include "core/background/review_pass.hpp"

#include <set>

#include "core/store/settings.hpp"
#include "core/util/time.hpp"

namespace quorvane::background {

namespace {

using Change = std::function<void(Json& failures)>;

// The change edits a copy that is compared with the original, and an unchanged record is not
// written back. A stored value that is not an object counts as empty.
void change_failures(const ReviewPassDependencies& deps, const Change& change) {
    store::update_setting_record(
        deps.database(), store::kAutomaticReviewFailuresKey,
        [&](const std::optional<Json>& stored) -> std::optional<Json> {
            Json failures = stored && stored->is_object() ? *stored : Json::object();
            const Json before = failures;
            change(failures);
            if (failures == before) return std::nullopt;
            return failures;
        },
        *deps.clock);
}

// Only an `isStale` that is exactly false counts. A run without the member does not hold back a
// new review.
bool has_current_review(const Json& runs) {
    if (!runs.is_array()) return false;
    for (const Json& run : runs) {
        const Json* stale = run.is_object() ? find_member(run, "isStale") : nullptr;
        if (stale && stale->is_boolean() && !stale->get<bool>()) return true;
    }
    return false;
}

// The failure no longer stands: the user's own run is under way, or wrote a
// review after it.
bool replaced_by_user(const ReviewPassDependencies& deps, const std::string& id, const std::string& failed_at) {
    if (deps.review_running(id)) return true;
    const auto written = deps.latest_review_at(id);
    const auto failed = parse_iso_time(failed_at);
    // When the failure time cannot be parsed, any written review replaces the failure. Otherwise
    // the review must be strictly later.
    return written && (!failed || *written > *failed);
}

}  // namespace

std::optional<RememberedReviewFailure> read_review_failure(store::StatementRunner& runner,
                                                           const std::string& pull_request_id) {
    Json failures = store::read_setting_record_or_defaults(runner, store::kAutomaticReviewFailuresKey);
    const Json* entry = failures.is_object() ? find_member(failures, pull_request_id) : nullptr;
    if (!entry || !entry->is_object()) return std::nullopt;
    auto updated_at = optional_string(*entry, "updatedAt");
    auto failed_at = optional_string(*entry, "failedAt");
    // An entry lacking either time counts as no failure, so the pull request is tried again.
    if (!updated_at || !failed_at) return std::nullopt;
    return RememberedReviewFailure{*updated_at, *failed_at};
}

ReviewPass::ReviewPass(ReviewPassDependencies dependencies) : dependencies_(std::move(dependencies)) {}

ReviewPassReport ReviewPass::run(const std::vector<ReviewItem>& items, const std::optional<std::string>& query,
                                 PassControl& control) {
    const ReviewPassDependencies& deps = dependencies_;
    ReviewPassReport report;
    if (!deps.enabled()) {
        report.skipped_because = "the automatic code review preview is off";
        return report;
    }
    // Returns before the pruning below, so an empty board does not wipe the remembered failures.
    if (items.empty()) {
        report.skipped_because = "no open pull request is on the board";
        return report;
    }

    // Pull requests that left the board no longer need remembering.
    std::set<std::string> on_board;
    for (const ReviewItem& item : items) on_board.insert(item.pull_request_id);
    change_failures(deps, [&](Json& failures) {
        // erase returns the next entry, and the loop must go on from there because the erased
        // iterator is no longer valid.
        for (auto entry = failures.begin(); entry != failures.end();)
            entry = on_board.contains(entry.key()) ? std::next(entry) : failures.erase(entry);
    });

    report.outcome = ReviewPassReport::Outcome::Completed;
    // Only a successful review resets this; items skipped in between leave the count as it is.
    int failures_in_a_row = 0;
    for (const ReviewItem& item : items) {
        // Asked between items, so a stop does not interrupt a review under way, and the report
        // keeps what was done so far.
        if (control.stop_requested() || !deps.enabled()) {
            report.outcome = ReviewPassReport::Outcome::Stopped;
            return report;
        }
        const std::string& id = item.pull_request_id;
        if (auto failure = read_review_failure(deps.database(), id)) {
            // A failure remembered at the same `updatedAt` makes the item wait. If the pull
            // request has changed since, or the user's run took over, the entry is erased and the
            // walk goes on to check for a current review.
            if (failure->updated_at == item.updated_at && !replaced_by_user(deps, id, failure->failed_at)) {
                report.waiting_for_change.push_back(id);
                continue;
            }
            change_failures(deps, [&](Json& failures) { failures.erase(id); });
        }
        Json runs;
        try {
            runs = deps.list_reviews(id, query);
        } catch (const std::exception&) {
            // A failed listing is neither remembered nor counted towards the limit, so the next
            // pass simply asks again.
            continue;
        }
        if (has_current_review(runs)) continue;

        control.set_review_progress(id);
        // Carried out of the handler so that success and failure both reach the clearing of the
        // progress and the event below.
        std::optional<std::string> message;
        try {
            deps.start_review(id, query);
            report.reviewed.push_back(id);
            failures_in_a_row = 0;
        } catch (const std::exception& failure) {
            message = failure.what();
        }
        if (message) {
            const std::string failed_at = format_iso_time(deps.clock->now());
            change_failures(deps, [&](Json& failures) {
                // Stores the `updated_at` this walk was given, not a fresh one, so a change made
                // during the review makes the next pass try again.
                failures[id] = Json{{"updatedAt", item.updated_at}, {"failedAt", failed_at}};
            });
            report.failed.push_back({id, *message});
            ++failures_in_a_row;
        }
        control.set_review_progress(std::nullopt);
        control.emit(kReviewFinishedEvent);
        // Tested last, so the failure is already stored and the progress cleared when the walk
        // ends. A fatal message ends it at once, other failures only after kReviewFailureLimit in
        // a row.
        if (message && (is_fatal_ai_failure(*message) || failures_in_a_row >= kReviewFailureLimit)) {
            report.outcome = ReviewPassReport::Outcome::EndedOnFailures;
            return report;
        }
    }
    return report;
}

}  // namespace quorvane::background
