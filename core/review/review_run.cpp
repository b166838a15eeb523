/*
 * Turns a stored review row into the record the screen reads, and reads and writes such rows in
 * ai_review_runs. Staleness is worked out when a row is converted, not stored: the row keeps the
 * head, diff fingerprint and contract version it was made with, and the caller passes the current
 * head and fingerprint to compare. Content is checked for shape on the way out, while the write
 * stores content_json as given. The functions keep no state between calls; what lasts is in the
 * database.
 */
#include "core/review/review_run.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <initializer_list>

#include "core/store/store.hpp"
#include "core/util/digest.hpp"

namespace quorvane::review {

namespace {

// A missing member, null and a value of another type all give nothing, so each caller chooses its
// own default.
std::optional<std::string> text_column(const Json& row, const char* name) {
    const Json* value = find_member(row, name);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

bool has_text(const Json& record, const char* name) {
    const Json* value = find_member(record, name);
    return value && value->is_string();
}

bool has_number(const Json& record, const char* name) {
    const Json* value = find_member(record, name);
    return value && value->is_number();
}

// The match is exact, case included: "High" is not "high".
bool has_one_of(const Json& record, const char* name, std::initializer_list<const char*> words) {
    const Json* value = find_member(record, name);
    if (!value || !value->is_string()) return false;
    const std::string& text = value->get_ref<const std::string&>();
    return std::any_of(words.begin(), words.end(), [&](const char* word) { return text == word; });
}

// Checks member types only. Line numbers may be any JSON number, and their order is not compared.
bool is_finding_location(const Json& location) {
    if (location.is_null()) return true;
    return location.is_object() && has_text(location, "filePath") && has_number(location, "lineStart") &&
           has_number(location, "lineEnd") && has_one_of(location, "side", {"old", "new"});
}

bool is_finding(const Json& finding) {
    if (!finding.is_object() || !has_text(finding, "title") || !has_text(finding, "body") ||
        !has_one_of(finding, "priority", {"high", "medium", "low"}) || !has_number(finding, "confidence") ||
        !has_one_of(finding, "category", {"bug", "security", "testing", "ux", "convention", "performance", "other"}))
        return false;
    // Present, even when null: the screen reads a missing location as a fault.
    auto location = finding.find("location");
    // The end test must come first, since an absent location leaves no value to dereference.
    return location != finding.end() && is_finding_location(*location);
}

}  // namespace

// An empty findings array passes, because all_of holds for an empty range; a missing one does not.
// The object test comes before any member is looked up.
bool is_review_content(const Json& content) {
    if (!content.is_object() || !has_one_of(content, "overallCorrectness", {"correct", "incorrect"}) ||
        !has_text(content, "overallExplanation") || !has_number(content, "overallConfidence"))
        return false;
    const Json* findings = find_member(content, "findings");
    return findings && findings->is_array() && std::all_of(findings->begin(), findings->end(), is_finding);
}

// Takes the list by value, so sorting leaves the caller's order alone. Bytes decide: "Z.cpp"
// (0x5A) sorts before "a.cpp" (0x61). Stored fingerprints are compared with new ones, so changing
// a member name or the layout here makes old runs look changed once the head moves.
std::string diff_fingerprint(std::vector<ChangedFile> files) {
    // std::string compares bytes, never the locale's collation.
    std::stable_sort(files.begin(), files.end(),
                     [](const ChangedFile& a, const ChangedFile& b) { return a.path < b.path; });
    Json list = Json::array();
    for (const ChangedFile& file : files) {
        Json entry = Json::object();
        entry["path"] = file.path;
        entry["status"] = file.status;
        entry["additions"] = file.additions;
        entry["deletions"] = file.deletions;
        // A file without a patch (null) and one with an empty patch ("") hash differently.
        entry["patch"] = file.patch ? Json(*file.patch) : Json(nullptr);
        list.push_back(std::move(entry));
    }
    // Patches may hold bytes that are not UTF-8. The replace handler writes U+FFFD for them, where
    // the default strict handler would throw.
    return sha256_hex(list.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<Json> review_run_from_row(const Json& row, const std::optional<std::string>& current_head,
                                        const std::optional<std::string>& current_fingerprint) {
    Json content;
    try {
        content = parse_json_strict(text_column(row, "content_json").value_or(""));
    } catch (const std::exception& failure) {
        spdlog::warn("Ignoring a stored code review that could not be read: {}", failure.what());
        return std::nullopt;
    }
    // Valid JSON of another shape ({}, null, an older form) would make the
    // screen refuse the whole list; only this run is passed over.
    if (!is_review_content(content)) {
        spdlog::warn("Ignoring a stored code review of another shape (head {}).",
                     text_column(row, "head_sha").value_or("unknown"));
        return std::nullopt;
    }
    const Json* version_value = find_member(row, "prompt_version");
    // A missing or non-integer version counts as 1, which differs from the current 8, so such a
    // run comes out stale.
    long long version = version_value && version_value->is_number_integer() ? version_value->get<long long>() : 1;
    std::string head = text_column(row, "head_sha").value_or("");
    std::optional<std::string> fingerprint = text_column(row, "diff_fingerprint");

    Json stale_reason = nullptr;
    // The version is tested first, so a version 7 run is stale even on the same head. With version
    // 8, stored head "a" and current head "b", equal fingerprints keep the run fresh, as after a
    // rebase that leaves the diff alone; if either fingerprint is unknown, the result is
    // "code_changed".
    if (version != kReviewContractVersion) {
        stale_reason = "review_contract_changed";
    } else if (!current_head || *current_head == head ||
               (fingerprint && current_fingerprint && *fingerprint == *current_fingerprint)) {
        stale_reason = nullptr;
    } else {
        stale_reason = "code_changed";
    }

    Json run = Json::object();
    run["reviewer"] = text_column(row, "reviewer").value_or(kCodexReviewer);
    run["model"] = text_column(row, "model").value_or("");
    run["effort"] = text_column(row, "effort").value_or("");
    run["headSha"] = head;
    run["promptVersion"] = version;
    run["generatedAt"] = text_column(row, "generated_at").value_or("");
    run["content"] = std::move(content);
    run["isStale"] = !stale_reason.is_null();
    run["staleReason"] = stale_reason;
    // Member order as listed: staleReason before isStale.
    Json ordered = Json::object();
    // Only names in this list reach the result, so a new member must be set above and added here.
    // The values are moved out, which leaves run spent.
    for (const char* name : {"reviewer", "model", "effort", "headSha", "promptVersion", "generatedAt", "content",
                             "staleReason", "isStale"})
        ordered[name] = std::move(run[name]);
    return ordered;
}

// The upsert needs a unique constraint on pull_request_id and keeps one row per pull request. An
// absent fingerprint is written as null, replacing an earlier one.
void write_ai_review_run_row(store::Store& store, const std::string& pull_request_id, const ReviewRunRow& row) {
    // The order must match $1 to $9 in the statement below.
    Json values = Json::array({pull_request_id, row.reviewer, row.model, row.effort, row.head_sha,
                               row.diff_fingerprint ? Json(*row.diff_fingerprint) : Json(nullptr), row.prompt_version,
                               row.content_json, row.generated_at});
    // The lambda holds store and values by reference, so it must have run before this function
    // returns.
    store.write_queue().enqueue([&] {
        store.database().execute(
            "insert into ai_review_runs (pull_request_id, reviewer, model, effort, head_sha, diff_fingerprint, "
            "prompt_version, content_json, generated_at) values ($1, $2, $3, $4, $5, $6, $7, $8, $9) "
            "on conflict (pull_request_id) do update set reviewer = excluded.reviewer, model = excluded.model, "
            "effort = excluded.effort, head_sha = excluded.head_sha, diff_fingerprint = excluded.diff_fingerprint, "
            "prompt_version = excluded.prompt_version, content_json = excluded.content_json, "
            "generated_at = excluded.generated_at",
            values);
    });
}

// The column names are the ones review_run_from_row looks up. Leaving one out raises no error
// there: without prompt_version, for example, each run would read as version 1. rowid settles ties
// between equal generated_at values, the later row first.
store::Rows read_ai_review_run_rows(store::StatementRunner& runner, const std::string& pull_request_id) {
    return runner.select(
        "select reviewer, model, effort, head_sha, diff_fingerprint, prompt_version, content_json, generated_at "
        "from ai_review_runs where pull_request_id = $1 order by generated_at desc, rowid desc",
        Json::array({pull_request_id}));
}

}  // namespace quorvane::review
