#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::background {

// The events the page follows; each asks it to read something again.
inline constexpr const char* kSyncStatusChangedEvent = "sync-status-changed";
inline constexpr const char* kBoardChangedEvent = "board-changed";
inline constexpr const char* kAiUpdatedEvent = "ai-updated";
inline constexpr const char* kReviewFinishedEvent = "review-finished";

// Where the background AI pass stands; absent while it is idle.
struct AiProgress {
    enum class Kind { Dashboard, Brief, Error };
    Kind kind = Kind::Dashboard;
    int index = 0;        // Brief: 1-based position in the walk
    int total = 0;        // Brief: the number of briefs in the walk
    std::string message;  // Error: the failure's sentence

    bool operator==(const AiProgress&) const = default;
};

// What a pass of the cycle reports to and asks of the cycle running it.
// Called on the pass's thread.
class PassControl {
public:
    virtual ~PassControl() = default;
    // A trigger arrived that wants the pass to end before its next item (a
    // cycle with newer data follows).
    virtual bool stop_requested() = 0;
    virtual void set_ai_progress(const std::optional<AiProgress>& progress) = 0;
    // The pull request whose automatic review is under way, or nothing.
    virtual void set_review_progress(const std::optional<std::string>& pull_request_id) = 0;
    // One of the events above.
    virtual void emit(std::string_view event) = 0;
};

// Failures no retry fixes until the user acts (a sign-in, a key, credits, a
// quota): the pass ends at once.
bool is_fatal_ai_failure(std::string_view message);

}  // namespace quorvane::background
