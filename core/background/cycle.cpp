/*
 * Keeps the stored board filter synced and runs the work that depends on a sync: tray feed, AI
 * pass, review pass, notification. The loop thread sleeps on the alarm and calls run_cycle, which
 * waits for the answer of sync_step before it goes on; forced and external syncs run beside it and
 * ask for another cycle through cycle_pending_ and the alarm. mutex_ guards the shared state and
 * is let go before steps, listener or waiters are called, since those may be slow or call back in.
 * Functions ending in _locked expect the caller to hold it. Where both are needed, tray_mutex_ is
 * taken before mutex_.
 */
#include "core/background/cycle.hpp"

#include <spdlog/spdlog.h>

#include "core/util/quit.hpp"

namespace quorvane::background {

namespace {

// Progress within one phase is told to the page at most this often; a new
// phase at once.
constexpr Milliseconds kProgressEventGap{250};

// An exception_ptr can be read only by throwing it again. Anything not derived from std::exception
// carries no text, so it gets a fixed sentence.
std::string sentence_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "The sync failed.";
    }
}

// What one cycle's sync step answers, for the thread that waits on it.
struct SyncOutcome {
    std::mutex mutex;
    std::condition_variable ended;
    // The condition of the wait. The sync may have answered before the wait begins, and then the
    // notification alone would be missed.
    bool done = false;
    // Null when the sync returned; `result` means something only then.
    std::exception_ptr failure;
    sync::SyncResult result;
};

}  // namespace

// While idle, any trigger starts a cycle and there are no passes to stop. Otherwise only
// InputsChanged during the passes has an effect: WindowFocused in Passes gives {false, false},
// InputsChanged there gives {true, true}.
TriggerEffect trigger_effect(CyclePhase phase, Trigger trigger) {
    if (phase == CyclePhase::Idle) return {true, false};
    if (trigger != Trigger::InputsChanged || phase == CyclePhase::Syncing) return {};
    return {true, true};
}

// What the passes see of the cycle. It lives on the stack of run_cycle, so a pass must not keep it
// after returning.
class Cycle::Control final : public PassControl {
public:
    explicit Control(Cycle& cycle) : cycle_(cycle) {}

    bool stop_requested() override { return cycle_.stop_requested(); }

    void set_ai_progress(const std::optional<AiProgress>& progress) override {
        {
            std::lock_guard lock(cycle_.mutex_);
            // Equal progress tells the page nothing new, so no event goes out.
            if (cycle_.ai_progress_ == progress) return;
            cycle_.ai_progress_ = progress;
        }
        // Outside the block above because emit locks mutex_ itself, and a std::mutex locked twice
        // by one thread deadlocks.
        cycle_.emit(kSyncStatusChangedEvent);
    }

    void set_review_progress(const std::optional<std::string>& pull_request_id) override {
        {
            std::lock_guard lock(cycle_.mutex_);
            if (cycle_.review_progress_ == pull_request_id) return;
            cycle_.review_progress_ = pull_request_id;
        }
        cycle_.emit(kSyncStatusChangedEvent);
    }

    void emit(std::string_view event) override { cycle_.emit(event); }

private:
    Cycle& cycle_;
};

Cycle::Cycle(CycleSteps& steps, const Clock& clock, Alarm& alarm, UnitRandom random)
    : steps_(steps), clock_(clock), alarm_(alarm), random_(std::move(random)) {}

Cycle::~Cycle() {
    // The loop thread is joined first. The helper threads are detached and use this object's
    // members, so the count below is what keeps the object alive until the last one has ended.
    stop();
    std::unique_lock lock(helpers_mutex_);
    helpers_done_.wait(lock, [this] { return helpers_running_ == 0; });
}

// Only stored here: start() works out the first due time from it, and the loop each later one.
void Cycle::set_schedule(const CycleSchedule& schedule) {
    std::lock_guard lock(mutex_);
    schedule_ = schedule;
}

