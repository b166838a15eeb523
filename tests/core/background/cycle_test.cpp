/*
 * Drives the background cycle with fakes for its clock, alarm, steps and listener, so that the
 * tests decide when things happen. The steps and the listener write into one log, which tests
 * compare with the order they expect. A test reads the alarm's sleep count, causes something, then
 * waits for a later sleep as the sign that the cycle's work is done. Gates hold a sync or an AI
 * pass midway while the test acts. The CycleOnce tests use a cycle that was never started, through
 * single calls.
 */
#include "core/background/cycle.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace quorvane::background {
namespace {

// An alarm on the test's clock: the cycle's thread sleeps on it until the
// test moves the clock to the moment it waits for, or a trigger wakes it.
class TestAlarm final : public Alarm {
public:
    explicit TestAlarm(ManualClock& clock) : clock_(clock) {}

    // Counts the sleep and publishes its due moment before blocking, so wait_for_sleep can see
    // both. A wake that comes while nobody sleeps is not lost: woken_ stays set and makes the next
    // call return at once, still counted as a sleep.
    void wait_until(TimePoint due) override {
        std::unique_lock lock(mutex_);
        ++sleeps_;
        due_ = due;
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return woken_ || clock_.now() >= due; });
        woken_ = false;
        waiting_ = false;
    }
    void wake() override {
        std::lock_guard lock(mutex_);
        woken_ = true;
        changed_.notify_all();
    }

    int sleeps() {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    // Blocks until the thread went to sleep more than `after` times and
    // sleeps now; returns the moment it waits for.
    TimePoint wait_for_sleep(int after) {
        std::unique_lock lock(mutex_);
        // The flag alone is not enough: just after a trigger, waiting_ can still be true from the
        // old sleep, and the test would go on too early. With `after` = 3, the fourth sleep or a
        // later one will do.
        changed_.wait(lock, [&] { return sleeps_ > after && waiting_; });
        return due_;
    }
    // Sets the clock first, then takes the mutex to notify. A sleeper that has just checked the
    // old time holds the mutex until it blocks, so it cannot miss this notification; without the
    // lock it could sleep past its moment.
    void move_clock_to(TimePoint moment) {
        clock_.set(moment);
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }

private:
    ManualClock& clock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int sleeps_ = 0;
    TimePoint due_{};
    bool waiting_ = false;
    bool woken_ = false;
};

// A gate a fake step waits at until the test opens it.
class Gate {
public:
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Counts the arrival before waiting, so a test can learn that the step is held here while the
    // gate is still closed.
    void pass() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // The count runs from the gate's construction and never falls, so 1 means the first arrival,
    // not the next one.
    void wait_for_arrivals(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return arrived_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int arrived_ = 0;
};

// Steps that write down what they are asked, in one log with what the
// listener heard.
class FakeSteps final : public CycleSteps {
public:
    DesktopPreferences preferences() override {
        std::lock_guard lock(mutex_);
        return preferences_;
    }
    // Logs the call before the gate, so a held sync is already in the log. Each call uses up one
    // queued answer: an empty optional throws as a failed sync, and once the queue is empty the
    // answer is AlreadyFresh.
    sync::SyncResult sync(const std::string& query, bool force, const sync::ProgressListener& progress) override {
        record("sync " + query + (force ? " forced" : ""));
        sync_gate.pass();
        // Called before mutex_ is taken: a listener that logs from this callback locks the same
        // mutex through record, and one thread must not lock a std::mutex twice.
        if (progress) progress({sync::SyncProgress::Phase::Listing, 0, 0});
        std::lock_guard lock(mutex_);
        if (!sync_answers_.empty()) {
            auto answer = sync_answers_.front();
            sync_answers_.pop_front();
            if (!answer) throw Error("GitHub did not answer.");
            return *answer;
        }
        return {sync::SyncStatus::AlreadyFresh, 0};
    }
    SyncRuns sync_runs() override {
        std::lock_guard lock(mutex_);
        return runs_;
    }
    // Ignores the query. The one queue entry is the "(1)" on the expected tray lines; a test can
    // change only the moves and the scope.
    BoardRead read_board(const std::string&) override {
        BoardRead board;
        domain::TrayQueueEntry entry;
        entry.repository = "octo/widgets";
        entry.number = 7;
        entry.title = "Fix it";
        board.tray_queue.push_back(entry);
        board.open_items.push_back({"pr7", "t1"});
        std::lock_guard lock(mutex_);
        board.your_moves = moves_;
        board.scope = scope_;
        return board;
    }
    // Reads the stop request after the gate, so one made while the pass is held counts. The event
    // goes out for a stopped pass too.
    AiPassReport ai_pass(const std::string& query, PassControl& control, bool user_asked) override {
        record("ai " + query + (user_asked ? " asked" : ""));
        passes_gate.pass();
        AiPassReport report;
        report.outcome = control.stop_requested() ? AiPassReport::Outcome::Stopped : AiPassReport::Outcome::Completed;
        control.emit(kAiUpdatedEvent);
        return report;
    }
    // Has no gate. The suffix tells whether a stop had been requested by the time the pass was
    // called.
    ReviewPassReport review_pass(const std::vector<ReviewItem>& items, const std::string&,
                                 PassControl& control) override {
        record("review " + std::to_string(items.size()) + (control.stop_requested() ? " stopped" : ""));
        return {};
    }

