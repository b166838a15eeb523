#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/background/ai_pass.hpp"
#include "core/background/alarm.hpp"
#include "core/background/desktop_preferences.hpp"
#include "core/background/notifications.hpp"
#include "core/background/pass_control.hpp"
#include "core/background/review_pass.hpp"
#include "core/background/schedule.hpp"
#include "core/background/tray_feed.hpp"
#include "core/domain/tray_queue.hpp"
#include "core/sync/sync_engine.hpp"
#include "core/util/clock.hpp"

namespace quorvane::background {

// The board of the stored filter as the cycle needs it.
struct BoardRead {
    std::vector<domain::TrayQueueEntry> tray_queue;
    std::vector<ReviewItem> open_items;  // board order
    // The open items that are the user's move, snoozed ones left out (they
    // are off the board), as the "Your move" tab lists them: newest update
    // first.
    std::vector<MoveItem> your_moves;
    // The filter and the GitHub settings the board was read under (see
    // NotificationBaseline).
    std::string scope;
};

// What one cycle does, step by step. The service implements it over its
// context; tests with fakes. Called from the cycle's threads; `sync` may
// run on two threads at once (a forced sync during the passes), the
// passes never do.
class CycleSteps {
public:
    virtual ~CycleSteps() = default;
    virtual DesktopPreferences preferences() = 0;
    // Syncs the board filter (empty: every followed repository). Throws Error.
    virtual sync::SyncResult sync(const std::string& query, bool force, const sync::ProgressListener& progress) = 0;
    // The sync history for the tray's first line (`syncing` is the cycle's).
    virtual SyncRuns sync_runs() = 0;
    // Throws Error when the store fails.
    virtual BoardRead read_board(const std::string& query) = 0;
    // `user_asked`: the cycle follows the user's Sync now.
    virtual AiPassReport ai_pass(const std::string& query, PassControl& control, bool user_asked) = 0;
    virtual ReviewPassReport review_pass(const std::vector<ReviewItem>& items, const std::string& query,
                                         PassControl& control) = 0;
    // The baseline of the notifications in the store. Each throws Error.
    virtual std::optional<NotificationBaseline> notification_baseline() = 0;
    virtual void keep_notification_baseline(const NotificationBaseline& baseline) = 0;
    virtual void forget_notification_baseline() = 0;
};

// Who hears what the cycle did: the host feeds its tray and its page. Called
// on the cycle's threads (never two calls at once for the same cycle step,
// but from several threads over time): an implementation posts to its own
// thread and returns.
class CycleListener {
public:
    virtual ~CycleListener() = default;
    // The tray's first line or its queue changed.
    virtual void tray_changed(const TrayFeed& feed) = 0;
    // One of the events of pass_control.hpp, for the page to read again.
    virtual void page_event(std::string_view event) = 0;
    // The stored preferences, as the cycle starts and whenever they are
    // saved (the close handling follows run_in_background).
    virtual void preferences_changed(const DesktopPreferences& preferences) = 0;
    // Pull requests became the user's move since the previous cycle: one
    // notification for the desktop, replacing the one shown before.
    virtual void notify(const Notification& notification) = 0;
};

// What getDesktopSyncStatus adds about the cycle: whether a sync runs (the
// cycle's or any other), how far it came, and the passes' progress.
struct CycleStatus {
    bool syncing = false;
    std::optional<sync::SyncProgress> progress;
    std::optional<AiProgress> ai_progress;
    std::optional<std::string> review_pull_request_id;
};

// What one cycle did, for the CLI.
struct CycleReport {
    std::optional<sync::SyncResult> sync;  // absent when the sync failed
    std::optional<std::string> sync_error;
    TrayFeed tray;
    // Absent when the passes did not run: they follow only a sync that
    // answered "synced" or "already-fresh".
    std::optional<AiPassReport> ai;
    std::optional<ReviewPassReport> review;
    // The open board items the review pass walked.
    std::vector<ReviewItem> open_items;
};

// Why a cycle is asked for, apart from a forced sync (sync_now).
enum class Trigger {
    Start,
    Timer,
    WindowShown,
    WindowFocused,
    // What the passes read changed: a sync outside the cycle wrote data, a
    // preview switch or the AI settings changed.
    InputsChanged,
};

enum class CyclePhase { Idle, Syncing, Passes };

struct TriggerEffect {
    bool run_cycle = false;    // now, or right after the running one
    bool stop_passes = false;  // the passes end before their next item

    bool operator==(const TriggerEffect&) const = default;
};

// The joining rule: a routine trigger while a cycle runs joins it (its sync
// is recent); a change of the passes' inputs during the sync is read by the
// passes that follow, during the passes it ends them before their next item
// and one more cycle follows. Pure.
TriggerEffect trigger_effect(CyclePhase phase, Trigger trigger);

// The one background cycle: sync the stored board filter (joining a sync
// under way; a forced request during an unforced sync makes one forced sync
// follow it), then feed the tray its status line and queue from the board,
// then with AI active the AI pass, then with the automatic code review on
// its pass, then with the switch on the notification of the pull requests
// that became the user's move (see select_new_moves); the page hears of each
// change at once through events. Only a started cycle with a listener
// notifies or keeps the baseline: the CLI's cycle never does.
//
// Started by the host (a thread of its own that sleeps on the alarm until a
// trigger or the timer: at start, every interval plus a random spread, when
// the window is shown or focused) or run once on the caller's thread by the
// CLI. A forced sync (Sync now) runs on a thread of its own at once, even
// while the passes run (they end before their next item and a cycle on the
// new data follows); so does a timer that came due. Everything time-related
// goes through the clock and the alarm. Quitting ends the waits and, through
// the core's quit rule, the work under way.
//
// Thread safe.
class Cycle {
public:
    using SyncDone = std::function<void(std::exception_ptr failure, const sync::SyncResult& result)>;