void Cycle::start(CycleListener* listener) {
    {
        std::lock_guard lock(mutex_);
        listener_ = listener;
        started_ = true;
        // Makes the first cycle run at once; next_due_ is when the timer asks for the next one.
        cycle_pending_ = true;
        next_due_ = next_due(clock_.now(), schedule_, random_);
    }
    thread_ = std::thread([this] { loop(); });
}

bool Cycle::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

// The flag is set before the wake, so the woken loop sees it. A wake that comes just before the
// loop goes to sleep is kept by the alarm. The joinable check allows a second call, as from the
// destructor, and a cycle that was not started. Must not be called on the loop thread, which
// cannot join itself.
void Cycle::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    alarm_.wake();
    if (thread_.joinable()) thread_.join();
}

void Cycle::loop() {
    // The stored preferences apply from the start (the close handling), and
    // the tray shows the stored board before the first sync answers.
    CycleListener* listener = nullptr;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
    }
    if (listener) {
        try {
            listener->preferences_changed(steps_.preferences());
        } catch (const std::exception& failure) {
            spdlog::warn("The background cycle could not apply the stored preferences: {}", failure.what());
        }
    }
    publish_tray(read_board_safely());
    for (;;) {
        bool user_asked = false;
        {
            std::unique_lock lock(mutex_);
            if (stopping_ || quit_requested()) return;
            const TimePoint now = clock_.now();
            const bool due = now >= next_due_;
            if (!cycle_pending_ && !due) {
                const TimePoint wake_at = next_due_;
                // Unlocked while asleep so triggers can set their flags. The wait may end early,
                // so everything is checked again from the top.
                lock.unlock();
                alarm_.wait_until(wake_at);
                continue;
            }
            // Counted from now, not from the missed due time, so a machine that slept through
            // several intervals gets one cycle, not one for each. A triggered cycle that is not
            // due leaves the timer as it was.
            if (due) next_due_ = next_due(now, schedule_, random_);
            user_asked = pending_user_asked_;
            // Cleared before the cycle runs, so a request that arrives during it stays set for the
            // next turn.
            cycle_pending_ = false;
            pending_user_asked_ = false;
            // Set under the same lock that took the request: a trigger arriving before run_cycle
            // begins then joins this cycle instead of queueing another.
            phase_ = CyclePhase::Syncing;
        }
        try {
            run_cycle(false, user_asked, {});
        } catch (const std::exception& failure) {
            spdlog::error("The background cycle failed: {}", failure.what());
        }
    }
}