    std::optional<NotificationBaseline> notification_baseline() override {
        std::lock_guard lock(mutex_);
        return baseline_;
    }
    // The counters go up on each call, even if the value stays the same, so a test can tell an
    // untouched baseline from one rewritten with equal content.
    void keep_notification_baseline(const NotificationBaseline& baseline) override {
        std::lock_guard lock(mutex_);
        baseline_ = baseline;
        ++baseline_writes_;
    }
    void forget_notification_baseline() override {
        std::lock_guard lock(mutex_);
        baseline_.reset();
        ++baseline_forgets_;
    }

    // Takes mutex_ itself, so a method must not call it while holding that lock. The notification
    // is for wait_for_entry.
    void record(const std::string& entry) {
        std::lock_guard lock(mutex_);
        log_.push_back(entry);
        changed_.notify_all();
    }
    // Empties the log, so each call returns just what was added since the last one.
    std::vector<std::string> take_log() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> log;
        log.swap(log_);
        return log;
    }
    // Sees only entries not yet taken, and leaves the match in the log for a later take_log.
    // Blocks for as long as nothing matches.
    void wait_for_entry(const std::string& entry) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return std::find(log_.begin(), log_.end(), entry) != log_.end(); });
    }
    // Replaces whatever is left of earlier answers; the new ones are used in order, one for each
    // sync.
    void answer_syncs(std::deque<std::optional<sync::SyncResult>> answers) {
        std::lock_guard lock(mutex_);
        sync_answers_ = std::move(answers);
    }
    void set_query(const std::string& query) {
        std::lock_guard lock(mutex_);
        preferences_.board_filter_query = query;
    }
    void set_runs(SyncRuns runs) {
        std::lock_guard lock(mutex_);
        runs_ = std::move(runs);
    }
    // Both change under one lock, which read_board takes too, so a board never pairs new moves
    // with an old scope.
    void set_moves(std::vector<MoveItem> moves, std::string scope = "filter") {
        std::lock_guard lock(mutex_);
        moves_ = std::move(moves);
        scope_ = std::move(scope);
    }
    void set_notify(bool enabled) {
        std::lock_guard lock(mutex_);
        preferences_.notify_when_my_move = enabled;
    }
    std::optional<NotificationBaseline> stored_baseline() {
        std::lock_guard lock(mutex_);
        return baseline_;
    }
    // Writes and forgets of the baseline so far.
    std::pair<int, int> baseline_work() {
        std::lock_guard lock(mutex_);
        return {baseline_writes_, baseline_forgets_};
    }

    // Both start open. To hold a step, a test has to close its gate before the cycle gets there.
    Gate sync_gate;
    Gate passes_gate;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    DesktopPreferences preferences_;
    std::deque<std::optional<sync::SyncResult>> sync_answers_;
    SyncRuns runs_;
    std::vector<std::string> log_;
    std::vector<MoveItem> moves_;
    std::string scope_ = "filter";
    std::optional<NotificationBaseline> baseline_;
    int baseline_writes_ = 0;
    int baseline_forgets_ = 0;
};

