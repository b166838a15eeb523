#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/domain/review_state.hpp"
#include "core/util/json.hpp"

namespace quorvane::domain {

// An AI reading of whose move a pull request is. It overrides only the turn
// of an inbox item, never its workflow state, lane or reason.
struct TurnVerdict {
    TurnOwner owner = TurnOwner::None;
    std::optional<std::string> since_event_at;
    std::string rationale;
    std::vector<std::string> evidence;
    std::string confidence;  // "high" or "low"
};

// Verdicts keyed by pull-request id.
using TurnVerdictMap = std::map<std::string, TurnVerdict>;

// `sinceEventAt` is left out when absent.
void to_json(Json& json, const TurnVerdict& verdict);

// Reads a stored verdict back: nothing unless `owner` and `confidence` are
// among their values, `rationale` is a text and `evidence` a list; evidence
// entries that are not texts are dropped.
std::optional<TurnVerdict> read_turn_verdict(const Json& json);

}  // namespace quorvane::domain
