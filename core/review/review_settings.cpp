/*
 * Reads, checks and saves the model and effort used for code reviews. Reading and saving both go
 * through normalize_review_settings, so callers get usable values; only saving refuses a bad model
 * with an error.
 */
#include "core/review/review_settings.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/store/settings.hpp"
#include "core/util/error.hpp"
#include "core/util/text.hpp"

namespace quorvane::review {

namespace {

std::string trimmed_model(const Json& record) {
    if (!record.is_object()) return {};
    auto found = record.find("model");
    if (found == record.end() || !found->is_string()) return {};
    return trim(found->get<std::string>());
}

}  // namespace

Json to_json(const ReviewSettings& settings) {
    Json json = Json::object();
    json["model"] = settings.model;
    json["effort"] = settings.effort;
    return json;
}

// The ranges are spelled out so that the locale has no say in what counts as a letter.
bool is_acceptable_review_model(const std::string& model) {
    if (model.empty() || model.front() == '-') return false;
    return std::all_of(model.begin(), model.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-' || c == ':' || c == '/';
    });
}

// Each field falls back by itself: "-x" with effort "low" gives the default model and keeps "low".
// Effort is matched exactly, without trimming or case folding.
ReviewSettings normalize_review_settings(const Json& record) {
    ReviewSettings settings;
    std::string model = trimmed_model(record);
    if (is_acceptable_review_model(model)) settings.model = model;
    if (record.is_object()) {
        auto effort = record.find("effort");
        if (effort != record.end() && effort->is_string()) {
            std::string value = effort->get<std::string>();
            if (value == "low" || value == "medium" || value == "high") settings.effort = value;
        }
    }
    return settings;
}

ReviewSettings read_review_settings(store::StatementRunner& runner) {
    // Stays outside the try, so a store failure reaches the caller and is not mistaken for an
    // unreadable record.
    std::optional<std::string> text = store::read_setting(runner, store::kAiReviewKey);
    if (!text) return {};
    try {
        return normalize_review_settings(parse_json_strict(*text));
    } catch (const std::exception& failure) {
        spdlog::warn("The stored code review settings could not be read; using the defaults: {}", failure.what());
        return {};
    }
}

ReviewSettings save_review_settings(store::StatementRunner& runner, const Json& record, const Clock& clock) {
    std::string model = trimmed_model(record);
    // Must come before normalising, which would quietly turn a bad model into the default. A blank
    // model passes and is stored as the default; an unknown effort is not refused either, but
    // stored as "high".
    if (!model.empty() && !is_acceptable_review_model(model)) throw Error(kInvalidReviewModelMessage);
    ReviewSettings settings = normalize_review_settings(record);
    store::write_setting(runner, store::kAiReviewKey, to_json(settings), clock);
    return settings;
}

}  // namespace quorvane::review