// Writes into the log of the steps rather than one of its own, so the order between a step and
// what the listener heard can be checked. Locking is left to record.
class RecordingListener final : public CycleListener {
public:
    explicit RecordingListener(FakeSteps& steps) : steps_(steps) {}
    void tray_changed(const TrayFeed& feed) override {
        steps_.record("tray " + feed.status + " (" + std::to_string(feed.queue.size()) + ")");
    }
    void page_event(std::string_view event) override {
        // Progress and status events come and go with timing; the log keeps
        // the ones that say data changed.
        if (event != kSyncStatusChangedEvent) steps_.record("event " + std::string(event));
    }
    void preferences_changed(const DesktopPreferences& preferences) override {
        steps_.record(std::string("preferences ") + (preferences.run_in_background ? "background" : "quit on close"));
    }
    void notify(const Notification& notification) override {
        steps_.record("notify " + notification.summary + " | " + notification.body);
    }

private:
    FakeSteps& steps_;
};

class CycleTest : public ::testing::Test {
protected:
    void start() { cycle_.start(&listener_); }
    // Lets the cycle run until it sleeps again, and returns what it did.
    std::vector<std::string> settle(int sleeps_before) {
        alarm_.wait_for_sleep(sleeps_before);
        return steps_.take_log();
    }

    // The order of these members matters: each is built after those it refers to, and cycle_,
    // declared last, is destroyed first, while the clock, alarm, steps and listener still exist.
    const TimePoint start_time_ = *parse_iso_time("2026-03-10T12:00:00.000Z");
    ManualClock clock_{start_time_};
    TestAlarm alarm_{clock_};
    FakeSteps steps_;
    RecordingListener listener_{steps_};
    Cycle cycle_{steps_, clock_, alarm_, [] { return 0.5; }};
};

// What a cycle logs when the sync answers AlreadyFresh: no "event board-changed", yet the passes
// still run. The tray says "Not synced yet" because the fake's sync runs are left at their
// defaults.
const std::vector<std::string> kQuietCycle{
    "tray Syncing with GitHub\u2026 (1)", "sync ", "tray Not synced yet (1)", "ai ", "event ai-updated", "review 1"};

