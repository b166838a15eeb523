/*
 * Fetches the sync status and the status report, then turns both into one block of text. Each
 * section reads its own members through the small helpers, which replace a missing or mistyped
 * value with a fallback, so one absent record does not stop the sections after it. The sync status
 * supplies the last success, the current failure and the unreadable count; the report supplies the
 * rest. The text is built in memory and written in one go.
 */
#include "cli/status_view.hpp"

#include <cstdio>
#include <ostream>
#include <sstream>

#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace quorvane::cli {
namespace {

// The fallback stands in for a missing or non-string member only; a stored empty string stays
// empty. The fallback itself is not filtered, so pass literals.
std::string text_of(const Json& object, const char* name, const char* fallback = "") {
    const Json* value = find_member(object, name);
    return value && value->is_string() ? terminal_safe_text(value->get<std::string>()) : std::string(fallback);
}

// Zero also means "missing or not an integer", so a printed 0 does not prove that the record held
// one.
long long number_of(const Json& object, const char* name) {
    const Json* value = find_member(object, name);
    return value && value->is_number_integer() ? value->get<long long>() : 0;
}

std::string counted(long long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Steps are powers of 1024: 1536 gives "1.5 KiB" and 5242880 gives "5.0 MiB". MiB is the largest
// unit, so 2 GiB prints as "2048.0 MiB"; even the largest long long fits the buffer.
std::string size_text(long long bytes) {
    if (bytes < 1024) return counted(bytes, "byte", "bytes");
    char buffer[32];
    if (bytes < 1024 * 1024)
        std::snprintf(buffer, sizeof buffer, "%.1f KiB", static_cast<double>(bytes) / 1024);
    else
        std::snprintf(buffer, sizeof buffer, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
    return buffer;
}

// The count of pull requests the latest run could not read, under whatever
// name the sync status gives it ("unreadable…"), when it gives one.
std::optional<long long> unreadable_count(const Json& sync_status) {
    if (!sync_status.is_object()) return std::nullopt;
    // `rfind` with position 0 is a prefix test. The first matching member with an integer value
    // wins, and matches of other types are passed over.
    for (const auto& [name, value] : sync_status.items())
        if (name.rfind("unreadable", 0) == 0 && value.is_number_integer()) return value.get<long long>();
    return std::nullopt;
}

void render_last_run(std::ostringstream& out, const Json& sync_status, const Json& report) {
    const Json* run = find_member(report, "lastRun");
    if (!run || !run->is_object()) {
        out << "Last sync: never\n";
        return;
    }
    const std::string status = text_of(*run, "status");
    out << "Last sync: " << status;
    // The presence of finishedAt picks the wording: a run without it is shown by its start time
    // instead.
    if (run->contains("finishedAt"))
        out << " at " << text_of(*run, "finishedAt");
    else
        out << ", started at " << text_of(*run, "startedAt");
    out << '\n';
    out << "  pull requests: " << number_of(*run, "scannedPullRequests") << " scanned, "
        << number_of(*run, "ingestedPullRequests") << " ingested, " << number_of(*run, "ignoredPullRequests")
        << " unchanged; " << counted(number_of(*run, "ingestedReviews"), "review", "reviews") << " ingested\n";
    // Tests whether a count was given, not its value, so a reported 0 is still printed.
    if (auto unreadable = unreadable_count(sync_status)) out << "  unreadable pull requests: " << *unreadable << '\n';
    if (run->contains("error")) out << "  error: " << text_of(*run, "error") << '\n';
}

void render_quota(std::ostringstream& out, const char* label, const Json* reading, TimePoint now) {
    out << "GitHub " << label << " quota: ";
    // A null `reading` ends in the "unknown" branch. Past that return `reading` cannot be null,
    // since `remaining` was found in it.
    const Json* remaining = reading ? find_member(*reading, "remaining") : nullptr;
    if (!remaining || !remaining->is_number_integer()) {
        out << "unknown\n";
        return;
    }
    out << remaining->get<long long>() << " left";
    const Json* reset = find_member(*reading, "reset");
    if (reset && reset->is_number_integer()) {
        // The reset is in epoch seconds and the conversion takes milliseconds: 1700000000 becomes
        // 1700000000000.
        const TimePoint reset_at = from_epoch_milliseconds(reset->get<long long>() * 1000);
        out << ", resets at " << format_iso_time(reset_at);
        // The count before this is the one last seen, so once the reset time has come the line
        // says that it no longer holds. A reset exactly at `now` counts as passed.
        if (reset_at <= now) out << " (passed: full again)";
    }
    out << " (seen at " << text_of(*reading, "seenAt", "an unknown time") << ")\n";
}

}  // namespace

std::string render_status(const Json& sync_status, const Json& report, TimePoint now) {
    std::ostringstream out;
    render_last_run(out, sync_status, report);
    out << "Last successful sync: " << text_of(sync_status, "lastSyncedAt", "never") << '\n';
    // Failures that left no run behind (a missing token, an address GitHub
    // never answered) are known only here.
    if (const Json* failure = find_member(sync_status, "lastFailure"); failure && failure->is_object())
        out << "Sync failing since " << text_of(*failure, "failingSince") << ": " << text_of(*failure, "error") << '\n';

    // Entries that are not strings are skipped. The separator goes in front of each name after the
    // first, giving "a/b, c/d"; if nothing was added, "none" is printed.
    std::string repositories;
    if (const Json* list = find_member(report, "repositories"); list && list->is_array())
        for (const Json& repository : *list)
            if (repository.is_string())
                repositories += (repositories.empty() ? "" : ", ") + terminal_safe_text(repository.get<std::string>());
    out << "Repositories: " << (repositories.empty() ? "none" : repositories) << '\n';

    const Json* filter = find_member(report, "boardFilter");
    if (filter && filter->is_object())
        out << "Board filter: \"" << text_of(*filter, "githubSearchQuery") << "\" ("
            << counted(number_of(*filter, "matchedPullRequests"), "pull request", "pull requests") << " matched at "
            << text_of(*filter, "matchedAt") << ")\n";
    else
        out << "Board filter: none synced\n";

    // Unlike the sections above, this one has no placeholder: without a database record the line
    // is left out.
    const Json* database = find_member(report, "database");
    if (database && database->is_object())
        out << "Database: " << text_of(*database, "path") << " (" << size_text(number_of(*database, "sizeBytes"))
            << ")\n";

    const Json* limits = find_member(report, "githubRateLimits");
    auto reading = [&](const char* resource) { return limits ? find_member(*limits, resource) : nullptr; };
    render_quota(out, "REST", reading("rest"), now);
    render_quota(out, "GraphQL", reading("graphql"), now);
    return out.str();
}

// Both calls finish before anything is written, so if either throws, `out` has received no partial
// status.
int run_status_command(const service::OperationTable& table, std::ostream& out, TimePoint now) {
    const Json sync_status = table.call("getDesktopSyncStatus", Json::object());
    const Json report = table.call("getDesktopStatusReport", Json::object());
    out << render_status(sync_status, report, now);
    return 0;
}

}  // namespace quorvane::cli
