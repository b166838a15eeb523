#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/domain/tray_queue.hpp"
#include "core/util/clock.hpp"

namespace quorvane::background {

inline constexpr const char* kTraySyncingText = "Syncing with GitHub\u2026";
inline constexpr const char* kTrayNotSyncedText = "Not synced yet";
inline constexpr const char* kTraySyncFailingText = "Sync failing";

// What the tray shows: its first line and the user's most pressing moves
// (at most domain::kTrayQueueLimit), as the board read them.
struct TrayFeed {
    std::string status;
    std::vector<domain::TrayQueueEntry> queue;
};

bool operator==(const TrayFeed& left, const TrayFeed& right);

// What the sync history says of the latest runs, as getDesktopSyncStatus
// reports it (ISO times as stored).
struct SyncRuns {
    bool syncing = false;
    std::optional<std::string> last_synced_at;
    struct Failure {
        std::string failed_at;
        std::string failing_since;
    };
    std::optional<Failure> last_failure;
};

// The hour and two-digit minute of a moment on a 12-hour clock, as the
// C locale's en-US counterpart writes it: "4:12 PM", "12:05 AM".
std::string clock_time_text(int hour_of_day, int minute);
// clock_time_text of the moment in the machine's local time zone (TZ).
std::string local_clock_time(TimePoint time);

using ClockTimeFormatter = std::string (*)(TimePoint);

// The tray's first line, the first rule that holds deciding it: syncing;
// the latest run failed after the last success ("Sync failing since "
// and the local time the failures began, or just "Sync failing" when that
// time does not read); "Last synced " and the local time of the last
// success; "Not synced yet".
std::string tray_status_text(const SyncRuns& runs, ClockTimeFormatter format = local_clock_time);

}  // namespace quorvane::background
