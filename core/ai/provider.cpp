/*
 * Routes AI requests to the Codex or OpenRouter client. The three calls keep one order: check the
 * model id, take a limiter slot, call the client. A bad id thus fails at once, without waiting for
 * a slot.
 */
#include "core/ai/provider.hpp"

#include "core/ai/model_id.hpp"
#include "core/util/error.hpp"

namespace quorvane::ai {

namespace {

// An absent key and an empty one fail alike. The reference returned points into config.
const std::string& openrouter_key(const AiCallConfig& config) {
    if (!config.api_key || config.api_key->empty()) throw Error(kAiNotEnabledMessage);
    return *config.api_key;
}

}  // namespace

AiProvider::AiProvider(OpenRouterClient openrouter, CodexClient codex, ModelCallLimiter& limiter)
    : openrouter_(std::move(openrouter)), codex_(std::move(codex)), limiter_(limiter) {}

Json AiProvider::request_structured_output(const AiCallConfig& config, const StructuredRequest& request) const {
    check_model_id(config.model);
    // Held until the client has returned or thrown, since the return expression is evaluated
    // before the slot is destroyed.
    ModelCallLimiter::Slot slot(limiter_);
    if (config.provider == kCodexProvider)
        return codex_.request_structured(config.model, request.system, request.user, request.schema_name,
                                         request.schema);
    // Any provider other than kCodexProvider lands here. Only this path reads the key, so Codex
    // calls need none.
    return openrouter_.request_structured(openrouter_key(config), config.model, request.system, request.user,
                                          request.schema_name, request.schema);
}

std::string AiProvider::request_chat_reply(const AiCallConfig& config, const std::string& system,
                                           const std::vector<ChatTurn>& history) const {
    check_model_id(config.model);
    ModelCallLimiter::Slot slot(limiter_);
    if (config.provider == kCodexProvider) return codex_.request_chat(config.model, system, history);
    return openrouter_.request_chat(openrouter_key(config), config.model, system, history);
}

Json AiProvider::run_codex_review(const CodexReviewRequest& request) const {
    check_model_id(request.model);
    // The wait ends before run_review receives time_limit, so queueing does not use it up.
    ModelCallLimiter::Slot slot(limiter_, ModelCallKind::Review, request.on_wait);
    return codex_.run_review(request.model, request.effort, request.system, request.user, request.schema_name,
                             request.schema, request.worktree, request.time_limit);
}

}  // namespace quorvane::ai