TEST_F(CycleTest, RunsAtStartThenOnTheTimerAndWhenTheWindowIsShownOrFocused) {
    start();
    const TimePoint first_due = alarm_.wait_for_sleep(0);
    // The stored board's queue first, then the cycle: sync, tray, passes.
    std::vector<std::string> first{"preferences background", "tray Not synced yet (1)"};
    first.insert(first.end(), kQuietCycle.begin(), kQuietCycle.end());
    EXPECT_EQ(steps_.take_log(), first);
    // Five minutes plus the spread the random number picked (half of 30 s).
    EXPECT_EQ(first_due - start_time_, Milliseconds(315'000));

    // Read before the clock moves. Read afterwards, the count might already include the sleep
    // waited for, and the wait would not end.
    int sleeps = alarm_.sleeps();
    alarm_.move_clock_to(first_due);
    const TimePoint second_due = alarm_.wait_for_sleep(sleeps);
    EXPECT_EQ(second_due - first_due, Milliseconds(315'000));
    EXPECT_EQ(steps_.take_log(), kQuietCycle);

    for (Trigger trigger : {Trigger::WindowShown, Trigger::WindowFocused}) {
        sleeps = alarm_.sleeps();
        cycle_.trigger(trigger);
        // The timer keeps its moment: a shown window does not push it back.
        EXPECT_EQ(alarm_.wait_for_sleep(sleeps), second_due);
        EXPECT_EQ(steps_.take_log(), kQuietCycle);
    }
}

TEST_F(CycleTest, StepsRunInOrderAndTheEventsSayWhatChanged) {
    steps_.set_query("is:open");
    steps_.answer_syncs({sync::SyncResult{sync::SyncStatus::Synced, 0}});
    // The moment given here turns the tray text from "Not synced yet" into "Last synced".
    steps_.set_runs({false, "2026-03-10T12:00:00.000Z", std::nullopt});
    start();
    std::vector<std::string> log = settle(0);
    ASSERT_GE(log.size(), 3u);
    // The stored preferences and the tray fed from the stored board, before the sync.
    EXPECT_EQ(log[0], "preferences background");
    // Drops the preferences line and the first tray line, leaving what the cycle itself logged.
    // The size check above keeps this erase within the log.
    log.erase(log.begin(), log.begin() + 2);
    const std::string synced_text = "tray Last synced " + local_clock_time(start_time_) + " (1)";
    EXPECT_EQ(log,
              (std::vector<std::string>{"tray Syncing with GitHub\u2026 (1)", "sync is:open", "event board-changed",
                                        synced_text, "ai is:open", "event ai-updated", "review 1"}));
}

TEST_F(CycleTest, PassesFollowOnlyASyncThatAnswered) {
    // One answer for each of the two cycles: the first sync throws, the second returns
    // NoCredentials. Neither may be followed by an "ai" or "review" line.
    steps_.answer_syncs({std::nullopt, sync::SyncResult{sync::SyncStatus::NoCredentials, 0}});
    int sleeps = alarm_.sleeps();
    start();
    EXPECT_EQ(settle(sleeps),
              (std::vector<std::string>{"preferences background", "tray Not synced yet (1)",
                                        "tray Syncing with GitHub\u2026 (1)", "sync ", "tray Not synced yet (1)"}));
    sleeps = alarm_.sleeps();
    cycle_.trigger(Trigger::WindowFocused);
    EXPECT_EQ(settle(sleeps),
              (std::vector<std::string>{"tray Syncing with GitHub\u2026 (1)", "sync ", "tray Not synced yet (1)"}));
}

TEST_F(CycleTest, TriggersDuringTheSyncJoinItAndAForcedOneMakesOneForcedSyncFollow) {
    int sleeps = alarm_.sleeps();
    // Closed before start, so the first sync is held and the triggers below are sure to arrive
    // during it.
    steps_.sync_gate.close();
    // Only the second answer carries 2 unreadable pull requests, so a caller that reads 2 was
    // answered by the forced sync and not by the one under way.
    steps_.answer_syncs(
        {sync::SyncResult{sync::SyncStatus::AlreadyFresh, 0}, sync::SyncResult{sync::SyncStatus::Synced, 2}});
    start();
    steps_.sync_gate.wait_for_arrivals(1);

    cycle_.trigger(Trigger::WindowFocused);
    cycle_.trigger(Trigger::WindowShown);
    cycle_.trigger(Trigger::InputsChanged);
    std::promise<sync::SyncResult> first_now;
    std::promise<sync::SyncResult> second_now;
    // The callback keeps a reference, so the promise must outlive it. A promise takes one result:
    // calling the callback twice would throw std::future_error.
    auto answer_to = [](std::promise<sync::SyncResult>& promise) {
        return [&promise](std::exception_ptr failure, const sync::SyncResult& result) {
            if (failure)
                promise.set_exception(failure);
            else
                promise.set_value(result);
        };
    };
    cycle_.sync_now(answer_to(first_now));
    cycle_.sync_now(answer_to(second_now));
    EXPECT_TRUE(cycle_.status().syncing);
    steps_.sync_gate.open();

    // Both Sync now callers hear the one forced sync that followed.
    EXPECT_EQ(first_now.get_future().get().unreadable_pull_requests, 2);
    EXPECT_EQ(second_now.get_future().get().unreadable_pull_requests, 2);
    std::vector<std::string> log = settle(sleeps);
    std::vector<std::string> work;
    for (const auto& entry : log)
        if (entry.rfind("tray", 0) != 0) work.push_back(entry);
    // Three triggers and two Sync now calls lead to one further sync, with no passes before it.
    // The double space in "sync  forced" is where a query would stand.
    EXPECT_EQ(work, (std::vector<std::string>{"preferences background", "sync ", "sync  forced", "event board-changed",
                                              "ai  asked", "event ai-updated", "review 1"}));
    EXPECT_FALSE(cycle_.status().syncing);
}

TEST_F(CycleTest, SyncNowDuringThePassesSyncsAtOnceAndTheirNextCycleRunsOnTheNewData) {
    int sleeps = alarm_.sleeps();
    steps_.passes_gate.close();
    start();
    steps_.passes_gate.wait_for_arrivals(1);
    steps_.take_log();

    // A single answer, for the forced sync. The cycle after it finds the queue empty and gets
    // AlreadyFresh, hence just one "event board-changed" below.
    steps_.answer_syncs({sync::SyncResult{sync::SyncStatus::Synced, 0}});
    std::promise<sync::SyncResult> now;
    cycle_.sync_now([&now](std::exception_ptr, const sync::SyncResult& result) { now.set_value(result); });
    // The forced sync does not wait for the AI pass under way.
    EXPECT_EQ(now.get_future().get().status, sync::SyncStatus::Synced);
    steps_.passes_gate.open();

    std::vector<std::string> work;
    for (const auto& entry : settle(sleeps))
        if (entry.rfind("tray", 0) != 0) work.push_back(entry);
    // The running pass was asked to end; the review pass saw that before its
    // first item; one more cycle ran the passes on the new data, and the
    // passes it ran retry what a fatal error paused (the user asked).
    EXPECT_EQ(work,
              (std::vector<std::string>{"sync  forced", "event board-changed", "event ai-updated", "review 1 stopped",
                                        "sync ", "ai  asked", "event ai-updated", "review 1"}));
}

TEST_F(CycleTest, ATimerDueDuringThePassesEndsThemBeforeTheirNextItemAndRunsACycle) {
    steps_.passes_gate.close();
    start();
    steps_.passes_gate.wait_for_arrivals(1);
    steps_.take_log();
    int sleeps = alarm_.sleeps();
    // The first due moment, 315,000 ms after the start, is reached while the AI pass is still
    // held, so the timer is already due when the pass looks for a stop request.
    alarm_.move_clock_to(start_time_ + Milliseconds(315'000));
    steps_.passes_gate.open();
    // The second "ai" line lacks "asked", unlike after Sync now, because the timer started this
    // cycle and not the user.
    EXPECT_EQ(settle(sleeps),
              (std::vector<std::string>{"event ai-updated", "review 1 stopped", "tray Syncing with GitHub\u2026 (1)",
                                        "sync ", "tray Not synced yet (1)", "ai ", "event ai-updated", "review 1"}));
}

TEST_F(CycleTest, SavedPreferencesReachTheListenerAndANewFilterSyncsForced) {
    int sleeps = alarm_.sleeps();
    start();
    settle(sleeps);

    DesktopPreferences before;
    DesktopPreferences after = before;
    after.run_in_background = false;
    sleeps = alarm_.sleeps();
    cycle_.preferences_saved(before, after);
    // Taken without waiting for a sleep: the listener has been told by the time preferences_saved
    // returns.
    EXPECT_EQ(steps_.take_log(), (std::vector<std::string>{"preferences quit on close"}));

    after.board_filter_query = "label:bug";
    // The fake's preferences are separate from the values passed below, and the cycle asks the
    // steps for its query, so both must hold the new filter.
    steps_.set_query("label:bug");
    cycle_.preferences_saved(before, after);
    // The sleep count dates from before both saves, so a sleep in between could satisfy settle too
    // early. Waiting for the last expected entry makes sure the passes have run.
    steps_.wait_for_entry("review 1");
    std::vector<std::string> work;
    for (const auto& entry : settle(sleeps))
        if (entry.rfind("tray", 0) != 0) work.push_back(entry);
    EXPECT_EQ(work, (std::vector<std::string>{"preferences quit on close", "sync label:bug forced", "sync label:bug",
                                              "ai label:bug asked", "event ai-updated", "review 1"}));

    // A preview switched on runs the passes.
    before = after;
    // The filter stays the same, so no forced sync comes before the cycle. The listener still
    // hears the preferences, though run_in_background did not change.
    after.previews = {true, true, true, false};
    sleeps = alarm_.sleeps();
    cycle_.preferences_saved(before, after);
    std::vector<std::string> passes;
    for (const auto& entry : settle(sleeps))
        if (entry.rfind("tray", 0) != 0) passes.push_back(entry);
    EXPECT_EQ(passes, (std::vector<std::string>{"preferences quit on close", "sync label:bug", "ai label:bug",
                                                "event ai-updated", "review 1"}));
}

TEST_F(CycleTest, ASyncAroundTheCycleShowsAsSyncingAndRunsThePassesOnItsData) {
    int sleeps = alarm_.sleeps();
    start();
    settle(sleeps);
    sleeps = alarm_.sleeps();
    cycle_.external_sync_started();
    EXPECT_TRUE(cycle_.status().syncing);
    cycle_.external_sync_progress({sync::SyncProgress::Phase::Details, 3, 12});
    ASSERT_TRUE(cycle_.status().progress);
    EXPECT_EQ(cycle_.status().progress->done, 3u);
    cycle_.external_sync_ended(true, true);
    // The one "event board-changed" belongs to the outside sync. The cycle that follows syncs
    // again, gets AlreadyFresh and runs the passes.
    EXPECT_EQ(settle(sleeps),
              (std::vector<std::string>{"tray Syncing with GitHub\u2026 (1)", "event board-changed",
                                        "tray Not synced yet (1)", "tray Syncing with GitHub\u2026 (1)", "sync ",
                                        "tray Not synced yet (1)", "ai ", "event ai-updated", "review 1"}));
    EXPECT_FALSE(cycle_.status().syncing);
    EXPECT_FALSE(cycle_.status().progress);
}

// The id is what the baseline stores, while the number goes into the texts: 2 gives
// "acme/widgets#2" and "Title 2".
MoveItem your_move(const std::string& id, long long number) {
    return {id, "acme/widgets", number, "Title " + std::to_string(number), "Review requested", "2026-03-10T12:00:00Z"};
}

std::vector<std::string> notifications_in(const std::vector<std::string>& log) {
    std::vector<std::string> told;
    for (const auto& entry : log)
        if (entry.rfind("notify", 0) == 0) told.push_back(entry);
    return told;
}

TEST_F(CycleTest, EachCycleAfterThePassesNotifiesOfTheMovesThatBecameTheUsers) {
    steps_.set_moves({your_move("pr1", 1)});
    start();
    std::vector<std::string> log = settle(0);
    // The first cycle only records the baseline, after the passes.
    EXPECT_TRUE(notifications_in(log).empty());
    EXPECT_EQ(steps_.stored_baseline(), (NotificationBaseline{"filter", {"pr1"}}));

    int sleeps = alarm_.sleeps();
    // pr1 is in the baseline and pr2 is not, so pr2 alone is news, although both are in the list.
    steps_.set_moves({your_move("pr2", 2), your_move("pr1", 1)});
    cycle_.trigger(Trigger::WindowShown);
    log = settle(sleeps);
    EXPECT_EQ(notifications_in(log),
              (std::vector<std::string>{"notify acme/widgets#2 is your move | Title 2\nReview requested"}));
    ASSERT_FALSE(log.empty());
    // The notification is the last entry, so it came after the passes.
    EXPECT_EQ(log.back(), notifications_in(log).front());

    // Still the user's: never told twice.
    sleeps = alarm_.sleeps();
    cycle_.trigger(Trigger::WindowShown);
    EXPECT_TRUE(notifications_in(settle(sleeps)).empty());

    // Several in one cycle make one notification.
    sleeps = alarm_.sleeps();
    // With pr1 and pr2 already known, two of the four are new: the text counts 2 and gives their
    // titles in the order of the moves.
    steps_.set_moves({your_move("pr3", 3), your_move("pr4", 4), your_move("pr2", 2), your_move("pr1", 1)});
    cycle_.trigger(Trigger::WindowShown);
    EXPECT_EQ(notifications_in(settle(sleeps)),
              (std::vector<std::string>{"notify 2 pull requests are your move | Title 3\nTitle 4"}));

    // A new filter or new GitHub settings start a new baseline.
    sleeps = alarm_.sleeps();
    // Under the old scope pr5 would be news. With another scope the cycle records the moves afresh
    // and tells nothing.
    steps_.set_moves({your_move("pr5", 5), your_move("pr1", 1)}, "another filter");
    cycle_.trigger(Trigger::WindowShown);
    EXPECT_TRUE(notifications_in(settle(sleeps)).empty());
    EXPECT_EQ(steps_.stored_baseline(), (NotificationBaseline{"another filter", {"pr1", "pr5"}}));
}

TEST_F(CycleTest, AFailedSyncNotifiesNothingAndKeepsTheBaseline) {
    steps_.set_moves({your_move("pr1", 1)});
    start();
    settle(0);
    // Compared as counts further down, so that even a rewrite of the same baseline would show.
    const auto work = steps_.baseline_work();
    int sleeps = alarm_.sleeps();
    steps_.set_moves({your_move("pr2", 2)});
    steps_.answer_syncs({std::nullopt});
    cycle_.trigger(Trigger::WindowShown);
    EXPECT_TRUE(notifications_in(settle(sleeps)).empty());
    EXPECT_EQ(steps_.baseline_work(), work);
    EXPECT_EQ(steps_.stored_baseline(), (NotificationBaseline{"filter", {"pr1"}}));
}

TEST_F(CycleTest, WithTheSwitchOffNothingIsToldAndSwitchingItOnStartsAfresh) {
    steps_.set_moves({your_move("pr1", 1)});
    start();
    settle(0);
    ASSERT_TRUE(steps_.stored_baseline());

    steps_.set_notify(false);
    // The first round brings pr2 and the second pr3, neither in the baseline recorded at the
    // start. It takes two rounds to see that the forget is not repeated.
    for (int round = 0; round < 2; ++round) {
        int sleeps = alarm_.sleeps();
        steps_.set_moves({your_move("pr1", 1), your_move("pr" + std::to_string(round + 2), round + 2)});
        cycle_.trigger(Trigger::WindowShown);
        EXPECT_TRUE(notifications_in(settle(sleeps)).empty());
    }
    // Forgotten once, then no baseline work at all.
    EXPECT_EQ(steps_.baseline_work(), (std::pair<int, int>{1, 1}));
    EXPECT_EQ(steps_.stored_baseline(), std::nullopt);

    steps_.set_notify(true);
    int sleeps = alarm_.sleeps();
    cycle_.trigger(Trigger::WindowShown);
    EXPECT_TRUE(notifications_in(settle(sleeps)).empty());
    // Holds the moves of the last round, pr1 and pr3. No baseline was stored before this cycle, so
    // pr3 is recorded without being told.
    EXPECT_EQ(steps_.stored_baseline(), (NotificationBaseline{"filter", {"pr1", "pr3"}}));
}

TEST(CycleOnce, TheCliRunsOneWholeCycleOnItsOwnThreadAndSyncNowRunsOneToo) {
    ManualClock clock(*parse_iso_time("2026-03-10T12:00:00.000Z"));
    TestAlarm alarm(clock);
    FakeSteps steps;
    steps.set_query("is:open");
    steps.answer_syncs({sync::SyncResult{sync::SyncStatus::Synced, 1}});
    Cycle cycle(steps, clock, alarm, [] { return 0.0; });
    // Nothing called start, so no listener is there and the log holds the steps alone. Passing
    // true forces the sync and marks the AI pass as asked; the work is done when the call returns.
    CycleReport report = cycle.run_once(true);
    ASSERT_TRUE(report.sync);
    EXPECT_EQ(report.sync->status, sync::SyncStatus::Synced);
    EXPECT_EQ(report.tray.queue.size(), 1u);
    // The sync answered Synced, yet the tray text follows the sync runs, which the fake leaves at
    // their defaults.
    EXPECT_EQ(report.tray.status, "Not synced yet");
    ASSERT_TRUE(report.ai);
    ASSERT_TRUE(report.review);
    EXPECT_EQ(steps.take_log(), (std::vector<std::string>{"sync is:open forced", "ai is:open asked", "review 1"}));

    steps.answer_syncs({std::nullopt});
    CycleReport failed = cycle.run_once(false);
    // A failed sync comes back as text in the report, not as an exception, and the passes are left
    // out.
    EXPECT_EQ(failed.sync_error, "GitHub did not answer.");
    EXPECT_FALSE(failed.ai);
    EXPECT_EQ(steps.take_log(), (std::vector<std::string>{"sync is:open"}));

    std::promise<sync::SyncResult> now;
    cycle.sync_now([&now](std::exception_ptr, const sync::SyncResult& result) { now.set_value(result); });
    now.get_future().get();
    // The caller may be answered before the passes are done, so the log is complete only once the
    // last step has written its entry.
    steps.wait_for_entry("review 1");
    EXPECT_EQ(steps.take_log(), (std::vector<std::string>{"sync is:open forced", "ai is:open asked", "review 1"}));
}

TEST(CycleOnce, TheCliNeverNotifiesNorTouchesTheBaseline) {
    ManualClock clock(*parse_iso_time("2026-03-10T12:00:00.000Z"));
    TestAlarm alarm(clock);
    FakeSteps steps;
    // This call is the one write counted below, so the two runs must add none, even though pr2 is
    // missing from the baseline.
    steps.keep_notification_baseline({"filter", {"pr1"}});
    steps.set_moves({your_move("pr1", 1), your_move("pr2", 2)});
    Cycle cycle(steps, clock, alarm, [] { return 0.0; });
    cycle.run_once(true);
    cycle.run_once(false);
    EXPECT_EQ(steps.baseline_work(), (std::pair<int, int>{1, 0}));
    EXPECT_EQ(steps.stored_baseline(), (NotificationBaseline{"filter", {"pr1"}}));
}

}  // namespace
}  // namespace quorvane::background
