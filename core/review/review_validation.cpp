/*
 * Turns an agent's untyped JSON answer into a review with fixed fields and bounded values.
 * validate_review takes the summary first and then filters the findings one by one, while the
 * small readers above it replace an unusable value by a default or by nothing instead of failing.
 * location_of ties a finding to a reviewed file and checks its first line against changed_lines,
 * which counts through the patch from the starts that hunk_starts reads. A missing summary ends
 * the whole review with an error; an unusable finding is dropped, and an unusable location becomes
 * null.
 */
#include "core/review/review_validation.hpp"

#include <cmath>
#include <map>
#include <optional>

#include "core/util/error.hpp"
#include "core/util/text.hpp"

namespace quorvane::review {

namespace {

constexpr double kLargestLineNumber = 9007199254740991.0;  // 2^53 - 1

std::string redacted(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        // find with an empty text matches at every position, so an empty secret would be replaced
        // without end.
        if (secret.empty()) continue;
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
            text.replace(at, secret.size(), "[redacted]");
    }
    return text;
}

// The trimmed text of a member, or nothing when it is missing, not text or
// empty after trimming.
std::optional<std::string> trimmed_text(const Json& object, const char* name) {
    const Json* value = find_member(object, name);
    if (!value || !value->is_string()) return std::nullopt;
    std::string text = trim(value->get<std::string>());
    if (text.empty()) return std::nullopt;
    return text;
}

// Missing, non-numeric and non-finite values become 0.5, the middle of the range. Other numbers
// are clamped, so 1.7 gives 1 and -3 gives 0.
double fraction(const Json& object, const char* name) {
    const Json* value = find_member(object, name);
    if (!value || !value->is_number()) return 0.5;
    double number = value->get<double>();
    if (!std::isfinite(number)) return 0.5;
    return std::clamp(number, 0.0, 1.0);
}

// The match is exact, without trimming or case folding: with the priority words, "High" falls back
// to "medium".
std::string one_of(const Json& object, const char* name, std::initializer_list<const char*> allowed,
                   const char* fallback) {
    const Json* value = find_member(object, name);
    if (value && value->is_string()) {
        const std::string text = value->get<std::string>();
        for (const char* word : allowed)
            if (text == word) return text;
    }
    return fallback;
}

// A line number counts only as a whole number from 1 to 2^53 - 1 after
// rounding down; larger numbers cannot be told apart in the screen's
// arithmetic.
std::optional<long long> line_number(const Json& object, const char* name) {
    const Json* value = find_member(object, name);
    if (!value || !value->is_number()) return std::nullopt;
    double number = std::floor(value->get<double>());
    if (!std::isfinite(number) || number < 1 || number > kLargestLineNumber) return std::nullopt;
    return static_cast<long long>(number);
}

// Gives null as soon as the path, the file or the start line is unusable; validate_review still
// keeps the finding, just without a place.
Json location_of(const Json& finding, const std::map<std::string, const ChangedFile*>& files) {
    const Json* location = find_member(finding, "location");
    if (!location || !location->is_object()) return nullptr;
    std::optional<std::string> path = trimmed_text(*location, "filePath");
    if (!path) return nullptr;
    auto file = files.find(*path);
    if (file == files.end()) return nullptr;
    std::optional<long long> start = line_number(*location, "lineStart");
    if (!start) return nullptr;
    std::optional<long long> end = line_number(*location, "lineEnd");
    // A missing end means a single line, and an end before the start is raised to it: 12 to 9
    // becomes 12 to 12.
    long long last = end ? std::max(*end, *start) : *start;
    std::string side = one_of(*location, "side", {"old", "new"}, "new");
    // Old and new line numbers differ, so the start is looked up among the lines of the named
    // side. A file without a patch has nothing to compare with, and its location is kept as read.
    if (file->second->patch) {
        std::set<long long> lines = changed_lines(*file->second->patch, side == "old" ? DiffSide::Old : DiffSide::New);
        if (!lines.count(*start)) return nullptr;
    }
    Json result = Json::object();
    result["filePath"] = *path;
    result["lineStart"] = *start;
    result["lineEnd"] = last;
    result["side"] = side;
    return result;
}

// "@@ -a[,b] +c[,d] @@": the two starting numbers, or nothing.
std::optional<std::pair<long long, long long>> hunk_starts(std::string_view line) {
    if (line.substr(0, 4) != "@@ -") return std::nullopt;
    size_t at = 4;
    auto number = [&](long long& out) {
        size_t begin = at;
        long long value = 0;
        // Eighteen digits always fit a long long. A longer number stops here with a digit left
        // over, and the separator test that follows refuses the line.
        while (at < line.size() && line[at] >= '0' && line[at] <= '9' && at - begin < 18)
            value = value * 10 + (line[at++] - '0');
        out = value;
        return at > begin;
    };
    long long old_start = 0;
    long long new_start = 0;
    long long ignored = 0;
    if (!number(old_start)) return std::nullopt;
    if (at < line.size() && line[at] == ',') {
        ++at;
        if (!number(ignored)) return std::nullopt;
    }
    if (line.substr(at, 2) != " +") return std::nullopt;
    at += 2;
    if (!number(new_start)) return std::nullopt;
    if (at < line.size() && line[at] == ',') {
        ++at;
        if (!number(ignored)) return std::nullopt;
    }
    if (line.substr(at, 3) != " @@") return std::nullopt;
    return std::make_pair(old_start, new_start);
}

}  // namespace

