/*
 * Turns the latest sync runs into the tray's first line and compares whole feeds by value. The
 * status text tries its cases in order of priority, parsing the stored ISO times and handing the
 * one it shows to a formatter. The default formatter converts to local time and then to 12-hour
 * text.
 */
#include "core/background/tray_feed.hpp"

#include <ctime>

#include "core/util/time.hpp"

namespace quorvane::background {

namespace {

bool same_entry(const domain::TrayQueueEntry& left, const domain::TrayQueueEntry& right) {
    return left.repository == right.repository && left.number == right.number && left.title == right.title &&
           left.url == right.url;
}

}  // namespace

bool operator==(const TrayFeed& left, const TrayFeed& right) {
    // Checking the sizes first lets the loop index both queues with one counter.
    if (left.status != right.status || left.queue.size() != right.queue.size()) return false;
    for (std::size_t index = 0; index < left.queue.size(); ++index)
        if (!same_entry(left.queue[index], right.queue[index])) return false;
    return true;
}

std::string clock_time_text(int hour_of_day, int minute) {
    // Hours 0 and 12 both leave remainder 0 and must read as 12: 0:05 gives "12:05 AM", 16:12
    // gives "4:12 PM".
    const int hour = hour_of_day % 12 == 0 ? 12 : hour_of_day % 12;
    std::string text = std::to_string(hour) + ":";
    if (minute < 10) text += "0";
    text += std::to_string(minute);
    text += hour_of_day < 12 ? " AM" : " PM";
    return text;
}

std::string local_clock_time(TimePoint time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return clock_time_text(0, 0);
    return clock_time_text(local.tm_hour, local.tm_min);
}

std::string tray_status_text(const SyncRuns& runs, ClockTimeFormatter format) {
    if (runs.syncing) return kTraySyncingText;
    const std::optional<TimePoint> synced_at =
        runs.last_synced_at ? parse_iso_time(*runs.last_synced_at) : std::nullopt;
    if (runs.last_failure) {
        // A failure older than the last success was settled by it.
        const std::optional<TimePoint> failed_at = parse_iso_time(runs.last_failure->failed_at);
        // Settling needs both times to parse and the failure to be strictly earlier; a tie or an
        // unreadable time keeps the failure on show.
        const bool settled = synced_at && failed_at && *failed_at < *synced_at;
        if (!settled) {
            const std::optional<TimePoint> since = parse_iso_time(runs.last_failure->failing_since);
            return since ? std::string(kTraySyncFailingText) + " since " + format(*since) : kTraySyncFailingText;
        }
    }
    if (!synced_at) return kTrayNotSyncedText;
    return "Last synced " + format(*synced_at);
}

}  // namespace quorvane::background
