/*
 * Finds out whose move each pull request on a board is by asking an AI provider, and keeps the
 * answers in ai_turn_verdicts. Stored facts are gathered into TurnInput records, which are
 * rendered as prompt text, hashed into a fingerprint and used to check what comes back. A stored
 * verdict counts only while its model and fingerprint still match, so changed facts lead to a new
 * question. An inference run first makes its calls and collects the fresh verdicts; a separate
 * step then writes them. Verdicts are finally laid over a board digest, whose counts move with
 * them.
 */
#include "core/ai/turns.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/accounts/github_settings.hpp"
#include "core/ai/codex.hpp"
#include "core/domain/actor.hpp"
#include "core/domain/ages.hpp"
#include "core/domain/inbox_item.hpp"
#include "core/domain/review_state.hpp"
#include "core/readmodel/actors.hpp"
#include "core/readmodel/attention_settings.hpp"
#include "core/readmodel/board_scope.hpp"
#include "core/readmodel/pull_request_records.hpp"
#include "core/readmodel/pull_request_rows.hpp"
#include "core/store/settings.hpp"
#include "core/util/digest.hpp"
#include "core/util/error.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace quorvane::ai {

namespace {

// Puts two spaces before the text and after each newline, which sets a quoted body apart from the
// prompt's own lines at the margin. An empty text still gives the two spaces.
std::string indented(const std::string& text) {
    std::string out = "  ";
    for (char c : text) {
        out += c;
        if (c == '\n') out += "  ";
    }
    return out;
}

// The line number is used only together with a path: "a.cpp" and 12 give " on a.cpp:12", while a
// line without a path gives nothing. The leading blank lets callers append the result directly.
std::string location(const std::optional<std::string>& file_path, const std::optional<long long>& line) {
    if (!file_path) return "";
    std::string text = " on " + *file_path;
    if (line) text += ":" + std::to_string(*line);
    return text;
}

// Times are compared as instants; a text that does not parse falls back to a
// text comparison so nothing is silently lost.
bool at_or_after(const std::string& time, const std::string& anchor) {
    auto left = domain::parse_time_milliseconds(time);
    auto right = domain::parse_time_milliseconds(anchor);
    if (left && right) return *left >= *right;
    return time >= anchor;
}

// Unlike at_or_after there is no text comparison here: a time that does not parse is never after
// anything, so an unreadable time alone does not count as a commit that landed after a review.
bool strictly_after(const std::string& time, const std::string& anchor) {
    auto left = domain::parse_time_milliseconds(time);
    auto right = domain::parse_time_milliseconds(anchor);
    if (left && right) return *left > *right;
    return false;
}

// Folds an empty text into nullopt, so that later code has one form of absence to test. A review
// request with an empty time is then printed as "(unknown)" instead of with a gap.
std::optional<std::string> non_empty(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

}  // namespace

// The limit counts code points and includes the dots: with a limit of 10, a text of 11 is cut to
// its first 7 and gets three dots. The second trim keeps a blank from standing before the dots, so
// the result can be shorter than the limit. The limit must be at least 3, because the subtraction
// is unsigned.
std::string cut_text(const std::string& text, std::size_t limit) {
    std::string trimmed = trim(text);
    if (code_point_count(trimmed) <= limit) return trimmed;
    return trim(first_code_points(trimmed, limit - 3)) + "...";
}

// The fingerprint hashes this record. Renaming a member, adding one or changing how a value is
// written therefore changes the fingerprints of the inputs that carry it, and their stored
// verdicts no longer match.
void to_json(Json& json, const TurnInput& input) {
    json = Json::object();
    json["id"] = input.id;
    json["repository"] = input.repository;
    json["number"] = input.number;
    json["title"] = input.title;
    json["authorLogin"] = input.author_login;
    json["viewerLogin"] = input.viewer_login;
    json["state"] = input.state;
    json["isDraft"] = input.is_draft;
    json["updatedAt"] = input.updated_at;
    put_optional(json, "checksState", input.checks_state);
    Json structural = Json::object();
    structural["owner"] = input.structural_turn.owner;
    put_optional(structural, "sinceEventAt", input.structural_turn.since_event_at);
    structural["reason"] = input.structural_turn.reason;
    json["structuralTurn"] = structural;
    Json requests = Json::array();
    for (const auto& request : input.outstanding_review_requests) {
        Json one = Json::object();
        one["reviewerLogin"] = request.reviewer_login;
        put_optional(one, "requestedAt", request.requested_at);
        requests.push_back(one);
    }
    json["outstandingReviewRequests"] = requests;
    if (input.viewer_latest_review) {
        const auto& review = *input.viewer_latest_review;
        Json one = Json::object();
        one["decision"] = review.decision;
        one["submittedAt"] = review.submitted_at;
        put_optional(one, "body", review.body);
        put_optional(one, "commitSha", review.commit_sha);
        one["commitsLandedAfter"] = review.commits_landed_after;
        json["viewerLatestReview"] = one;
    }
    Json threads = Json::array();
    for (const auto& thread : input.unresolved_threads) {
        Json one = Json::object();
        one["id"] = thread.id;
        // A constant is enough here, because build_turn_inputs leaves resolved threads out.
        one["status"] = "unresolved";
        one["isOutdated"] = thread.is_outdated;
        put_optional(one, "filePath", thread.file_path);
        put_optional(one, "line", thread.line);
        put_optional(one, "lastActorLogin", thread.last_actor_login);
        one["lastActivityAt"] = thread.last_activity_at;
        one["participants"] = thread.participants;
        threads.push_back(one);
    }
    json["unresolvedThreads"] = threads;
    json["comments"] = input.comments;
}

// Two inputs share a fingerprint only if the model, the prompt version and the whole input record
// give the same text. valid_stored_verdicts computes it again on each read and compares it with
// the stored one, so it must depend on nothing that varies between runs, such as the current time.
std::string turn_input_fingerprint(const TurnInput& input, const std::string& model) {
    Json record = Json::object();
    record["model"] = model;
    record["promptVersion"] = kTurnPromptVersion;
    record["input"] = input;
    return sha256_hex(to_compact_text(record));
}

// The times an answer may quote, each exactly as the input holds it; missing and empty ones are
// left out. They are compared as texts, not as instants, so the same moment written in another
// format is not accepted. A time can occur twice, which does no harm in a list that is only
// searched.
std::vector<std::string> allowed_turn_times(const TurnInput& input) {
    std::vector<std::string> times;
    auto add = [&](const std::optional<std::string>& time) {
        if (time && !time->empty()) times.push_back(*time);
    };
    add(input.updated_at);
    add(input.structural_turn.since_event_at);
    if (input.viewer_latest_review) add(input.viewer_latest_review->submitted_at);
    for (const auto& request : input.outstanding_review_requests) add(request.requested_at);
    for (const auto& thread : input.unresolved_threads) add(thread.last_activity_at);
    for (const auto& comment : input.comments) add(comment.occurred_at);
    return times;
}

// The pull request's own id is part of the list, so a verdict has something to cite even when the
// input holds no threads and no comments.
std::vector<std::string> allowed_turn_evidence(const TurnInput& input) {
    std::vector<std::string> evidence{input.id};
    // The returned vector lives until the loop ends and belongs to nobody else, so its strings can
    // be moved out.
    for (auto& time : allowed_turn_times(input)) evidence.push_back(std::move(time));
    for (const auto& thread : input.unresolved_threads) evidence.push_back(thread.id);
    for (const auto& comment : input.comments) evidence.push_back(comment.id);
    return evidence;
}

// The fixed half of the prompt, the same for each batch. Its text is not hashed into the
// fingerprint, only kTurnPromptVersion is: after a change of wording here, verdicts given under
// the old wording keep matching until that version changes too.
std::string turn_system_text() {
    // Neighbouring literals without a comma between them form one sentence, so a literal that is
    // continued ends with its own blank. The commas mark where join puts the blank between
    // sentences.
    static const char* const kSentences[] = {
        "You infer whose turn it is on GitHub pull requests for one reviewer.",
        "Use only the provided pull request facts, structural turn facts, comments, reviews, threads, timestamps, and "
        "ids; never invent events, timestamps, people, blockers, or statuses.",
        "Copy sinceEventAt verbatim from a timestamp in the input, or omit it.",
        "Treat the viewer login case-insensitively.",
        "Return exactly one verdict for each listed pullRequestId when the input supports it; if genuinely "
        "ambiguous, use the structuralTurn facts as the tiebreak.",
        "Low confidence is allowed and should still carry your best verdict; do not switch to structural facts just "
        "because confidence is low.",
        "Rubric, in priority order:",
        "1. Explicit handoffs win. Author re-requests, says PTAL, ready for another look, done, fixed, or addressed "
        "means viewer. Viewer says please fix, can you change, or submits changes requested means author. The most "
        "recent explicit handoff wins unless later revoked.",
        "2. Commitments hold the turn. Author says I'll fix, will do, working on it, or let me try that means author "
        "even when the author spoke last. Viewer commitments like I'll take a look tomorrow mean viewer.",
        "3. Unanswered questions transfer the turn. A directed unanswered question puts the turn with the person who "
        "owes the answer. Once answered, the turn returns to the asker, who now owes a response to the answer. A "
        "broad reply answers everything at once: a top-level comment or review like 'addressed all your comments' "
        "counts as responding to every open ask, even when individual threads got no per-thread reply.",
        "4. Pushes are handoffs only when review is owed. Commits after viewer feedback usually mean viewer, but "
        "draft state or still WIP/not ready comments mean author.",
        "5. Acknowledgments and reactions transfer nothing. Thanks, sounds good, emoji-only replies, and bot chatter "
        "never flip the turn. Failing CI after an author push is the author's move.",
        "6. Approval closes the loop unless reopened. Approval with nothing after it means none. Approval with nits "
        "means author. A post-approval question from the author means viewer.",
        "7. External blockage is nobody's move, but only when it gates the whole pull request. Blocked on another "
        "issue, design decision, another team, or another reviewer means none. Asking a third party about one thread "
        "does not park the rest: when the author has addressed the viewer's feedback or asked them to take another "
        "look, the viewer's re-review is still owed and the owner stays viewer.",
        "8. Unresolved threads are weak, easily superseded evidence. Resolution status is UI housekeeping: people "
        "reply once at the top level instead of in each thread, and pull requests routinely merge with threads still "
        "unresolved. A thread awaits someone's reply only when its last activity is newer than that person's latest "
        "comment, review, or push on the pull request; once they responded anywhere after it, treat the thread as "
        "implicitly answered or deliberately set aside, never as holding their turn. On merged or closed pull "
        "requests unresolved threads mean nothing. Never assign the turn from thread resolution status alone.",
        "9. Structure is the tiebreak, not the driver. Empty or genuinely ambiguous discussion falls back inside your "
        "reasoning to structuralTurn, review requests, changes requested plus pushes, and draft state.",
    };
    std::vector<std::string> parts(std::begin(kSentences), std::end(kSentences));
    return join(parts, " ");
}

namespace {

// Renders one input as lines of prompt text. Empty parts are still printed under their heading, as
// "(none)" or a similar note, so each block has the same headings in the same order and an absent
// fact is stated instead of left open. The empty first line becomes the gap between two pull
// requests once the blocks are joined.
std::vector<std::string> input_lines(const TurnInput& input) {
    std::vector<std::string> lines{""};
    lines.push_back("Pull request " + input.id + ": " + input.repository + "#" + std::to_string(input.number) + " " +
                    input.title);
    lines.push_back("Author: " + input.author_login);
    lines.push_back("Viewer: " + input.viewer_login);
    lines.push_back("State: " + input.state + (input.is_draft ? " (draft)" : ""));
    lines.push_back("Updated at: " + input.updated_at);
    lines.push_back("Checks: " + input.checks_state.value_or("unknown"));
    lines.push_back("Structural turn:");
    lines.push_back("- owner: " + input.structural_turn.owner);
    lines.push_back("- sinceEventAt: " + input.structural_turn.since_event_at.value_or("(none)"));
    lines.push_back("- reason: " + input.structural_turn.reason);
    lines.push_back("Outstanding review requests to viewer:");
    if (input.outstanding_review_requests.empty()) lines.push_back("- (none)");
    for (const auto& request : input.outstanding_review_requests)
        lines.push_back("- reviewer " + request.reviewer_login + "; requestedAt " +
                        request.requested_at.value_or("(unknown)"));
    lines.push_back("Viewer latest review:");
    if (!input.viewer_latest_review) {
        lines.push_back("- (none)");
    } else {
        const auto& review = *input.viewer_latest_review;
        // commitsLandedAfter is spelled out as a word because the rubric's rule on pushes after
        // feedback depends on it.
        lines.push_back("- " + review.decision + " at " + review.submitted_at +
                        "; commitsLandedAfter=" + (review.commits_landed_after ? "true" : "false"));
        if (review.body) lines.push_back(indented(*review.body));
    }
    lines.push_back("Unresolved threads:");
    if (input.unresolved_threads.empty()) lines.push_back("- (none)");
    for (const auto& thread : input.unresolved_threads)
        lines.push_back("- id " + thread.id + location(thread.file_path, thread.line) + "; lastActivityAt " +
                        thread.last_activity_at + "; lastActor " + thread.last_actor_login.value_or("unknown") +
                        "; participants " +
                        (thread.participants.empty() ? std::string("unknown") : join(thread.participants, ", ")) +
                        "; outdated=" + (thread.is_outdated ? "true" : "false"));
    lines.push_back("Discussion since anchor, oldest first:");
    if (input.comments.empty()) lines.push_back("- (no comment text cached locally)");
    for (const auto& comment : input.comments) {
        // The header line is built up in parts, for instance "- id c1; [T] review decision=D by
        // A:", and the body follows indented on the next lines. The id and the time are printed
        // unchanged, since an answer has to copy them exactly to be accepted as evidence.
        std::string line = "- id " + comment.id + "; [" + comment.occurred_at + "] " + comment.source +
                           location(comment.file_path, comment.line);
        if (comment.review_thread_id)
            line += " thread=" + *comment.review_thread_id + "(" + comment.thread_status.value_or("unknown") + ")";
        // A decision is shown for entries whose source is "review" only; on an entry from another
        // source it is passed over.
        if (comment.source == "review" && comment.review_decision) line += " decision=" + *comment.review_decision;
        line += " by " + comment.actor + ":";
        lines.push_back(line);
        lines.push_back(indented(comment.body));
    }
    return lines;
}

// Serves both the prompt and the sizing of batches in run_turn_inference, so the size counted
// there is that of the text first rendered for the input.
std::string input_block(const TurnInput& input) {
    return join(input_lines(input), "\n");
}

}  // namespace

// Takes pointers, so a selection of inputs can be rendered without copying them. The blocks appear
// in the order given.
std::string turn_user_text(const std::vector<const TurnInput*>& inputs) {
    std::string text = "Infer turn ownership for these board-scoped pull requests.\nReturn JSON matching the schema.";
    for (const TurnInput* input : inputs) text += "\n" + input_block(*input);
    return text;
}

// Describes to the provider the shape that validate_turn_answer checks again on arrival: the same
// member names, one to three evidence items, two confidence levels and no further members. Keep
// the two in step, since a member added only here would make the validation drop each entry that
// carries it.
Json turn_inference_schema() {
    Json verdict = Json::object();
    verdict["type"] = "object";
    verdict["properties"] = Json::object();
    auto& properties = verdict["properties"];
    properties["pullRequestId"] = {{"type", "string"},
                                   {"description", "A pull request id exactly as listed in the input."}};
    properties["owner"] = {
        {"type", "string"},
        {"enum", {"viewer", "author", "none"}},
        {"description", "The participant whose move it is. Use none for no action owed or external blockage."}};
    properties["sinceEventAt"] = {
        {"type", "string"},
        {"description",
         "Optional timestamp copied verbatim from an input comment, review, request, push, or thread that handed off "
         "the turn."}};
    properties["rationale"] = {
        {"type", "string"},
        {"description", "One reviewer-facing sentence naming what was said or done, not just who commented last."}};
    properties["evidence"] = {{"type", "array"},
                              {"items", {{"type", "string"}}},
                              {"minItems", 1},
                              {"maxItems", 3},
                              {"description", "One to three input ids or timestamps that support the verdict."}};
    properties["confidence"] = {{"type", "string"}, {"enum", {"high", "low"}}};
    // sinceEventAt is not listed, because the prompt lets the model omit it; the validation
    // accepts its absence too.
    verdict["required"] = {"pullRequestId", "owner", "rationale", "evidence", "confidence"};
    verdict["additionalProperties"] = false;

    Json schema = Json::object();
    schema["$schema"] = "http://json-schema.org/draft-07/schema#";
    schema["type"] = "object";
    schema["properties"] = {{"turns", {{"type", "array"}, {"items", verdict}}}};
    schema["required"] = {"turns"};
    schema["additionalProperties"] = false;
    return schema;
}

// Judges each entry by itself: a flawed one is dropped and the others stay, while an answer
// without a "turns" array throws as a whole. Ids, times and evidence have to occur in the input
// that was asked about, so nothing the model made up is passed on in them. A pull request that
// gets no acceptable entry is absent from the result, and run_turn_inference counts it as missing.
domain::TurnVerdictMap validate_turn_answer(const Json& answer, const std::vector<const TurnInput*>& pending) {
    const Json* turns = answer.is_object() ? find_member(answer, "turns") : nullptr;
    if (!turns || !turns->is_array()) throw Error(kTurnMissingVerdictsMessage);
    std::map<std::string, const TurnInput*> by_id;
    // Only the inputs of this batch are entered, so an entry about a pull request from another
    // batch is dropped like one with an unknown id.
    for (const TurnInput* input : pending) by_id.emplace(input->id, input);
    static const std::set<std::string> kMembers{"pullRequestId", "owner",    "sinceEventAt",
                                                "rationale",     "evidence", "confidence"};
    domain::TurnVerdictMap kept;
    for (const Json& entry : *turns) {
        if (!entry.is_object()) continue;
        // One unknown member is enough to reject the entry, in line with additionalProperties
        // being false in the schema.
        bool shape_ok = true;
        for (const auto& [name, value] : entry.items())
            if (!kMembers.contains(name)) shape_ok = false;
        auto id_text = optional_string(entry, "pullRequestId");
        auto owner_text = optional_string(entry, "owner");
        auto rationale_text = optional_string(entry, "rationale");
        auto confidence = optional_string(entry, "confidence");
        const Json* evidence = find_member(entry, "evidence");
        const Json* since = find_member(entry, "sinceEventAt");
        if (!shape_ok || !id_text || !owner_text || !rationale_text || !confidence || !evidence) continue;
        // Leaving sinceEventAt out is fine, but a null or a number in its place drops the entry.
        if (since && !since->is_string()) continue;
        auto owner = domain::parse_turn_owner(*owner_text);
        if (!owner || (*confidence != "high" && *confidence != "low")) continue;
        if (!evidence->is_array() || evidence->empty() || evidence->size() > 3) continue;
        // The loop below reads each item as text and relies on this check having passed.
        if (!std::all_of(evidence->begin(), evidence->end(), [](const Json& e) { return e.is_string(); })) continue;

        const std::string id = trim(*id_text);
        // The first acceptable entry for an id wins. An id enters kept only at the very end, so an
        // entry rejected on the way does not block a later, better one for the same pull request.
        if (id.empty() || kept.contains(id)) continue;
        auto input = by_id.find(id);
        if (input == by_id.end()) continue;
        const std::string rationale = cut_text(*rationale_text, kTurnRationaleMaxCharacters);
        if (rationale.empty()) continue;

        const std::vector<std::string> allowed = allowed_turn_evidence(*input->second);
        std::vector<std::string> kept_evidence;
        // Items that are blank, too long, repeated or not found in the input are skipped one by
        // one, and the verdict stands as long as one remains: a known id given twice beside an
        // invented one leaves a single item.
        for (const Json& item : *evidence) {
            std::string text = trim(item.get<std::string>());
            // This length is counted in bytes, whereas the limit on the rationale counts code
            // points.
            if (text.empty() || text.size() > kTurnEvidenceMaxCharacters) continue;
            if (std::find(kept_evidence.begin(), kept_evidence.end(), text) != kept_evidence.end()) continue;
            if (std::find(allowed.begin(), allowed.end(), text) == allowed.end()) continue;
            if (kept_evidence.size() < 3) kept_evidence.push_back(text);
        }
        if (kept_evidence.empty()) continue;

        std::optional<std::string> since_event_at;
        if (since) {
            std::string text = trim(since->get<std::string>());
            if (!text.empty()) {
                const std::vector<std::string> times = allowed_turn_times(*input->second);
                // This continue belongs to the loop over the entries, so a time that does not
                // occur in the input drops the whole verdict, unlike an unknown evidence item. A
                // blank time never gets here and counts as omitted.
                if (std::find(times.begin(), times.end(), text) == times.end()) continue;
                since_event_at = text;
            }
        }
        kept.emplace(id, domain::TurnVerdict{*owner, since_event_at, rationale, kept_evidence, *confidence});
    }
    return kept;
}

namespace {

std::vector<std::string> digest_ids(const domain::BoardDigest& digest) {
    std::vector<std::string> ids;
    for (const auto& item : digest.items) ids.push_back(item.id);
    return ids;
}

// The inputs of `ids` in their order, from the entries derived without
// verdicts; each entry's record must carry its review bodies.
std::vector<TurnInput> build_turn_inputs(store::StatementRunner& runner, const std::vector<std::string>& ids,
                                         const std::map<std::string, const domain::ReviewStateEntry*>& entry_by_id,
                                         const std::string& viewer_login) {
    // The discussions of all ids are fetched with one call before the loop, which then takes out
    // one list per pull request.
    std::map<std::string, std::vector<DiscussionEntry>> discussion = read_discussions(runner, ids);

    std::vector<TurnInput> inputs;
    for (const std::string& id : ids) {
        auto entry_found = entry_by_id.find(id);
        // An id without an entry is skipped, so the result can be shorter than ids but keeps their
        // order.
        if (entry_found == entry_by_id.end()) continue;
        const domain::ReviewStateEntry& entry = *entry_found->second;
        const domain::PullRequestRecord& record = entry.pull_request;
        TurnInput input;
        input.id = id;
        input.repository = record.repository;
        input.number = record.number;
        input.title = record.title;
        input.author_login = record.author_id;
        input.viewer_login = viewer_login;
        input.state = record.state;
        input.is_draft = record.is_draft;
        input.updated_at = record.updated_at;
        if (record.status_check_rollup) input.checks_state = record.status_check_rollup->state;
        // The owner, time and reason derived without any verdict. The prompt offers them to the
        // model as the tiebreak for unclear discussions.
        input.structural_turn = {domain::turn_owner_name(entry.turn.owner), entry.turn.since_event_at, entry.reason};
        // Requests to other reviewers are left out, since the prompt lists these under
        // "Outstanding review requests to viewer".
        for (const auto& request : record.review_requests)
            if (domain::same_login(request.reviewer_id, viewer_login))
                input.outstanding_review_requests.push_back({request.reviewer_id, non_empty(request.requested_at)});

        const domain::ReviewRecord* latest = domain::latest_review_by(record, viewer_login);
        if (latest) {
            TurnViewerReview review;
            review.decision = latest->decision;
            review.submitted_at = latest->submitted_at;
            if (latest->body && !trim(*latest->body).empty())
                review.body = cut_text(*latest->body, kTurnBodyMaxCharacters);
            review.commit_sha = non_empty(latest->commit_sha);
            // Either of two signs is enough: the commit reviewed and the latest commit are both
            // known and differ, or the activity holds a commit event later than the review. The
            // second still works when one of the commit ids is missing. A commit at the very
            // instant of the review does not count as later.
            review.commits_landed_after =
                (review.commit_sha && !record.latest_commit_sha.empty() &&
                 *review.commit_sha != record.latest_commit_sha) ||
                std::any_of(record.activity.begin(), record.activity.end(), [&](const auto& event) {
                    return event.type == "commit" && strictly_after(event.occurred_at, latest->submitted_at);
                });
            input.viewer_latest_review = std::move(review);
        }

        for (const auto& thread : record.threads) {
            if (thread.is_resolved) continue;
            input.unresolved_threads.push_back({thread.id, thread.is_outdated.value_or(false), thread.file_path,
                                                thread.line, thread.last_actor_id, thread.last_activity_at,
                                                thread.participant_ids});
        }
        // The most recent activity comes first, so the cut below drops the threads that have been
        // quiet longest. Being stable, the sort keeps threads with equal times in the record's
        // order, which keeps the prompt and the fingerprint the same from run to run.
        std::stable_sort(input.unresolved_threads.begin(), input.unresolved_threads.end(),
                         [](const TurnThread& left, const TurnThread& right) {
                             return strictly_after(left.last_activity_at, right.last_activity_at);
                         });
        if (input.unresolved_threads.size() > kTurnUnresolvedThreadLimit)
            input.unresolved_threads.resize(kTurnUnresolvedThreadLimit);

        // Takes the list out of the map instead of copying it; an id without any discussion gets
        // an empty list from operator[]. The ids should be distinct, since a repeated one would
        // find its list already taken.
        std::vector<DiscussionEntry> entries = std::move(discussion[id]);
        // The discussion starts at the viewer's latest review or, without one, at the creation of
        // the pull request. An entry at the same instant as the anchor is kept, and an empty
        // anchor keeps all of them.
        const std::string anchor = latest ? latest->submitted_at : record.created_at;
        std::vector<DiscussionEntry> kept;
        for (auto& comment : entries)
            if (anchor.empty() || at_or_after(comment.occurred_at, anchor)) kept.push_back(std::move(comment));
        // Dropping from the front keeps the latest entries and relies on the list being oldest
        // first, as the prompt's heading says. With three entries more than the limit, the first
        // three go.
        if (kept.size() > kTurnCommentLimit) kept.erase(kept.begin(), kept.end() - kTurnCommentLimit);
        for (auto& comment : kept) comment.body = cut_text(comment.body, kTurnBodyMaxCharacters);
        input.comments = std::move(kept);
        inputs.push_back(std::move(input));
    }
    return inputs;
}

}  // namespace

// Builds the inputs from the database alone, deriving the reviewer inbox again to learn each
// structural turn. board_turn_inputs reaches the same kind of input from a board that is already
// derived. For the same data both have to produce equal inputs: a difference would change the
// fingerprint, and a verdict stored by way of one would not be found by way of the other.
std::vector<TurnInput> read_turn_inputs(store::StatementRunner& runner, const domain::BoardDigest& digest,
                                        TimePoint now) {
    const std::vector<std::string> ids = digest_ids(digest);
    if (ids.empty()) return {};
    std::vector<domain::PullRequestRecord> records = readmodel::read_pull_request_records(
        runner, readmodel::PullRequestSelection::ids(ids), now, readmodel::ChildColumns::ForRecord);
    if (records.empty()) return {};

    const std::string viewer_login = accounts::read_viewer_login(runner);
    readmodel::Actors actors = readmodel::read_actors(runner, records, viewer_login);
    domain::InboxInput inbox_input;
    inbox_input.viewer = actors.viewer;
    inbox_input.actors = actors.actors;
    // The records are moved only now because read_actors above still needed them.
    inbox_input.pull_requests = std::move(records);
    inbox_input.now = now;
    inbox_input.last_seen_at_by_pull_request_id = readmodel::last_seen_map(readmodel::read_board_items(runner));
    domain::ReviewerInbox inbox = domain::build_reviewer_inbox(std::move(inbox_input));
    // The map points into inbox, which has to stay alive and unchanged until the inputs are built.
    std::map<std::string, const domain::ReviewStateEntry*> entry_by_id;
    // Inactive entries are searched as well, so a digest item is found in whichever of the two
    // lists it landed. Should an id be in both, the active entry is taken.
    for (const auto* list : {&inbox.items, &inbox.inactive_items})
        for (const auto& entry : *list) entry_by_id.emplace(entry.pull_request.id, &entry);
    return build_turn_inputs(runner, ids, entry_by_id, viewer_login);
}

// Uses the turns a board has already derived instead of building the inbox a second time. The
// wanted entries are copied, because review bodies are filled into them while the board's own
// entries stay as they are.
std::vector<TurnInput> board_turn_inputs(store::StatementRunner& runner, const domain::BoardSources& sources,
                                         const domain::BoardDigest& digest) {
    const std::vector<std::string> ids = digest_ids(digest);
    if (ids.empty()) return {};
    // The board derived its entries from records without review bodies; the
    // inputs quote them, so only they are read again.
    std::map<std::string, domain::ReviewStateEntry> entries;
    const std::set<std::string> wanted(ids.begin(), ids.end());
    for (const auto* list : {&sources.inbox.items, &sources.inbox.inactive_items})
        for (const auto& entry : *list)
            if (wanted.contains(entry.pull_request.id)) entries.emplace(entry.pull_request.id, entry);
    // Reviews without a body get no entry here, and the loop below then leaves their record
    // untouched.
    std::map<std::string, std::string> body_by_review;
    for (const store::Row& row :
         readmodel::read_child_rows(runner, readmodel::ChildList::Reviews, ids, readmodel::ChildColumns::ForRecord))
        if (auto body = optional_string(row, "body"))
            body_by_review.emplace(optional_string(row, "id").value_or(""), std::move(*body));
    std::map<std::string, const domain::ReviewStateEntry*> entry_by_id;
    for (auto& [id, entry] : entries) {
        for (auto& review : entry.pull_request.reviews) {
            auto body = body_by_review.find(review.id);
            if (body != body_by_review.end()) review.body = body->second;
        }
        // The pointer stays valid because elements of a std::map do not move and entries outlives
        // the call below.
        entry_by_id.emplace(id, &entry);
    }
    return build_turn_inputs(runner, ids, entry_by_id, accounts::read_viewer_login(runner));
}

// "turns" is an object keyed by pull request id and is present even when empty, while
// "errorMessage" appears only after a failure.
void to_json(Json& json, const TurnVerdictsResult& result) {
    json = Json::object();
    Json turns = Json::object();
    for (const auto& [id, verdict] : result.turns) turns[id] = verdict;
    json["turns"] = turns;
    if (result.error_message) json["errorMessage"] = *result.error_message;
}

namespace {

// A row as it was read, with absent columns as empty texts. Nothing about it has been checked yet;
// valid_stored_verdicts decides whether it may be used.
struct StoredVerdict {
    std::string fingerprint;
    std::string model;
    std::string verdict_json;
};

std::map<std::string, StoredVerdict> read_stored(store::StatementRunner& runner, const std::vector<TurnInput>& inputs) {
    std::map<std::string, StoredVerdict> stored;
    if (inputs.empty()) return stored;
    Json ids = Json::array();
    for (const auto& input : inputs) ids.push_back(input.id);
    // The ids travel as one JSON array that SQLite's json_each unfolds into rows, so the statement
    // has a single parameter however many ids there are. The outer array is the parameter list,
    // and the id array is its only element.
    for (const store::Row& row :
         runner.select("select pull_request_id, fingerprint, model, verdict_json from ai_turn_verdicts "
                       "where pull_request_id in (select value from json_each($1))",
                       Json::array({ids}))) {
        stored[optional_string(row, "pull_request_id").value_or("")] = {
            optional_string(row, "fingerprint").value_or(""), optional_string(row, "model").value_or(""),
            optional_string(row, "verdict_json").value_or("")};
    }
    return stored;
}

// Rows go only when their pull request is no longer stored as open: an
// inference over one board filter never throws away the verdicts of another.
void delete_closed_verdicts(store::StatementRunner& runner) {
    // Verdicts go too when their pull request has no row left in pull_requests at all.
    runner.execute(
        "delete from ai_turn_verdicts where pull_request_id not in "
        "(select id from pull_requests where state = 'open')");
}

// A missing record, one of another shape and an empty message all read as no failure, so callers
// need to test the optional only.
std::optional<std::string> failure_message(store::StatementRunner& runner) {
    auto record = store::read_setting_record(runner, store::kAiTurnInferenceLastFailureKey);
    if (!record || !record->is_object()) return std::nullopt;
    auto message = optional_string(*record, "message");
    if (!message || message->empty()) return std::nullopt;
    return message;
}

// The prompt of one batch, within the Codex argument cap: when it is too
// large, the oldest comments are dropped, one at a time from the input with
// the most of them, until it fits or nothing is left to drop.
StructuredRequest batch_request(const AiCallConfig& config, std::vector<TurnInput> batch) {
    // The batch is this function's own copy: comments dropped below are missing from the prompt
    // only, not from the inputs the caller validates and fingerprints against.
    StructuredRequest request{turn_system_text(), "", kTurnSchemaName, turn_inference_schema()};
    auto render = [&] {
        std::vector<const TurnInput*> pointers;
        for (const auto& input : batch) pointers.push_back(&input);
        request.user = turn_user_text(pointers);
    };
    render();
    if (config.provider != kCodexProvider) return request;
    // The measure covers the whole prompt, rubric and schema included, so the text has to be
    // rendered again after each drop before it is measured anew.
    while (codex_structured_prompt(request.system, request.user, request.schema_name, request.schema).size() >
           kCodexPromptMaxBytes) {
        // Among equal counts max_element returns the first. Inputs with 5 and 3 comments shrink to
        // 4 and 3, then 3 and 3, then 2 and 3, then 2 and 2, so the loss is spread and no
        // discussion is emptied while another stays long.
        auto most = std::max_element(batch.begin(), batch.end(), [](const TurnInput& left, const TurnInput& right) {
            return left.comments.size() < right.comments.size();
        });
        if (most == batch.end() || most->comments.empty()) break;
        most->comments.erase(most->comments.begin());
        render();
    }
    return request;
}

}  // namespace

// Returns the stored verdicts that still answer the present question. A new comment or an edited
// title alters the fingerprint and makes the row useless, as does another model. Such rows are not
// deleted here: they stay until a new verdict replaces them or their pull request is no longer
// open.
domain::TurnVerdictMap valid_stored_verdicts(store::StatementRunner& runner, const std::vector<TurnInput>& inputs,
                                             const std::string& model) {
    const auto stored = read_stored(runner, inputs);
    domain::TurnVerdictMap valid;
    for (const auto& input : inputs) {
        auto found = stored.find(input.id);
        // The model is compared first, which spares the hashing for rows that belong to another
        // one.
        if (found == stored.end() || found->second.model != model ||
            found->second.fingerprint != turn_input_fingerprint(input, model))
            continue;
        // With false as the last argument, text that is not JSON gives a discarded value instead
        // of an exception.
        Json json = Json::parse(found->second.verdict_json, nullptr, false);
        if (auto verdict = domain::read_turn_verdict(json)) valid.emplace(input.id, *verdict);
    }
    return valid;
}

// Reads what is stored and never calls a provider. Only the enabled switch is checked, not the
// key, since no call is made. With AI mode off or an empty board the result is empty and carries
// no earlier failure message either.
TurnVerdictsResult get_turn_verdicts(store::StatementRunner& runner, const domain::BoardDigest& digest, TimePoint now) {
    if (digest.items.empty()) return {};
    const AiSettings settings = read_ai_settings(runner);
    if (!settings.enabled) return {};
    return stored_turn_verdicts(runner, read_turn_inputs(runner, digest, now), settings.model);
}

// For callers that already hold the inputs. The message comes from the last inference run that was
// stored, whichever pull requests it covered, so it can stand beside verdicts that are perfectly
// valid.
TurnVerdictsResult stored_turn_verdicts(store::StatementRunner& runner, const std::vector<TurnInput>& inputs,
                                        const std::string& model) {
    TurnVerdictsResult result;
    result.turns = valid_stored_verdicts(runner, inputs, model);
    result.error_message = failure_message(runner);
    return result;
}

// Builds the inputs first and hands over; a caller that already has them can use
// infer_turn_verdicts_for_inputs and save the reading.
TurnVerdictsResult infer_turn_verdicts(store::Database& database, const AiProvider& provider, const Clock& clock,
                                       const domain::BoardDigest& digest, const AiCallConfig& config, bool force) {
    return infer_turn_verdicts_for_inputs(database, provider, clock, read_turn_inputs(database, digest, clock.now()),
                                          config, force);
}

// The provider is asked before the transaction begins, so a slow answer does not keep the database
// locked. The writes then share one transaction: the verdicts, the clearing of closed pull
// requests and the failure record take effect together or not at all.
TurnVerdictsResult infer_turn_verdicts_for_inputs(store::Database& database, const AiProvider& provider,
                                                  const Clock& clock, const std::vector<TurnInput>& inputs,
                                                  const AiCallConfig& config, bool force) {
    TurnInference inference = run_turn_inference(database, provider, clock, inputs, config, force);
    // Without inputs nothing was asked, and an earlier failure record is left in place.
    if (!inference.had_inputs) return inference.result;
    database.transaction([&](store::Connection& connection) { store_turn_inference(connection, inference, clock); });
    return inference.result;
}

// Asks the provider for the verdicts that are missing and writes nothing; store_turn_inference
// does that with the value returned. With force the stored verdicts are not consulted and each
// input is asked about again. If that call then fails, the result lacks the verdict, although its
// old row remains in the table.
TurnInference run_turn_inference(store::StatementRunner& runner, const AiProvider& provider, const Clock& clock,
                                 const std::vector<TurnInput>& inputs, const AiCallConfig& config, bool force) {
    TurnInference inference;
    inference.model = config.model;
    // Taken once before the calls, so the rows of one run share the same time.
    inference.generated_at = format_iso_time(clock.now());
    TurnVerdictsResult& result = inference.result;
    if (inputs.empty()) return inference;
    // Separates "nothing on the board" from "everything already answered". In the second case no
    // call is made, but the storing step still runs and removes an outdated failure message.
    inference.had_inputs = true;
    if (!force) result.turns = valid_stored_verdicts(runner, inputs, config.model);

    // The pointers here and in the batches refer to elements of inputs, which must not change
    // during the run.
    std::vector<const TurnInput*> pending;
    for (const auto& input : inputs)
        if (!result.turns.contains(input.id)) pending.push_back(&input);

    // Batches bound both the pull requests and the text of one call.
    std::vector<std::vector<const TurnInput*>> batches;
    std::size_t batch_characters = 0;
    for (const TurnInput* input : pending) {
        // The extra one is the newline that turn_user_text puts before each block.
        const std::size_t size = input_block(*input).size() + 1;
        // A new batch starts when the last one is full by count or would grow past the size limit.
        // With a limit of 100 and blocks of 60, 50 and 200, each lands in its own batch: 60 + 50
        // is too much, and so is 50 + 200. A block above the limit is thus still sent, alone.
        if (batches.empty() || batches.back().size() >= kTurnBatchPullRequests ||
            (!batches.back().empty() && batch_characters + size > kTurnBatchCharacters)) {
            batches.emplace_back();
            batch_characters = 0;
        }
        batches.back().push_back(input);
        batch_characters += size;
    }

    std::optional<std::string> call_failure;
    for (const auto& batch : batches) {
        // Copies are handed over because batch_request may remove comments from them, while
        // validation and fingerprint below need the inputs in full.
        std::vector<TurnInput> copies;
        for (const TurnInput* input : batch) copies.push_back(*input);
        domain::TurnVerdictMap verdicts;
        try {
            Json answer = provider.request_structured_output(config, batch_request(config, std::move(copies)));
            verdicts = validate_turn_answer(answer, batch);
        } catch (const Error& error) {
            // Only the first failure is kept for the message, and an error without text is
            // replaced by a general one. The loop goes on, so one failed batch does not cost the
            // verdicts of the others. An exception of another type is not caught and ends the run.
            if (!call_failure) call_failure = error.what()[0] ? std::string(error.what()) : kTurnCallFailedMessage;
            continue;
        }
        for (const TurnInput* input : batch) {
            auto found = verdicts.find(input->id);
            if (found == verdicts.end()) continue;
            // The fingerprint is made from the full input, even if its prompt lost comments to the
            // size cap, because later reads also compute it from the full input. One made from the
            // shortened copy would never match.
            inference.fresh.push_back({input->id, turn_input_fingerprint(*input, config.model), found->second});
            result.turns.insert(*found);
        }
    }

    std::size_t missing = 0;
    for (const auto& input : inputs)
        if (!result.turns.contains(input.id)) ++missing;
    // The error of a failed call explains more than a count and is preferred. Otherwise two
    // unanswered pull requests give "Turn inference returned no valid verdict for 2 pull
    // requests." When none is missing, no message is set.
    if (missing > 0)
        result.error_message =
            call_failure.value_or("Turn inference returned no valid verdict for " + std::to_string(missing) +
                                  " pull request" + (missing == 1 ? "" : "s") + ".");
    return inference;
}

// Opens no transaction of its own; call it inside one, as infer_turn_verdicts_for_inputs does, so
// that a failure halfway leaves the earlier state.
void store_turn_inference(store::StatementRunner& runner, const TurnInference& inference, const Clock& clock) {
    if (!inference.had_inputs) return;
    // The table holds one row per pull request, so a fresh verdict replaces the earlier one even
    // if that came from another model. Verdicts reused from the table are not in fresh and keep
    // their row and their time.
    for (const TurnInference::Fresh& fresh : inference.fresh)
        runner.execute(
            "insert into ai_turn_verdicts (pull_request_id, fingerprint, model, verdict_json, generated_at) "
            "values ($1, $2, $3, $4, $5) on conflict (pull_request_id) do update set "
            "fingerprint = excluded.fingerprint, model = excluded.model, verdict_json = excluded.verdict_json, "
            "generated_at = excluded.generated_at",
            Json::array({fresh.pull_request_id, fresh.fingerprint, inference.model,
                         to_compact_text(Json(fresh.verdict)), inference.generated_at}));
    delete_closed_verdicts(runner);
    // Either branch makes the record describe this run: a complete one removes the message of an
    // earlier failure, which would otherwise still be shown beside the new verdicts.
    if (inference.result.error_message)
        store::write_setting(runner, store::kAiTurnInferenceLastFailureKey,
                             Json{{"message", *inference.result.error_message}}, clock);
    else
        store::delete_setting(runner, store::kAiTurnInferenceLastFailureKey);
}

// Works on its own copy of the digest and returns it. Items without a verdict stay as they were
// derived, so an empty map changes nothing, and verdicts for pull requests the digest does not
// list are ignored.
domain::BoardDigest apply_turn_verdicts(domain::BoardDigest digest, const domain::TurnVerdictMap& turns, TimePoint now,
                                        const domain::AttentionThresholds& thresholds) {
    using domain::TurnOwner;
    using domain::WaitingUrgency;
    // The metrics count every open board item, listed or not; only the listed
    // ones can change, so each count moves by their change.
    long long your_move_delta = 0, author_delta = 0, stalled_delta = 0;
    for (auto& item : digest.items) {
        auto found = turns.find(item.id);
        if (found != turns.end()) {
            // The comparison counts as 0 or 1. The old owner is subtracted here and the new one
            // added at the end, so a move from viewer to author gives -1 and +1, while an
            // unchanged owner cancels out.
            your_move_delta -= item.waiting_on == TurnOwner::Viewer;
            author_delta -= item.waiting_on == TurnOwner::Author;
            const domain::TurnVerdict& verdict = found->second;
            // The digest does not carry the workflow state: an item stalled
            // without an overdue wait is stalled by staleness, which a verdict
            // does not change.
            const bool stale = item.is_stalled && item.waiting_urgency != WaitingUrgency::Overdue;
            item.waiting_on = verdict.owner;
            // Without a usable time the derived age and urgency are kept, because there is nothing
            // to measure a new wait from. The exception is a verdict of no owner, which clears the
            // urgency below.
            if (verdict.since_event_at && domain::parse_time_milliseconds(verdict.since_event_at)) {
                item.waiting_age = domain::compact_age(verdict.since_event_at, now);
                const long long elapsed =
                    epoch_milliseconds(now) - *domain::parse_time_milliseconds(verdict.since_event_at);
                const long long hour = 60LL * 60 * 1000;
                // The larger limit is tested first and both limits are inclusive. With 24 hours
                // for elevated and 72 for overdue, a wait of 30 hours is elevated and one of
                // exactly 72 is overdue. When it is nobody's move, the length of the wait does not
                // matter.
                item.waiting_urgency = verdict.owner == TurnOwner::None                    ? WaitingUrgency::None
                                       : elapsed >= thresholds.overdue_after_hours * hour  ? WaitingUrgency::Overdue
                                       : elapsed >= thresholds.elevated_after_hours * hour ? WaitingUrgency::Elevated
                                                                                           : WaitingUrgency::None;
            } else if (verdict.owner == TurnOwner::None) {
                item.waiting_urgency = WaitingUrgency::None;
            }
            const bool was_stalled = item.is_stalled;
            // stale was determined before the urgency was overwritten, and that order matters. An
            // item stalled only by an overdue wait is released when the verdict shows a shorter
            // one, whereas one stalled for staleness stays stalled.
            item.is_stalled = stale || item.waiting_urgency == WaitingUrgency::Overdue;
            // The casts make this a signed difference: an item that is released counts -1, a newly
            // stalled one +1.
            stalled_delta += static_cast<long long>(item.is_stalled) - static_cast<long long>(was_stalled);
            item.turn_rationale = verdict.rationale;
            item.turn_confidence = verdict.confidence;
            your_move_delta += item.waiting_on == TurnOwner::Viewer;
            author_delta += item.waiting_on == TurnOwner::Author;
        }
    }
    digest.metrics.stalled_count += stalled_delta;
    digest.metrics.your_move_count += your_move_delta;
    digest.metrics.waiting_on_author_count += author_delta;
    return digest;
}

}  // namespace quorvane::ai