    // REQUIRES: steps, clock and alarm outlive the cycle.
    Cycle(CycleSteps& steps, const Clock& clock, Alarm& alarm, UnitRandom random);
    // Stops the thread and waits for every sync this cycle started.
    ~Cycle();
    Cycle(const Cycle&) = delete;
    Cycle& operator=(const Cycle&) = delete;

    // REQUIRES: before start().
    void set_schedule(const CycleSchedule& schedule);

    // Starts the thread; its first cycle runs at once. `listener` may be
    // null. REQUIRES: called once; the listener outlives the cycle.
    void start(CycleListener* listener);
    bool started() const;
    // Ends the thread after the step under way (quitting ends that too).
    void stop();

    void trigger(Trigger trigger);
    // A forced sync of the stored filter: runs at once on a thread of its
    // own, or joins/follows the sync under way; `done` hears the sync's
    // result (or failure) as soon as it ends. A cycle of the passes follows.
    // Without the thread (the CLI) the whole cycle runs on that thread.
    void sync_now(SyncDone done);

    // One whole cycle on the calling thread. REQUIRES: not started.
    CycleReport run_once(bool force);

    CycleStatus status() const;

    // Syncs that go around the cycle (a page's own sync of one filter, the
    // CLI's sync): the status and the tray follow them, and one that
    // answered asks the passes to run on its data.
    void external_sync_started();
    void external_sync_progress(const sync::SyncProgress& step);
    // `synced`: the sync wrote new data; `answered`: it did not fail and had
    // credentials.
    void external_sync_ended(bool synced, bool answered);

    // The preferences were saved: the listener hears of them; a new board
    // filter syncs at once (forced); a preview switched on runs the passes.
    // Nothing runs without the thread.
    void preferences_saved(const DesktopPreferences& before, const DesktopPreferences& after);

private:
    class Control;
    enum class Origin { Cycle, Other };

    void loop();
    CycleReport run_cycle(bool force, bool user_asked, SyncDone extra_done);
    // Runs the sync of the stored filter, or joins the one under way.
    // Returns whether this thread ran it.
    bool sync_step(bool force, SyncDone done, Origin origin);
    // Adds `done` to the sync under way (or to the forced one that will
    // follow it) and says so; false when no sync runs.
    bool join_running_sync_locked(bool force, SyncDone& done);
    void sync_began();
    void sync_progressed(const sync::SyncProgress& step);
    void sync_ended(bool synced, Origin origin);
    void inputs_changed_locked(bool user_asked);
    void apply_trigger_locked(Trigger trigger);
    // After the passes, so the board has the turn verdicts they wrote. Runs
    // on the cycle's thread only.
    void notification_step();
    // The board of the stored filter, when a listener wants the tray fed.
    std::optional<BoardRead> read_board_safely();
    // The tray's line from the sync history and its queue from `board` (the
    // last queue without one); told to the listener when it changed.
    TrayFeed publish_tray(const std::optional<BoardRead>& board);
    void emit(std::string_view event);
    void start_helper(std::function<void()> task);
    bool stop_requested() const;

    CycleSteps& steps_;
    const Clock& clock_;
    Alarm& alarm_;
    UnitRandom random_;
    CycleSchedule schedule_;

    mutable std::mutex mutex_;
    CycleListener* listener_ = nullptr;
    bool started_ = false;
    bool stopping_ = false;
    std::thread thread_;
    TimePoint next_due_{};
    CyclePhase phase_ = CyclePhase::Idle;
    bool cycle_pending_ = false;
    bool pending_user_asked_ = false;
    bool user_asked_this_cycle_ = false;
    bool stop_passes_ = false;

    // The sync step: one run at a time, joined by the requests meanwhile.
    bool sync_running_ = false;
    bool sync_running_forced_ = false;
    bool follow_forced_ = false;
    std::vector<SyncDone> current_waiters_;
    std::vector<SyncDone> follow_waiters_;

    int syncs_in_flight_ = 0;
    std::optional<sync::SyncProgress> progress_;
    TimePoint last_progress_event_{};
    std::optional<AiProgress> ai_progress_;
    std::optional<std::string> review_progress_;
    std::optional<TrayFeed> published_tray_;
    std::vector<domain::TrayQueueEntry> last_queue_;
    std::mutex tray_mutex_;  // held while one feed is worked out and told

    // Whether a baseline may be in the store; the cycle's thread only. With
    // the switch off it is forgotten once, so switching it on again starts
    // afresh instead of telling of everything that happened meanwhile.
    bool baseline_may_be_stored_ = true;

    std::mutex helpers_mutex_;
    std::condition_variable helpers_done_;
    int helpers_running_ = 0;
};

}  // namespace quorvane::background