CycleReport Cycle::run_cycle(bool force, bool user_asked, SyncDone extra_done) {
    {
        std::lock_guard lock(mutex_);
        phase_ = CyclePhase::Syncing;
        // A stop meant for the passes of an earlier cycle must not end the ones of this cycle.
        stop_passes_ = false;
        user_asked_this_cycle_ = user_asked || force;
    }
    // Puts the phase back on each way out, the early return and exceptions included. A phase left
    // at Syncing would make later triggers join a cycle that is over.
    struct IdleAtEnd {
        Cycle& cycle;
        ~IdleAtEnd() {
            std::lock_guard lock(cycle.mutex_);
            cycle.phase_ = CyclePhase::Idle;
        }
    } idle_at_end{*this};

    CycleReport report;
    // Shared with the callback, which may run on another thread when this cycle joins a sync
    // already under way.
    auto outcome = std::make_shared<SyncOutcome>();
    sync_step(
        force,
        [outcome, extra_done](std::exception_ptr failure, const sync::SyncResult& result) {
            {
                std::lock_guard lock(outcome->mutex);
                outcome->failure = failure;
                outcome->result = result;
                outcome->done = true;
                outcome->ended.notify_all();
            }
            // Called after the lock is released, on the thread that ran the sync.
            if (extra_done) extra_done(failure, result);
        },
        Origin::Cycle);
    {
        std::unique_lock lock(outcome->mutex);
        // When sync_step ran the sync here, the answer is already in. When it joined another run,
        // it returned at once and this waits for that run.
        outcome->ended.wait(lock, [&] { return outcome->done; });
    }
    if (outcome->failure)
        report.sync_error = sentence_of(outcome->failure);
    else
        report.sync = outcome->result;

    // Read after the sync: a filter saved during it was synced by it.
    DesktopPreferences preferences;
    try {
        preferences = steps_.preferences();
    } catch (const std::exception& failure) {
        spdlog::warn("The background cycle could not read the preferences: {}", failure.what());
    }
    // Stays empty when the read fails: the tray then keeps its last queue and the review pass gets
    // no items.
    std::optional<BoardRead> board;
    try {
        board = steps_.read_board(preferences.board_filter_query);
    } catch (const std::exception& failure) {
        spdlog::warn("The background cycle could not read the board: {}", failure.what());
    }
    report.tray = publish_tray(board);
    if (board) report.open_items = board->open_items;

    // The passes follow a sync that answered, as they did every sync the
    // page saw succeed.
    if (!report.sync || report.sync->status == sync::SyncStatus::NoCredentials) return report;
    {
        std::lock_guard lock(mutex_);
        phase_ = CyclePhase::Passes;
        // Read again because a Sync now that came during the sync has set it since. With the phase
        // changed under the same lock, later input changes stop the passes instead.
        user_asked = user_asked_this_cycle_;
    }
    Control control(*this);
    try {
        report.ai = steps_.ai_pass(preferences.board_filter_query, control, user_asked);
    } catch (const std::exception& failure) {
        spdlog::warn("The background AI pass failed: {}", failure.what());
    }
    // Caught apart from the AI pass, so a failure there does not cost the review pass its turn.
    try {
        report.review = steps_.review_pass(board ? board->open_items : std::vector<ReviewItem>{},
                                           preferences.board_filter_query, control);
    } catch (const std::exception& failure) {
        spdlog::warn("The automatic code review pass failed: {}", failure.what());
    }
    notification_step();
    return report;
}

void Cycle::notification_step() {
    CycleListener* listener = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!started_ || !listener_) return;
        listener = listener_;
    }
    try {
        const DesktopPreferences preferences = steps_.preferences();
        if (!preferences.notify_when_my_move) {
            // True at first, because an earlier run of the program may have left a baseline in the
            // store. If forgetting throws, the flag stays set and the next cycle tries again.
            if (baseline_may_be_stored_) steps_.forget_notification_baseline();
            baseline_may_be_stored_ = false;
            return;
        }
        const BoardRead board = steps_.read_board(preferences.board_filter_query);
        MoveSelection selection = select_new_moves(steps_.notification_baseline(), board.scope, board.your_moves);
        // Stored before the user is told. If storing fails, nothing is told and the next cycle
        // compares with the old baseline; if telling fails, the same moves are not told again.
        steps_.keep_notification_baseline(selection.baseline);
        baseline_may_be_stored_ = true;
        if (auto notification = compose_notification(selection.newly_yours)) listener->notify(*notification);
    } catch (const std::exception& failure) {
        spdlog::warn("The background cycle could not work out its notification: {}", failure.what());
    }
}

