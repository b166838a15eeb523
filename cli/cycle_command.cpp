/*
 * Runs one background cycle and reports it in words. run_cycle_command gets a report from the
 * cycle, prints the full rendering, and only then looks for the first failure, which decides both
 * the error sentence and the exit code. The rendering goes through four functions that append to
 * one stream: sync, tray, AI pass, review. Each reads the optional parts of the report to tell a
 * step that did not run from one that ran and failed.
 */
#include "cli/cycle_command.hpp"

#include <map>
#include <ostream>
#include <sstream>

#include "core/util/text.hpp"

namespace quorvane::cli {

namespace {

using background::AiPassReport;
using background::ReviewPassReport;

// Zero takes the plural: 0 gives "0 briefs", 1 gives "1 brief".
std::string plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Line breaks become spaces, so a text from outside cannot spread over several lines and break the
// report's line-by-line form.
std::string safe(std::string_view text) {
    return terminal_safe_text(text, LineBreaks::AsSpace);
}

void render_sync(std::ostringstream& out, const background::CycleReport& report) {
    if (!report.sync) {
        out << "sync: failed: " << safe(report.sync_error.value_or("")) << '\n';
        return;
    }
    out << "sync: " << sync::to_text(report.sync->status);
    // The count is shown only for a sync that was carried out. Testing for more than 0 also keeps
    // a negative number out of the cast to an unsigned type.
    if (report.sync->status == sync::SyncStatus::Synced && report.sync->unreadable_pull_requests > 0)
        out << " ("
            << plural(static_cast<std::size_t>(report.sync->unreadable_pull_requests), "pull request", "pull requests")
            << " could not be read)";
    out << '\n';
}

void render_tray(std::ostringstream& out, const background::TrayFeed& tray) {
    out << "tray: " << safe(tray.status) << '\n';
    for (const auto& entry : tray.queue) {
        out << "  your move: " << safe(entry.repository) << " #" << entry.number;
        // A title of blanks only is treated as missing, so the line does not end in a bare colon.
        const std::string title = trim(entry.title);
        if (!title.empty()) out << ": " << safe(title);
        out << '\n';
    }
}

// Why the passes did not run: they follow only a sync that answered.
std::string passes_not_run(const background::CycleReport& report) {
    // This test must come first, because the next line dereferences the sync answer.
    if (!report.sync) return "not run: the sync failed";
    if (report.sync->status == sync::SyncStatus::NoCredentials) return "not run: no GitHub repositories are set up";
    return "not run";
}

void render_ai(std::ostringstream& out, const background::CycleReport& report) {
    const std::optional<AiPassReport>& ai = report.ai;
    out << "AI pass: ";
    if (!ai) {
        out << passes_not_run(report) << '\n';
        return;
    }
    // Skipped and Failed finish their line here. Completed and Stopped share the code below, since
    // a pass that was stopped may already have written something.
    switch (ai->outcome) {
        case AiPassReport::Outcome::Skipped:
            out << "skipped: " << ai->skipped_because << '\n';
            return;
        case AiPassReport::Outcome::Failed:
            out << "failed: " << safe(ai->error.value_or(""));
            if (ai->paused) out << " (paused until the AI settings change)";
            out << '\n';
            return;
        case AiPassReport::Outcome::Completed:
        case AiPassReport::Outcome::Stopped:
            break;
    }
    // For example, a written dashboard and two briefs give "dashboard written, 2 briefs written";
    // an empty list gives "nothing to update".
    std::vector<std::string> done;
    if (ai->dashboard_written) done.push_back("dashboard written");
    if (!ai->briefs_written.empty()) done.push_back(plural(ai->briefs_written.size(), "brief", "briefs") + " written");
    out << (done.empty() ? std::string("nothing to update") : join(done, ", "));
    if (ai->outcome == AiPassReport::Outcome::Stopped) out << " (stopped early)";
    out << '\n';
}

void render_review(std::ostringstream& out, const background::CycleReport& report) {
    const std::optional<ReviewPassReport>& review = report.review;
    const std::vector<background::ReviewItem>& items = report.open_items;
    // The review report names pull requests by id alone; the labels come from the cycle's open
    // items.
    std::map<std::string, std::string> labels;
    for (const auto& item : items) labels[item.pull_request_id] = item.label;
    // Gives "label (id)", or just "(id)" when the pull request is not among the open items or its
    // label is empty.
    auto name = [&](const std::string& id) {
        auto label = labels.find(id);
        return (label == labels.end() || label->second.empty() ? "" : safe(label->second) + " ") + "(" + safe(id) + ")";
    };
    if (!review) {
        out << "automatic review: " << passes_not_run(report) << '\n';
        return;
    }
    if (review->outcome == ReviewPassReport::Outcome::Skipped) {
        out << "automatic review: skipped: " << review->skipped_because << '\n';
        return;
    }
    for (const auto& id : review->reviewed) out << "automatic review: reviewed " << name(id) << '\n';
    for (const auto& failure : review->failed)
        out << "automatic review: failed " << name(failure.pull_request_id) << ": " << safe(failure.message) << '\n';
    for (const auto& id : review->waiting_for_change)
        out << "automatic review: waiting for a change after a failure: " << name(id) << '\n';
    // These closing lines exclude each other. "Nothing to review" needs a pass that ran to its end
    // with no review done or failed, and it can still follow lines about pull requests waiting for
    // a change.
    if (review->outcome == ReviewPassReport::Outcome::EndedOnFailures)
        out << "automatic review: ended early after failures\n";
    else if (review->outcome == ReviewPassReport::Outcome::Stopped)
        out << "automatic review: stopped early\n";
    else if (review->reviewed.empty() && review->failed.empty())
        out << "automatic review: nothing to review\n";
}

}  // namespace

std::string render_cycle_report(const background::CycleReport& report) {
    std::ostringstream out;
    render_sync(out, report);
    render_tray(out, report.tray);
    render_ai(out, report);
    render_review(out, report);
    return out.str();
}

// Checked in the order the steps run, so the earliest failure is the one named. Skipped steps do
// not count as failures here.
std::optional<std::string> first_cycle_failure(const background::CycleReport& report) {
    if (report.sync_error) return report.sync_error;
    if (report.ai && report.ai->error) return report.ai->error;
    if (report.review && !report.review->failed.empty()) return report.review->failed.front().message;
    return std::nullopt;
}

int run_cycle_command(background::Cycle& cycle, const CycleCommand& command, std::ostream& out, std::ostream& errors) {
    const background::CycleReport report = cycle.run_once(command.force);
    // Flushed before the error sentence is written, so the report comes first when both streams
    // end up in the same place.
    out << render_cycle_report(report) << std::flush;
    if (auto failure = first_cycle_failure(report)) {
        errors << safe(*failure) << '\n';
        return 1;
    }
    return 0;
}

}  // namespace quorvane::cli
