/*
 * Runs one background round of AI work over the board that a stored filter selects. A run first
 * passes its skip checks, then reads the digest and its freshness, writes the dashboard if that is
 * stale, and last walks the stale briefs one by one. Progress and events go out through the pass
 * control, and the returned report tells what was written. The one state kept between runs is the
 * pause mark, set by a fatal failure and tested at the start of the next run.
 */
#include "core/background/ai_pass.hpp"

#include <algorithm>
#include <set>

#include "core/util/text.hpp"

namespace quorvane::background {

namespace {

AiPassReport skipped(std::string because) {
    AiPassReport report;
    report.skipped_because = std::move(because);
    return report;
}

std::string message_of(const std::exception& failure) {
    return failure.what();
}

}  // namespace

AiPass::AiPass(AiPassDependencies dependencies) : dependencies_(std::move(dependencies)) {}

// Takes the report built so far, so briefs already written stay listed in a failed result. Only a
// fatal message stores the current settings version, which makes later runs skip.
AiPassReport AiPass::fail(PassControl& control, AiPassReport report, const std::string& message) {
    report.outcome = AiPassReport::Outcome::Failed;
    report.error = message;
    if (is_fatal_ai_failure(message)) {
        report.paused = true;
        paused_at_ = dependencies_.ai_settings_version();
    }
    AiProgress progress;
    progress.kind = AiProgress::Kind::Error;
    progress.message = message;
    control.set_ai_progress(progress);
    return report;
}

AiPassReport AiPass::run(const std::string& query, PassControl& control, bool retry_paused) {
    const AiPassDependencies& deps = dependencies_;
    if (!deps.ai_active()) return skipped("AI is off");
    if (paused_at_) {
        // The pause ends on an explicit retry or once the settings version differs from the
        // remembered one.
        if (retry_paused || deps.ai_settings_version() != *paused_at_)
            paused_at_.reset();
        else
            return skipped("paused after an error until the AI settings change");
    }
    const std::string trimmed = trim(query);
    if (trimmed.empty()) return skipped("no board filter is stored");

    AiPassReport report;
    domain::BoardDigest digest;
    ai::AiFreshness freshness;
    try {
        digest = deps.read_digest(trimmed);
        if (digest.items.empty()) return skipped("the board is empty");
        // The skips above return before this, so an error shown by an earlier run stays visible
        // through them.
        control.set_ai_progress(std::nullopt);
        freshness = deps.freshness(digest);
    } catch (const std::exception& failure) {
        return fail(control, std::move(report), message_of(failure));
    }

    if (freshness.dashboard_stale) {
        AiProgress progress;
        progress.kind = AiProgress::Kind::Dashboard;
        control.set_ai_progress(progress);
        try {
            deps.generate_dashboard(digest);
        } catch (const std::exception& failure) {
            return fail(control, std::move(report), message_of(failure));
        }
        report.dashboard_written = true;
        control.emit(kAiUpdatedEvent);
        // The dashboard's turn verdicts reach the board's items.
        control.emit(kBoardChangedEvent);
    }

    report.outcome = AiPassReport::Outcome::Completed;
    if (deps.briefs_enabled()) {
        const std::set<std::string> stale(freshness.stale_pr_brief_ids.begin(), freshness.stale_pr_brief_ids.end());
        std::vector<std::string> walk;
        // Walks in digest order, whatever order the stale ids came in.
        for (const auto& item : digest.items)
            if (stale.contains(item.id)) walk.push_back(item.id);
        int failures = 0;
        for (std::size_t position = 0; position < walk.size(); ++position) {
            if (control.stop_requested() || !deps.briefs_enabled() || !deps.ai_active()) {
                report.outcome = AiPassReport::Outcome::Stopped;
                break;
            }
            const std::string& id = walk[position];
            try {
                // Reads digest and freshness again for each brief, since earlier steps take time
                // and this one may no longer be stale.
                const ai::AiFreshness again = deps.freshness(deps.read_digest(trimmed));
                const auto& ids = again.stale_pr_brief_ids;
                if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
                AiProgress progress;
                progress.kind = AiProgress::Kind::Brief;
                // Counts places in the walk, skipped ones included: if the second of five is no
                // longer stale, progress goes from 1 to 3 of 5.
                progress.index = static_cast<int>(position) + 1;
                progress.total = static_cast<int>(walk.size());
                control.set_ai_progress(progress);
                deps.generate_brief(id, trimmed);
                report.briefs_written.push_back(id);
                control.emit(kAiUpdatedEvent);
                // Only failures without a success between them add up to the limit.
                failures = 0;
            } catch (const std::exception& failure) {
                ++failures;
                const std::string message = message_of(failure);
                if (is_fatal_ai_failure(message) || failures >= kBriefFailureLimit)
                    return fail(control, std::move(report), message);
            }
        }
    }
    // Reached after a stop too, but not after a failure, whose error progress stays.
    control.set_ai_progress(std::nullopt);
    return report;
}

}  // namespace quorvane::background