// One thread runs the sync and answers everyone who joined. A caller that joined gets false back
// at once, and its `done` is called later on the running thread.
bool Cycle::sync_step(bool force, SyncDone done, Origin origin) {
    {
        std::lock_guard lock(mutex_);
        if (join_running_sync_locked(force, done)) return false;
        sync_running_ = true;
        sync_running_forced_ = force;
        current_waiters_.clear();
        current_waiters_.push_back(std::move(done));
    }
    // One turn per run. If a forced request arrives during an unforced run, the first turn answers
    // those who joined that run, and a second turn with force set answers the forced request.
    for (;;) {
        std::exception_ptr failure;
        sync::SyncResult result;
        sync_began();
        try {
            // Read for every run: a follow-up forced by a new filter syncs that filter.
            const std::string query = steps_.preferences().board_filter_query;
            result = steps_.sync(query, force, [this](const sync::SyncProgress& step) { sync_progressed(step); });
        } catch (...) {
            failure = std::current_exception();
        }
        const bool answered = !failure && result.status != sync::SyncStatus::NoCredentials;
        // Status, tray and page are brought up to date before the waiters hear the result.
        sync_ended(!failure && result.status == sync::SyncStatus::Synced, origin);

        std::vector<SyncDone> waiters;
        bool again = false;
        {
            std::lock_guard lock(mutex_);
            // Waiters are taken under the same lock that ends the run or turns it into the
            // follow-up. A request therefore either joins in time to be answered or finds no sync
            // running and starts its own.
            waiters.swap(current_waiters_);
            again = follow_forced_;
            if (again) {
                follow_forced_ = false;
                // The forced requests become the waiters of the next run. As that run is marked
                // forced, further forced requests join it instead of asking for a third.
                current_waiters_.swap(follow_waiters_);
                sync_running_forced_ = true;
                force = true;
            } else {
                sync_running_ = false;
                sync_running_forced_ = false;
                // Told only once the run is over, so a cycle it starts syncs
                // afresh; a cycle of the cycle's own sync has its passes anyway.
                if (origin == Origin::Other && answered) inputs_changed_locked(true);
            }
        }
        // No lock is held, so a waiter may call back into the cycle. One that throws does not keep
        // the answer from the others.
        for (SyncDone& waiter : waiters) {
            if (!waiter) continue;
            try {
                waiter(failure, result);
            } catch (const std::exception& error) {
                spdlog::warn("A caller of the background sync failed: {}", error.what());
            }
        }
        if (!again) return true;
    }
}

// Moves from `done` only when it returns true; on false the caller still owns it and must run the
// sync itself. Forced requests that meet an unforced run share a single follow-up.
bool Cycle::join_running_sync_locked(bool force, SyncDone& done) {
    if (!sync_running_) return false;
    if (!force || sync_running_forced_) {
        current_waiters_.push_back(std::move(done));
    } else {
        follow_forced_ = true;
        follow_waiters_.push_back(std::move(done));
    }
    return true;
}

void Cycle::sync_began() {
    {
        std::lock_guard lock(mutex_);
        // A count, not a flag, because external syncs may overlap with the cycle's own.
        ++syncs_in_flight_;
        progress_.reset();
    }
    publish_tray(std::nullopt);
    emit(kSyncStatusChangedEvent);
}

void Cycle::sync_progressed(const sync::SyncProgress& step) {
    {
        std::lock_guard lock(mutex_);
        const bool new_phase = !progress_ || progress_->phase != step.phase;
        progress_ = step;
        const TimePoint now = clock_.now();
        // status() has the new step either way; only the event is held back. With the last event
        // at 0 ms, steps at 100 and 240 ms are silent and one at 250 ms is told. The first step of
        // a phase and one where done equals total go out at once.
        if (!new_phase && step.done != step.total && now - last_progress_event_ < kProgressEventGap) return;
        last_progress_event_ = now;
    }
    emit(kSyncStatusChangedEvent);
}

void Cycle::sync_ended(bool synced, Origin origin) {
    {
        std::lock_guard lock(mutex_);
        // With another sync still in flight (2 down to 1) the progress stays.
        if (--syncs_in_flight_ == 0) progress_.reset();
    }
    if (synced) emit(kBoardChangedEvent);
    // The cycle feeds the tray from the board right after its own sync.
    if (origin == Origin::Other)
        publish_tray(read_board_safely());
    else
        publish_tray(std::nullopt);
    emit(kSyncStatusChangedEvent);
}

