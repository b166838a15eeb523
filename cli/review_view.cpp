/*
 * Asks the operation table for one code review, then prints the returned run either as JSON or as
 * plain text. The text path reads members leniently: a missing or mistyped one becomes an empty
 * text, zero or a placeholder. Output starts only after the call returns, so a call that throws
 * prints nothing.
 */
#include "cli/review_view.hpp"

#include <cmath>
#include <ostream>

#include "cli/terminal.hpp"
#include "core/util/text.hpp"

namespace quorvane::cli {

namespace {

// Rounds to the nearest whole percent: 0.876 gives "88%". A missing or non-numeric member gives
// "0%".
std::string percent(const Json& object, const char* name) {
    const Json* value = find_member(object, name);
    double fraction = value && value->is_number() ? value->get<double>() : 0.0;
    return std::to_string(static_cast<long long>(std::lround(fraction * 100))) + "%";
}

std::string location_text(const Json& location) {
    if (!location.is_object()) return "(no location)";
    std::string text = text_member(location, "filePath");
    const Json* start = find_member(location, "lineStart");
    const Json* end = find_member(location, "lineEnd");
    // A range is written only when the end differs from the start: 12 and 18 give ":12-18", 12 and
    // 12 give ":12". Without an integer start the end is ignored too.
    if (start && start->is_number_integer()) {
        text += ":" + std::to_string(start->get<long long>());
        if (end && end->is_number_integer() && end->get<long long>() != start->get<long long>())
            text += "-" + std::to_string(end->get<long long>());
    }
    return text;
}

}  // namespace

std::string render_review(const Json& run) {
    const Json* content = find_member(run, "content");
    // The conditional yields a temporary that the reference keeps alive until the function
    // returns; `findings` below points into it.
    const Json& review = content && content->is_object() ? *content : Json::object();
    std::string text = "Verdict: " + text_member(review, "overallCorrectness") + " (" +
                       percent(review, "overallConfidence") + " confidence)\n";
    const Json* findings = find_member(review, "findings");
    if (!findings || !findings->is_array() || findings->empty()) return text + "No grounded issues found.\n";
    for (const Json& finding : *findings) {
        const Json* location = find_member(finding, "location");
        text += location_text(location ? *location : Json()) + "  " + text_member(finding, "priority") + "  " +
                text_member(finding, "category") + "  " + text_member(finding, "title") + "\n";
    }
    return text;
}

int run_review_command(const service::OperationTable& table, const ReviewCommand& command, std::ostream& out) {
    Json arguments = Json::object();
    arguments["pullRequestId"] = command.pull_request_id;
    if (command.query) arguments["githubSearchQuery"] = *command.query;
    Json run = table.call("generateDesktopAiReview", arguments);
    if (command.json)
        out << terminal_json(run) << '\n';
    else
        out << render_review(run);
    return 0;
}

}  // namespace quorvane::cli