// For "@@ -10,2 +12,2 @@" followed by " a", "-b" and "+c", the context line moves the counters to
// 11 and 13, so Old gives {11} and New gives {13}. Each counter holds the number of the next line
// on its side.
std::set<long long> changed_lines(std::string_view patch, DiffSide side) {
    std::set<long long> lines;
    bool in_hunk = false;
    long long old_line = 0;
    long long new_line = 0;
    size_t start = 0;
    while (start <= patch.size()) {
        size_t end = patch.find('\n', start);
        if (end == std::string_view::npos) end = patch.size();
        std::string_view line = patch.substr(start, end - start);
        start = end + 1;
        // Content lines in a hunk carry a leading space, "+" or "-", so a line starting with "@@
        // -" can only be a header, and it resets both counters.
        if (auto starts = hunk_starts(line)) {
            in_hunk = true;
            old_line = starts->first;
            new_line = starts->second;
            continue;
        }
        // Lines before the first header are not content. The empty piece after a final newline is
        // skipped too, while an empty line further up counts as context.
        if (!in_hunk || (line.empty() && end == patch.size())) continue;
        if (line.substr(0, 1) == "\\") continue;
        if (line.substr(0, 1) == "-") {
            if (side == DiffSide::Old) lines.insert(old_line);
            ++old_line;
        } else if (line.substr(0, 1) == "+") {
            if (side == DiffSide::New) lines.insert(new_line);
            ++new_line;
        } else {
            ++old_line;
            ++new_line;
        }
    }
    return lines;
}

Json validate_review(const Json& answer, const std::vector<ChangedFile>& files,
                     const std::vector<std::string>& secrets) {
    const Json& record = answer.is_object() ? answer : Json::object();
    std::optional<std::string> summary = trimmed_text(record, "overallExplanation");
    if (!summary) throw Error(kMissingReviewSummaryMessage);

    std::map<std::string, const ChangedFile*> by_path;
    // emplace keeps the first of two files with the same path.
    for (const ChangedFile& file : files) by_path.emplace(file.path, &file);

    Json findings = Json::array();
    const Json* listed = find_member(record, "findings");
    if (listed && listed->is_array()) {
        for (const Json& entry : *listed) {
            // Counts accepted findings, so entries skipped below use up none of the limit.
            if (findings.size() >= kMaxFindings) break;
            if (!entry.is_object()) continue;
            std::optional<std::string> title = trimmed_text(entry, "title");
            std::optional<std::string> body = trimmed_text(entry, "body");
            if (!title || !body) continue;
            Json finding = Json::object();
            finding["title"] = redacted(*title, secrets);
            finding["body"] = redacted(*body, secrets);
            finding["priority"] = one_of(entry, "priority", {"high", "medium", "low"}, "medium");
            finding["confidence"] = fraction(entry, "confidence");
            finding["category"] = one_of(
                entry, "category", {"bug", "security", "testing", "ux", "convention", "performance", "other"}, "other");
            finding["location"] = location_of(entry, by_path);
            findings.push_back(std::move(finding));
        }
    }

    Json content = Json::object();
    const Json* correctness = find_member(record, "overallCorrectness");
    content["overallCorrectness"] =
        correctness && correctness->is_string() && correctness->get<std::string>() == "incorrect" ? "incorrect"
                                                                                                  : "correct";
    content["overallExplanation"] = redacted(*summary, secrets);
    content["overallConfidence"] = fraction(record, "overallConfidence");
    content["findings"] = std::move(findings);
    return content;
}

}  // namespace quorvane::review
