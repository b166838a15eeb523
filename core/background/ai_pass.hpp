#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ai/dashboard.hpp"
#include "core/background/pass_control.hpp"
#include "core/domain/digest.hpp"

namespace quorvane::background {

// What the background AI pass reads and calls. Every member is required.
struct AiPassDependencies {
    // AI is on and its provider reachable: Codex, or OpenRouter with a key.
    std::function<bool()> ai_active;
    // A text that changes whenever the AI settings are saved, with the same
    // values too (a key entered again).
    std::function<std::string()> ai_settings_version;
    // The digest of the board of a filter as the store holds it now.
    std::function<domain::BoardDigest(const std::string& query)> read_digest;
    // The "Pull request detail" preview, which gates briefs; read live.
    std::function<bool()> briefs_enabled;
    std::function<ai::AiFreshness(const domain::BoardDigest& digest)> freshness;
    // Writes the dashboard (turn inference first). Throws Error.
    std::function<void(const domain::BoardDigest& digest)> generate_dashboard;
    // Writes one pull request's brief. Throws Error.
    std::function<void(const std::string& pull_request_id, const std::string& query)> generate_brief;
};

struct AiPassReport {
    enum class Outcome { Skipped, Completed, Stopped, Failed };
    Outcome outcome = Outcome::Skipped;
    // Skipped: why, in words for a terminal ("AI is off" …).
    std::string skipped_because;
    bool dashboard_written = false;
    std::vector<std::string> briefs_written;
    // Failed: the sentence of the failure that ended the pass.
    std::optional<std::string> error;
    // Failed on a fatal failure: later passes wait for the AI settings to change.
    bool paused = false;
};

inline constexpr int kBriefFailureLimit = 3;

// Keeps the AI dashboard and the stored briefs current after each sync.
// One pass: with AI active, a board filter stored and a digest that is not
// empty, the freshness answer decides; a stale dashboard is written again
// (an unchanged board sends nothing); with the brief preview on, the stale
// briefs are walked in digest order, each checked again just before it is
// written. Before each brief the pass ends early when the cycle asks it to,
// the preview went off or AI did. A failure of the freshness read or the
// dashboard ends the pass with progress "error"; so does a fatal failure of
// a brief or the 3rd failed brief in a row (a success resets the count).
//
// A fatal failure (is_fatal_ai_failure) pauses the passes until the AI
// settings change, so a rejected key or an exhausted quota is not asked
// again every five minutes; a cycle the user asked for (Sync now) retries.
// While paused, the error stays as the progress.
//
// Not thread safe: the cycle runs one pass at a time.
class AiPass {
public:
    explicit AiPass(AiPassDependencies dependencies);

    AiPassReport run(const std::string& query, PassControl& control, bool retry_paused);
    bool paused() const { return paused_at_.has_value(); }

private:
    AiPassReport fail(PassControl& control, AiPassReport report, const std::string& message);

    AiPassDependencies dependencies_;
    // The AI settings version the fatal failure happened under.
    std::optional<std::string> paused_at_;
};

}  // namespace quorvane::background