void Cycle::inputs_changed_locked(bool user_asked) {
    // Comes before the started check because a cycle without the loop thread has passes that read
    // this too.
    if (user_asked && phase_ == CyclePhase::Syncing) user_asked_this_cycle_ = true;
    if (!started_) return;
    const TriggerEffect effect = trigger_effect(phase_, Trigger::InputsChanged);
    if (effect.run_cycle) {
        cycle_pending_ = true;
        // Joined with "or", so a routine change after a user's request does not wipe that request
        // before the loop takes it.
        pending_user_asked_ = pending_user_asked_ || user_asked;
    }
    if (effect.stop_passes) stop_passes_ = true;
    if (effect.run_cycle) alarm_.wake();
}

// These triggers carry no request of the user, so pending_user_asked_ stays as it is.
void Cycle::apply_trigger_locked(Trigger trigger) {
    if (!started_) return;
    const TriggerEffect effect = trigger_effect(phase_, trigger);
    if (effect.run_cycle) cycle_pending_ = true;
    if (effect.stop_passes) stop_passes_ = true;
    if (effect.run_cycle) alarm_.wake();
}

void Cycle::trigger(Trigger trigger) {
    if (trigger == Trigger::InputsChanged) {
        std::lock_guard lock(mutex_);
        inputs_changed_locked(false);
        return;
    }
    std::lock_guard lock(mutex_);
    apply_trigger_locked(trigger);
}

void Cycle::sync_now(SyncDone done) {
    bool whole_cycle = false;
    {
        std::lock_guard lock(mutex_);
        // The cycle under way syncs next (or joins this one): its passes retry.
        if (phase_ == CyclePhase::Syncing) user_asked_this_cycle_ = true;
        // Joining needs no thread of its own.
        if (join_running_sync_locked(true, done)) return;
        // Without the loop thread nothing would pick up a pending cycle, so the helper runs the
        // passes as well.
        whole_cycle = !started_ && phase_ == CyclePhase::Idle;
        // Claimed before the helper starts, so a second call meanwhile does not begin another
        // whole cycle.
        if (whole_cycle) phase_ = CyclePhase::Syncing;
    }
    start_helper([this, done = std::move(done), whole_cycle]() mutable {
        if (whole_cycle)
            run_cycle(true, true, std::move(done));
        else
            sync_step(true, std::move(done), Origin::Other);
    });
}

CycleReport Cycle::run_once(bool force) {
    // A forced run counts as asked for by the user, so the AI pass is told so.
    return run_cycle(force, force, {});
}

CycleStatus Cycle::status() const {
    std::lock_guard lock(mutex_);
    CycleStatus status;
    status.syncing = syncs_in_flight_ > 0;
    status.progress = progress_;
    status.ai_progress = ai_progress_;
    status.review_pull_request_id = review_progress_;
    return status;
}

// Each call needs one matching external_sync_ended, or the count stays above zero and the status
// keeps saying a sync runs.
void Cycle::external_sync_started() {
    {
        std::lock_guard lock(mutex_);
        ++syncs_in_flight_;
    }
    publish_tray(std::nullopt);
    emit(kSyncStatusChangedEvent);
}

void Cycle::external_sync_progress(const sync::SyncProgress& step) {
    sync_progressed(step);
}

void Cycle::external_sync_ended(bool synced, bool answered) {
    {
        std::lock_guard lock(mutex_);
        if (--syncs_in_flight_ == 0) progress_.reset();
    }
    if (synced) emit(kBoardChangedEvent);
    publish_tray(read_board_safely());
    emit(kSyncStatusChangedEvent);
    if (!answered) return;
    std::lock_guard lock(mutex_);
    // Not a Sync now, hence false. Passes under way end before their next item and a new cycle
    // reads the fresh data.
    inputs_changed_locked(false);
}

void Cycle::preferences_saved(const DesktopPreferences& before, const DesktopPreferences& after) {
    CycleListener* listener = nullptr;
    bool started = false;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
        started = started_;
    }
    if (listener) {
        try {
            listener->preferences_changed(after);
        } catch (const std::exception& failure) {
            spdlog::warn("Applying the saved preferences failed: {}", failure.what());
        }
    }
    if (!started) return;
    // A new filter syncs at once, forced, as applying one always did.
    if (before.board_filter_query != after.board_filter_query) return sync_now({});
    // Only a switch from off to on gives the passes new work. A changed filter has returned above,
    // as its sync leads to a cycle with both passes anyway.
    const bool briefs_on = !before.previews.pull_request_detail && after.previews.pull_request_detail;
    const bool reviews_on = !before.previews.automatic_code_review && after.previews.automatic_code_review;
    if (briefs_on || reviews_on) trigger(Trigger::InputsChanged);
}

