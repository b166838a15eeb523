#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/ai/codex.hpp"
#include "core/ai/model_call_limiter.hpp"
#include "core/ai/openrouter.hpp"
#include "core/ai/settings.hpp"

namespace quorvane::ai {

// What a structured call asks for: the schema name is a short identifier
// ("pr_brief", "ai_dashboard", "turn_inference"), the schema a JSON Schema.
struct StructuredRequest {
    std::string system;
    std::string user;
    std::string schema_name;
    Json schema;
};

// The Codex review call of local code review.
struct CodexReviewRequest {
    std::string model;
    std::string effort;  // "low", "medium" or "high"
    std::string system;
    std::string user;
    std::string schema_name;
    Json schema;
    std::filesystem::path worktree;
    Milliseconds time_limit{kCodexReviewTimeLimit};
    // Told while the review waits for one of the reviews' slots.
    SlotWaitListener on_wait = {};
};

// The two call shapes every AI feature uses, dispatched by provider, and the
// Codex review call. Every call first checks the model id with the rule a
// save applies (check_model_id), then holds a slot of the limiter while it
// runs: a short slot, or for the review a review slot. Nothing is retried.
// Thread safe.
class AiProvider {
public:
    // REQUIRES: limiter outlives the provider.
    AiProvider(OpenRouterClient openrouter, CodexClient codex, ModelCallLimiter& limiter = model_call_limiter());

    // requestStructuredOutput: the parsed JSON value the model produced (the
    // caller validates it). Throws Error.
    Json request_structured_output(const AiCallConfig& config, const StructuredRequest& request) const;
    // requestChatReply: the reply, trimmed and non-empty. Throws Error.
    std::string request_chat_reply(const AiCallConfig& config, const std::string& system,
                                   const std::vector<ChatTurn>& history) const;
    // runCodexReview. Throws Error.
    Json run_codex_review(const CodexReviewRequest& request) const;

private:
    OpenRouterClient openrouter_;
    CodexClient codex_;
    ModelCallLimiter& limiter_;
};

}  // namespace quorvane::ai
