/*
 * Records what a pass reports so that a test can compare the calls and their order afterwards.
 * Progress, reviews and events go into one log as short lines, and AI progress is also kept in
 * full. A test sets a limit with stop_after() before it runs the pass, which then learns from
 * stop_requested() that it should end.
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/background/pass_control.hpp"

namespace quorvane::background::testing {

// A PassControl that writes down what a pass told it, in order, and asks it
// to stop when the test says so.
class PassRecorder : public PassControl {
public:
    // Counts the call before comparing: with a limit of 1 the first call sees 1 > 1 and answers
    // false, the second sees 2 > 1. Without a limit the answer stays false.
    bool stop_requested() override {
        std::lock_guard lock(mutex_);
        ++stop_checks_;
        return stop_after_checks_ && stop_checks_ > *stop_after_checks_;
    }
    void set_ai_progress(const std::optional<AiProgress>& progress) override {
        std::lock_guard lock(mutex_);
        ai_progress.push_back(progress);
        log.push_back("progress " + describe(progress));
    }
    void set_review_progress(const std::optional<std::string>& pull_request_id) override {
        std::lock_guard lock(mutex_);
        log.push_back("reviewing " + pull_request_id.value_or("nothing"));
    }
    void emit(std::string_view event) override {
        std::lock_guard lock(mutex_);
        log.push_back("event " + std::string(event));
    }

    // stop_requested() answers true from its (n+1)th call on.
    void stop_after(int checks) { stop_after_checks_ = checks; }

    static std::string describe(const std::optional<AiProgress>& progress) {
        if (!progress) return "idle";
        switch (progress->kind) {
            case AiProgress::Kind::Dashboard:
                return "dashboard";
            case AiProgress::Kind::Brief:
                return "brief " + std::to_string(progress->index) + "/" + std::to_string(progress->total);
            case AiProgress::Kind::Error:
                return "error " + progress->message;
        }
        return "?";
    }

    // Read without the lock, so look at them only after the pass has returned.
    std::vector<std::optional<AiProgress>> ai_progress;
    std::vector<std::string> log;

private:
    std::mutex mutex_;
    int stop_checks_ = 0;
    std::optional<int> stop_after_checks_;
};

}  // namespace quorvane::background::testing
