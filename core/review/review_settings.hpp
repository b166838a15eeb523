#pragma once

#include <string>

#include "core/store/database.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::review {

inline constexpr const char* kDefaultReviewModel = "gpt-5.5";
inline constexpr const char* kDefaultReviewEffort = "high";
inline constexpr const char* kInvalidReviewModelMessage =
    "The review model may only contain letters, digits and . _ - : /.";

// The Codex model and reasoning effort of local code reviews, kept apart
// from the provider used for summaries and chat.
struct ReviewSettings {
    std::string model = kDefaultReviewModel;
    std::string effort = kDefaultReviewEffort;
};

// { model, effort }.
Json to_json(const ReviewSettings& settings);

// The model is handed to the agent as an argument: only ASCII letters,
// digits and ". _ - : /" are accepted, and never a leading "-" (it would read
// as an option).
bool is_acceptable_review_model(const std::string& model);

// A stored or given record made whole: the model trimmed, empty, missing or
// unacceptable reads as the default; an effort other than "low", "medium" or
// "high" reads as "high". Anything that is not an object reads as defaults.
ReviewSettings normalize_review_settings(const Json& record);

// getDesktopReviewSettings: the "ai-review" record normalised; a missing or
// unreadable record reads as the defaults. Throws Error on a store failure.
ReviewSettings read_review_settings(store::StatementRunner& runner);

// saveDesktopReviewSettings: normalises and stores the record. A non-empty
// model that is not acceptable is refused (kInvalidReviewModelMessage) and
// nothing changes. Throws Error.
ReviewSettings save_review_settings(store::StatementRunner& runner, const Json& record, const Clock& clock);

}  // namespace quorvane::review