std::optional<BoardRead> Cycle::read_board_safely() {
    {
        std::lock_guard lock(mutex_);
        if (!listener_) return std::nullopt;
    }
    try {
        return steps_.read_board(steps_.preferences().board_filter_query);
    } catch (const std::exception& failure) {
        spdlog::warn("The background cycle could not read the board: {}", failure.what());
        return std::nullopt;
    }
}

// Also returns the feed when there is no listener, since run_cycle puts it in its report.
TrayFeed Cycle::publish_tray(const std::optional<BoardRead>& board) {
    // One feed at a time, so an older one never overtakes a newer one.
    std::lock_guard tray_lock(tray_mutex_);
    SyncRuns runs;
    try {
        runs = steps_.sync_runs();
    } catch (const std::exception& failure) {
        spdlog::warn("The background cycle could not read the sync history: {}", failure.what());
    }
    TrayFeed feed;
    CycleListener* listener = nullptr;
    {
        std::lock_guard lock(mutex_);
        runs.syncing = syncs_in_flight_ > 0;
        // Without a board only the status line can change; the queue is the last one known.
        if (board) last_queue_ = board->tray_queue;
        feed.queue = last_queue_;
        feed.status = tray_status_text(runs);
        if (!listener_ || (published_tray_ && *published_tray_ == feed)) return feed;
        // Recorded before the listener is told, so a feed whose delivery throws is not sent again
        // until it differs.
        published_tray_ = feed;
        listener = listener_;
    }
    try {
        // tray_mutex_ is still held here: a listener that called back into something that
        // publishes the tray on this thread would deadlock.
        listener->tray_changed(feed);
    } catch (const std::exception& failure) {
        spdlog::warn("Feeding the tray failed: {}", failure.what());
    }
    return feed;
}

// The caller must not hold mutex_. The pointer is copied under the lock and used after it, which
// relies on the listener outliving the cycle.
void Cycle::emit(std::string_view event) {
    CycleListener* listener = nullptr;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
    }
    if (!listener) return;
    try {
        listener->page_event(event);
    } catch (const std::exception& failure) {
        spdlog::warn("Telling the page of {} failed: {}", event, failure.what());
    }
}

void Cycle::start_helper(std::function<void()> task) {
    {
        std::lock_guard lock(helpers_mutex_);
        // Counted before the thread exists, so the destructor cannot see zero while a helper is
        // about to start.
        ++helpers_running_;
    }
    try {
        std::thread([this, task = std::move(task)] {
            try {
                task();
            } catch (const std::exception& failure) {
                spdlog::error("A background sync failed: {}", failure.what());
            }
            // Notified under the lock: the destructor may run once the count is zero.
            std::lock_guard lock(helpers_mutex_);
            --helpers_running_;
            helpers_done_.notify_all();
        }).detach();
    } catch (...) {
        // Starting a thread can throw. Without taking the count back, the destructor would wait
        // forever for a helper that does not exist.
        std::lock_guard lock(helpers_mutex_);
        --helpers_running_;
        helpers_done_.notify_all();
        throw;
    }
}

bool Cycle::stop_requested() const {
    std::lock_guard lock(mutex_);
    // A timer that came due ends the passes too, so the next sync is not held up. The started_
    // check matters: without start(), next_due_ is still the clock's epoch, and the passes of a
    // cycle run once would stop at their first check.
    return stopping_ || stop_passes_ || quit_requested() || (started_ && clock_.now() >= next_due_);
}

}  // namespace quorvane::background
