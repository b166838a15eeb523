/*
 * Builds, stores and serves a model-written brief of a pull request for its reviewer.
 * PrBriefs::generate lets one caller run while others for the same pull request wait on its
 * result; the run reads facts and a cache key in one snapshot, adds code and patches, renders the
 * prompt, asks the provider, validates the answer and writes one row. PrBriefs::get puts that row
 * through the same validation and recomputes the key to see whether it is stale. Schema, prompt
 * wording, to_json and validate_pr_brief share one answer shape and have to change together.
 */
#include "core/ai/brief.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <future>

#include "core/ai/board_item.hpp"
#include "core/ai/chat.hpp"
#include "core/ai/codex.hpp"
#include "core/ai/discussion.hpp"
#include "core/domain/actor.hpp"
#include "core/domain/ages.hpp"
#include "core/domain/review_state.hpp"
#include "core/readmodel/board_scope.hpp"
#include "core/readmodel/pull_request_records.hpp"
#include "core/readmodel/pull_request_rows.hpp"
#include "core/util/digest.hpp"
#include "core/util/error.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace quorvane::ai {

namespace {

// Has to hold the same words as the "kind" enum in pr_brief_schema; validate_pr_brief turns a word
// that is not listed here into "other".
constexpr const char* kSinceKinds[] = {"commit", "comment", "review", "thread", "check", "other"};

// A missing member, a null or a non-string value reads as an empty string, so callers building a
// key or a result need no separate null handling.
std::string text_or_empty(const Json& row, const char* name) {
    const Json* value = find_member(row, name);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// A model text kept to `limit` characters, marked when cut.
std::string keep_model_text(const std::string& text, std::size_t limit) {
    return shorten_to(text, limit);
}

// Nothing means the member is absent or not a string, while an empty string means it was there but
// blank. Testing for an object first lets callers pass array entries of whatever JSON type the
// model sent.
std::optional<std::string> trimmed_text(const Json& object, const char* name) {
    const Json* value = object.is_object() ? find_member(object, name) : nullptr;
    if (!value || !value->is_string()) return std::nullopt;
    return trim(value->get<std::string>());
}

// Every line of `text` with two blanks in front.
std::string indented(const std::string& text) {
    // The first line gets its blanks here, later ones after each line feed, so "a\nb" becomes "
    // a\n  b". An empty text still yields two blanks.
    std::string out = "  ";
    for (char c : text) {
        out += c;
        if (c == '\n') out += "  ";
    }
    return out;
}

// Gives at least one line, even for an empty text. "a\nb\n" gives "a" and "b"; "a\n\n" gives "a"
// and one empty line, because only the last empty piece is dropped.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // A final line feed ends the last line rather than starting an empty one.
    if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
    return lines;
}

// Instants, so offsets and fractions compare as times; an unparsable time
// is never later than anything.
bool later_than(const std::string& time, const std::optional<long long>& anchor) {
    // No anchor means there is no known moment at which the viewer looked or acted, so everything
    // counts as new. This test comes before the parsing.
    if (!anchor) return true;
    auto at = domain::parse_time_milliseconds(time);
    return at && *at > *anchor;
}

// The anchor only moves forward: a missing, unparsable or older time leaves it as it was, so times
// can be fed in without regard to order.
void keep_latest(std::optional<long long>& anchor, const std::optional<std::string>& time) {
    if (!time) return;
    auto at = domain::parse_time_milliseconds(*time);
    if (at && (!anchor || *at > *anchor)) anchor = at;
}

// Strictly earlier, so equal instants give false both ways and the stable sorts below keep such
// entries in the order they came in.
bool earlier_time(const std::string& left, const std::string& right) {
    auto l = domain::parse_time_milliseconds(left);
    auto r = domain::parse_time_milliseconds(right);
    return l && r && *l < *r;
}

std::string numbered_snippet(const std::string& code, long long first_line, long long thread_line) {
    const std::vector<std::string> lines = split_lines(code);
    const long long last = first_line + static_cast<long long>(lines.size()) - 1;
    const std::size_t width = std::to_string(std::max(last, first_line)).size();
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const long long number = first_line + static_cast<long long>(i);
        std::string label = std::to_string(number);
        if (label.size() < width) label.insert(0, width - label.size(), ' ');
        out.push_back(std::string(number == thread_line ? ">" : " ") + " " + label + "  " + lines[i]);
    }
    return join(out, "\n");
}

std::string location_or_none(const std::optional<std::string>& file_path, const std::optional<long long>& line) {
    return thread_location(file_path, line).value_or("(no file recorded)");
}

// The insert in run_generation conflicts on pull request and kind, so a new brief replaces the old
// one and this finds one row or none.
store::Rows read_cache_row(store::StatementRunner& runner, const std::string& id) {
    return runner.select(
        "select cache_key, model, content_json, generated_at from ai_summaries "
        "where pull_request_id = $1 and kind = 'pr-brief'",
        Json::array({id}));
}

// These are the exact strings a note may name as its thread. Threads without a file path
// contribute nothing, and repeated locations may appear because the list is only searched, not
// counted.
std::vector<std::string> read_allowed_locations(store::StatementRunner& runner, const std::string& id) {
    std::vector<std::string> locations;
    for (const Json& row :
         runner.select("select file_path, line from review_threads where pull_request_id = $1", Json::array({id}))) {
        std::optional<std::string> file;
        std::optional<long long> line;
        if (row["file_path"].is_string()) file = row["file_path"].get<std::string>();
        if (row["line"].is_number_integer()) line = row["line"].get<long long>();
        if (auto location = thread_location(file, line)) locations.push_back(*location);
    }
    return locations;
}

}  // namespace

// ---- Records ----

Json to_json(const PrBrief& brief) {
    // Writes the shape that validate_pr_brief reads, since the stored row goes back through it in
    // get. A renamed key here would make stored briefs fail validation or lose fields.
    Json json = Json::object();
    json["yourMove"] = brief.your_move;
    json["whatThisDoes"] = Json{{"overview", brief.what_this_does}};
    Json threads = Json::array();
    for (const auto& thread : brief.threads) threads.push_back(Json{{"file", thread.file}, {"note", thread.note}});
    Json conversation = Json::object();
    conversation["overview"] = brief.conversation;
    conversation["threads"] = std::move(threads);
    json["conversation"] = std::move(conversation);
    Json since = Json::array();
    for (const auto& change : brief.since_you_looked) {
        Json entry = Json::object();
        entry["kind"] = change.kind;
        entry["text"] = change.text;
        // Left out when absent instead of being written as an empty value; the validator skips an
        // entry whose detail is present but is not a string.
        if (change.detail) entry["detail"] = *change.detail;
        since.push_back(std::move(entry));
    }
    json["sinceYouLooked"] = std::move(since);
    return json;
}

Json to_json(const PrBriefResult& result) {
    Json json = Json::object();
    json["content"] = to_json(result.content);
    json["generatedAt"] = result.generated_at;
    json["model"] = result.model;
    json["isStale"] = result.is_stale;
    return json;
}

std::optional<std::string> thread_location(const std::optional<std::string>& file_path,
                                           const std::optional<long long>& line) {
    if (!file_path || file_path->empty()) return std::nullopt;
    if (line) return *file_path + ":" + std::to_string(*line);
    return *file_path;
}

// Only yourMove and whatThisDoes.overview are required and throw when absent or blank; whatever
// else is malformed is dropped or left empty. Both fresh answers and stored rows pass through, so
// a stricter rule here also makes get ignore briefs stored earlier.
PrBrief validate_pr_brief(const Json& answer, const std::vector<std::string>& allowed_locations) {
    // An answer that is not an object is treated as an empty one, so it fails with the ordinary
    // message about the missing move.
    const Json value = answer.is_object() ? answer : Json::object();
    PrBrief brief;
    auto move = trimmed_text(value, "yourMove");
    if (!move || move->empty()) throw Error(kBriefMissingMoveMessage);
    brief.your_move = keep_model_text(*move, kBriefNarrativeMaxCharacters);

    const Json* what = find_member(value, "whatThisDoes");
    auto overview = what ? trimmed_text(*what, "overview") : std::nullopt;
    if (!overview || overview->empty()) throw Error(kBriefMissingOverviewMessage);
    brief.what_this_does = keep_model_text(*overview, kBriefNarrativeMaxCharacters);

    if (const Json* conversation = find_member(value, "conversation"); conversation && conversation->is_object()) {
        // A missing or blank conversation overview is accepted as empty text, because the schema
        // asks for an empty string when there are no threads.
        brief.conversation =
            keep_model_text(trimmed_text(*conversation, "overview").value_or(""), kBriefNarrativeMaxCharacters);
        const Json* threads = find_member(*conversation, "threads");
        if (threads && threads->is_array()) {
            for (const Json& entry : *threads) {
                // The limit counts the notes kept so far, not the entries read, so rejected
                // entries do not use up room for later good ones.
                if (brief.threads.size() >= kBriefThreadNoteLimit) break;
                auto file = trimmed_text(entry, "file");
                auto note = trimmed_text(entry, "note");
                if (!file || !note || file->empty() || note->empty()) continue;
                // The location must match character for character, which drops notes on threads
                // the model made up. When get validates a stored brief, a note also disappears if
                // its thread is no longer recorded at that file and line.
                if (std::find(allowed_locations.begin(), allowed_locations.end(), *file) == allowed_locations.end())
                    continue;
                // The first note for a location wins. Several threads on the same file and line
                // share one location string and so get a single note.
                if (std::any_of(brief.threads.begin(), brief.threads.end(),
                                [&](const PrBriefThreadNote& kept) { return kept.file == *file; }))
                    continue;
                brief.threads.push_back({*file, keep_model_text(*note, kBriefNoteMaxCharacters)});
            }
        }
    }

    if (const Json* since = find_member(value, "sinceYouLooked"); since && since->is_array()) {
        for (const Json& entry : *since) {
            if (brief.since_you_looked.size() >= kBriefSinceLimit) break;
            auto text = trimmed_text(entry, "text");
            if (!text || text->empty()) continue;
            const Json* detail = find_member(entry, "detail");
            // A detail of the wrong type discards the whole change, whereas a blank detail further
            // down only loses the detail.
            if (detail && !detail->is_string()) continue;
            PrBriefChange change;
            // Set first and replaced only by a known word, so a missing, misspelt or non-string
            // kind still gives a usable entry.
            change.kind = "other";
            if (auto kind = trimmed_text(entry, "kind"))
                for (const char* known : kSinceKinds)
                    if (*kind == known) change.kind = known;
            change.text = keep_model_text(*text, kBriefNoteMaxCharacters);
            if (detail) {
                std::string kept = trim(detail->get<std::string>());
                if (!kept.empty()) change.detail = keep_model_text(kept, kBriefNoteMaxCharacters);
            }
            brief.since_you_looked.push_back(std::move(change));
        }
    }
    return brief;
}

// Hashes everything that should make a stored brief count as outdated: prompt version, model, head
// commit, GitHub update time, last look and viewer. The key is never used to find a row, only to
// compare with the one stored beside the brief, so a mismatch marks the brief stale without hiding
// it.
std::string pr_brief_cache_key(store::StatementRunner& runner, std::string_view pull_request_id,
                               std::string_view model) {
    const Json id = std::string(pull_request_id);
    std::string head, updated, last_seen;
    store::Rows rows = runner.select("select latest_commit_sha, github_updated_at from pull_requests where id = $1",
                                     Json::array({id}));
    // A pull request without a row leaves head and update time empty; the key is still computed,
    // not refused.
    if (!rows.empty()) {
        head = text_or_empty(rows.front(), "latest_commit_sha");
        updated = text_or_empty(rows.front(), "github_updated_at");
    }
    // "archived_at is not null" sorts false before true, so a live board item is preferred to an
    // archived one, whichever was seen later.
    store::Rows items = runner.select(
        "select last_seen_at from board_items where board_id = $1 and pull_request_id = $2 "
        "order by archived_at is not null, last_seen_at desc limit 1",
        Json::array({readmodel::kDefaultBoardId, id}));
    if (!items.empty()) last_seen = text_or_empty(items.front(), "last_seen_at");
    // Order and separator are part of the key: moving a line or adding one changes each key and
    // turns all stored briefs stale. Raising kBriefPromptVersion has that effect on purpose, so do
    // it when the prompt or schema changes, because their text is not hashed.
    const std::vector<std::string> lines{"pr-brief",
                                         "prompt-v" + std::to_string(kBriefPromptVersion),
                                         std::string(model),
                                         head,
                                         updated,
                                         last_seen,
                                         accounts::read_viewer_login(runner)};
    return sha256_hex(join(lines, "\n"));
}

// ---- Facts ----

std::vector<BriefThread> brief_threads(const domain::PullRequestRecord& record, std::string_view viewer_login) {
    // Reduces each recorded thread to the facts the prompt prints, then orders them newest
    // activity first.
    std::vector<BriefThread> threads;
    for (const auto& thread : record.threads) {
        BriefThread one;
        one.file_path = thread.file_path;
        one.line = thread.line;
        one.status = thread.is_resolved ? "resolved" : "unresolved";
        // An unknown outdated flag is taken as not outdated, so the prompt does not claim that new
        // commits touched the thread.
        one.is_outdated = thread.is_outdated.value_or(false);
        one.last_actor_login = thread.last_actor_id;
        one.participants = thread.participant_ids;
        // The board's own predicate, so the brief and the board agree.
        one.awaiting_your_reply = domain::thread_awaits_viewer(record, thread, viewer_login);
        one.last_activity_at = thread.last_activity_at;
        threads.push_back(std::move(one));
    }
    // The arguments are swapped to sort latest activity first. The prompt takes threads from the
    // front up to kBriefThreadLimit, so the long-quiet ones are the ones that fall away.
    std::stable_sort(threads.begin(), threads.end(), [](const BriefThread& left, const BriefThread& right) {
        return earlier_time(right.last_activity_at, left.last_activity_at);
    });
    return threads;
}

// The starting point is the latest of three things: the recorded look, the viewer's own activity
// and the viewer's own comments. With a look at 10:00 and an own comment at 11:00, another
// person's push at 10:30 is left out and one at 11:05 is reported. With none of the three,
// everything by other people is reported.
std::vector<BriefEvent> events_since_last_look(const domain::PullRequestRecord& record,
                                               const std::vector<BriefDiscussionEntry>& discussion,
                                               std::string_view viewer_login,
                                               const std::optional<std::string>& last_seen_at) {
    std::optional<long long> anchor;
    // Feeding in the recorded look first is not required; keep_latest gives the same anchor in
    // whatever order the candidates arrive.
    keep_latest(anchor, last_seen_at);
    for (const auto& event : record.activity)
        if (domain::same_login(event.actor_id, viewer_login)) keep_latest(anchor, event.occurred_at);
    for (const auto& entry : discussion)
        if (domain::same_login(entry.actor, viewer_login)) keep_latest(anchor, entry.time);

    std::vector<BriefEvent> events;
    for (const auto& event : record.activity) {
        if (domain::same_login(event.actor_id, viewer_login) || !later_than(event.occurred_at, anchor)) continue;
        events.push_back({event.type, event.actor_id, event.title, event.body, event.occurred_at});
    }
    for (const auto& entry : discussion) {
        if (domain::same_login(entry.actor, viewer_login) || !later_than(entry.time, anchor)) continue;
        // Discussion entries carry no title of their own, so one is made here; a review comment on
        // a file names its location instead.
        std::string title = "Commented on the pull request";
        if (entry.source == "review_comment" && entry.file_path)
            title = "Commented on " + *thread_location(entry.file_path, entry.line);
        events.push_back({entry.source, entry.actor, std::move(title), entry.body, entry.time});
    }
    // Activity and discussion were appended one after the other and are merged by time here. The
    // prompt keeps the tail of this list, so oldest first is needed for the newest events to
    // survive.
    std::stable_sort(events.begin(), events.end(), [](const BriefEvent& left, const BriefEvent& right) {
        return earlier_time(left.time, right.time);
    });
    return events;
}

// ---- Prompt ----

std::string cut_brief_text(std::string_view text, std::size_t limit) {
    // The limit counts code points, not bytes, and the marker comes on top: a cut text is 12
    // characters longer than the limit. Callers with a byte cap must measure the result.
    if (code_point_count(text) <= limit) return std::string(text);
    return first_code_points(text, limit) + "\n(truncated)";
}

// Several sentences quote headings and marks that pr_brief_user_text writes, such as the Commits
// section and the ">" in the gutter, so rename them in both places. The text itself is not part of
// the cache key; only the prompt version is.
std::string pr_brief_system_text() {
    static const char* const kSentences[] = {
        "You write a reviewer's brief for one GitHub pull request: orient an experienced reviewer to what this PR "
        "actually does and what they must decide, with real technical substance.",
        "Use only the metadata, diff, threads, comments, and events provided; never invent files, behavior, events, "
        "people, or numbers.",
        "Reference file paths exactly as they appear in the diff or thread list.",
        "Write in a direct, concrete, second-person voice addressed to the reviewer ('you'), naming the actors who "
        "acted.",
        "Lead with substance the reviewer cannot get from a glance: what the code does, what is contested, what "
        "changed since they last looked, and what to look at first.",
        "You may highlight which changes are the most substantial, subtle, or worth scrutinizing, and where the open "
        "questions are, as long as every call-out is grounded in the provided diff or discussion. Do not declare the "
        "code correct or incorrect, well- or badly-written, or invent risks that the diff and discussion do not show.",
        "Never pad the brief with turn bookkeeping or absent data: do not recite the waiting age, do not explain that "
        "it is the reviewer's turn because they were requested, and never tell the reviewer to go check something the "
        "data does not contain (for example an unknown check status) \u2014 simply omit it.",
        "State each fact once, in the single field where it belongs; do not repeat the same point across fields.",
        "The provided waiting side and counts are authoritative; never contradict them. When a turn rationale is "
        "listed, use it to explain why it is that side's move.",
        "Write in plain, natural language, as a colleague would say it. Never echo this prompt's internal vocabulary "
        "into the output \u2014 no 'waiting side', 'turn rationale', 'queue reason', 'listed facts', or other "
        "data-field names; say it plainly instead ('it's your turn', 'still with the author'). When there is little "
        "to say, say it in a sentence rather than padding to a length.",
        "When the reviewer has never looked at the pull request and has no prior review, it is new to them: never "
        "write 'back in your court', 'since you looked', or anything else implying a prior pass \u2014 frame the "
        "brief as a first orientation.",
        "sinceYouLooked covers only what actually happened after the reviewer's last look or review; never restate "
        "open points that were already true before it.",
        "Unresolved review threads are weak evidence, not open obligations: people answer a round of threads with one "
        "top-level reply ('addressed all your comments') instead of replying in each, and pull requests routinely "
        "merge with threads still unresolved. Treat a thread as genuinely open only when its discussion is newer than "
        "the other side's latest reply or push; a thread left unanswered behind a later broad response was seen and "
        "set aside, and on a merged or closed pull request unresolved threads need no action at all.",
        "Attribute every action to the actor who did it; never fold other participants' review history into 'you'. "
        "Write logins exactly as given \u2014 recast a sentence rather than capitalizing a login \u2014 and do not "
        "use bare first names or community shorthand.",
        "When a 'Current code at review-thread locations' section is present, it shows the code exactly as it stands "
        "at the head commit, so you may say whether the code a thread discusses still looks the way the discussion "
        "describes or has since changed \u2014 but only as grounded observation of what is shown, never invented "
        "analysis. Each snippet is line-numbered at its head-commit line numbers, and a '>' in the gutter marks the "
        "thread's own line.",
        "When a 'Commits' section is present, it lists the author's own commit messages for the changes this pull "
        "request introduces; treat them as grounded evidence of the author's stated intent for what-this-does and "
        "since-you-looked, but never let a commit message override what the diff actually shows.",
    };
    std::vector<std::string> sentences(std::begin(kSentences), std::end(kSentences));
    return join(sentences, " ");
}

namespace {

// One entry of a list section: the lines it renders as.
using SectionEntry = std::vector<std::string>;

// Counts what the entry takes up once the prompt lines are joined: "- a" and "  b" are 3 bytes
// each plus a line feed, 8 together. Line feeds inside a line are already part of its size.
std::size_t entry_bytes(const SectionEntry& entry) {
    std::size_t bytes = 0;
    for (const std::string& line : entry) bytes += line.size() + 1;  // with its line feed
    return bytes;
}

// Last is for lists that run oldest first and should lose their oldest entries; First is for lists
// whose front matters more.
enum class Keep { First, Last };

// The entries a cap keeps, whole and contiguous, from the front or the back.
struct KeptEntries {
    // Index into the full entry list, so the kept range is first up to first + count.
    std::size_t first = 0;
    std::size_t count = 0;
    std::size_t bytes = 0;
};

// Stops at the first entry that does not fit, even if a smaller one beyond it would. For entries
// of 10, 20 and 30 bytes and a cap of 45, First keeps 10 and 20 (30 bytes), while Last keeps only
// the 30, since 30 + 20 is over. Without a cap everything is kept; a cap of 0 keeps nothing.
KeptEntries keep_within(const std::vector<SectionEntry>& entries, std::optional<std::size_t> cap, Keep keep) {
    KeptEntries kept;
    for (std::size_t taken = 0; taken < entries.size(); ++taken) {
        const SectionEntry& entry = keep == Keep::First ? entries[taken] : entries[entries.size() - 1 - taken];
        const std::size_t bytes = entry_bytes(entry);
        if (cap && kept.bytes + bytes > *cap) break;
        kept.bytes += bytes;
        ++kept.count;
    }
    // Entries chosen from the back are still written in their original order: with one of three
    // kept, the range starts at index 2.
    kept.first = keep == Keep::First ? 0 : entries.size() - kept.count;
    return kept;
}

void append_entries(std::vector<std::string>& lines, const std::vector<SectionEntry>& entries,
                    const KeptEntries& kept) {
    for (std::size_t i = kept.first; i < kept.first + kept.count; ++i)
        lines.insert(lines.end(), entries[i].begin(), entries[i].end());
}

// "(3 more commits left out to fit the size limit)".
std::string left_out_line(std::size_t count, const std::string& what) {
    return "(" + std::to_string(count) + " " + what + " left out to fit the size limit)";
}

// At most `limit` bytes of `text`, never cutting inside a character.
std::string first_bytes(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // In UTF-8 the bytes after the first of a character have the form 10xxxxxx, so the cut steps
    // back until it stands on a first byte. "aé" is 3 bytes; a limit of 2 would split the é, so
    // the result is "a". The index is in range because the text is longer than the limit.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

}  // namespace

// Renders the sections in a fixed order, each first held to its entry limits and then to its byte
// cap, if it has one. The sizes reported through section_bytes cover the entries only; headings,
// the leading facts, the closing instructions and the "left out" lines are not in them and cannot
// be capped.
std::string pr_brief_user_text(const BriefPromptInput& input, const BriefPromptLimits& limits,
                               BriefSectionBytes* section_bytes) {
    // No cap and a cap of 0 differ: the first keeps the whole section, the second empties it.
    auto cap = [&](BriefSection section) -> std::optional<std::size_t> {
        auto found = limits.section_bytes.find(section);
        if (found == limits.section_bytes.end()) return std::nullopt;
        return found->second;
    };
    BriefSectionBytes measured;
    const domain::ReviewerInboxItem& item = input.item;
    std::vector<std::string> lines;
    lines.push_back("Repository: " + input.repository);
    lines.push_back("Pull request #" + std::to_string(input.number) + ": " + input.title);
    lines.push_back("Author: " + input.author_login);
    lines.push_back("The reviewer reading this brief is " + input.viewer_login + ".");
    lines.push_back("State: " + input.state + (input.is_draft ? " (draft)" : ""));
    // One known number is enough for the line; the unknown ones show as "?", as in "+10 / -?
    // across 3 files".
    if (input.additions || input.deletions || input.changed_files) {
        auto number = [](const std::optional<long long>& value) {
            return value ? std::to_string(*value) : std::string("?");
        };
        lines.push_back("Size: +" + number(input.additions) + " / -" + number(input.deletions) + " across " +
                        number(input.changed_files) + " files");
    }
    std::string waiting = "Waiting on: " + domain::waiting_on_name(item.waiting_on);
    // Without someone to wait for there is no age worth stating, so only the side and the urgency
    // are printed.
    if (item.waiting_on != domain::TurnOwner::None) waiting += " for " + item.waiting_age;
    waiting += " (urgency " + domain::waiting_urgency_name(item.waiting_urgency) +
               (domain::is_stalled(item) ? ", stalled" : "") + ")";
    lines.push_back(waiting);
    lines.push_back("Queue reason: " + item.reason);
    lines.push_back("Reviewer's last review: " + item.user_last_review_decision +
                    (item.approval_stale ? " (now stale \u2014 branch moved after the approval)" : ""));
    lines.push_back("Changes-requested rounds so far: " + std::to_string(item.review_rounds));
    // The ISO time decides whether there was a look at all; the other field is only the text to
    // show for it.
    lines.push_back("Reviewer last looked: " + (item.last_seen_at_iso ? item.last_seen_at : std::string("never")));
    if (item.turn_rationale)
        lines.push_back("Turn rationale: " + *item.turn_rationale +
                        (item.turn_confidence == "low" ? " (tentative)" : ""));
    // Only failing or pending checks are mentioned. The system text tells the model not to bring
    // up an unknown check state, so such a state is not put before it.
    if (item.checks && (item.checks->state == "failure" || item.checks->state == "pending"))
        lines.push_back("Head-commit checks: " + item.checks->state);
    if (!item.other_reviewers.empty()) {
        std::vector<std::string> reviewers;
        for (const auto& reviewer : item.other_reviewers) reviewers.push_back(reviewer.login + " " + reviewer.decision);
        lines.push_back("Other reviewers: " + join(reviewers, ", "));
    }

    lines.push_back("");
    lines.push_back("Description:");
    if (!input.description || trim(*input.description).empty()) {
        lines.push_back("(none)");
    } else {
        std::string description = cut_brief_text(*input.description, kBriefDescriptionLimit);
        // The character limit has already been applied; this is the byte cap, which can still be
        // exceeded. The extra 1 is the line feed that follows the description.
        if (auto limit = cap(BriefSection::Description); limit && description.size() + 1 > *limit) {
            constexpr std::string_view kMarker = "\n(truncated)";
            // Reserves the marker and the line feed: a cap of 100 leaves 100 - 12 - 1 = 87 bytes
            // of text. A cap of 13 or less leaves no room, and the description is then left out
            // altogether.
            const std::size_t room = *limit > kMarker.size() + 1 ? *limit - kMarker.size() - 1 : 0;
            // Cuts the raw description again and not the text already shortened, which may end in
            // a marker that would then be doubled or cut in half.
            const std::string kept =
                trim(first_bytes(first_code_points(*input.description, kBriefDescriptionLimit), room));
            description = kept.empty() ? std::string() : kept + std::string(kMarker);
        }
        // Nothing is recorded in measured here, so the section counts as 0 bytes and
        // pr_brief_user_text_within moves on to the next one.
        if (description.empty()) {
            lines.push_back("(description left out to fit the size limit)");
        } else {
            measured[BriefSection::Description] = description.size() + 1;
            lines.push_back(std::move(description));
        }
    }

    lines.push_back("");
    lines.push_back("Activity since the reviewer last looked, oldest first:");
    {
        // Skips from the front because the list runs oldest first: were the limit 20, then 25
        // events would start at index 5.
        const std::size_t skip = input.events.size() > kBriefEventLimit ? input.events.size() - kBriefEventLimit : 0;
        std::vector<SectionEntry> entries;
        for (std::size_t i = skip; i < input.events.size(); ++i) {
            const BriefEvent& event = input.events[i];
            SectionEntry entry{"- [" + event.time + "] " + event.type + " by " + event.actor + ": " + event.title};
            if (event.body && !event.body->empty())
                entry.push_back(indented(cut_brief_text(*event.body, kBriefBodyLimit)));
            entries.push_back(std::move(entry));
        }
        // The byte cap also takes the oldest events first, so what remains is the stretch leading
        // up to now.
        const KeptEntries kept = keep_within(entries, cap(BriefSection::Events), Keep::Last);
        measured[BriefSection::Events] = kept.bytes;
        // The cases are worded differently so that the model does not take activity removed for
        // size as no activity. The count is printed before the kept events because the missing
        // ones came earlier.
        if (entries.empty())
            lines.push_back("(nothing new since the reviewer last looked)");
        else if (kept.count == 0)
            lines.push_back("(activity left out to fit the size limit)");
        else if (kept.count < entries.size())
            lines.push_back(left_out_line(entries.size() - kept.count, "earlier events"));
        append_entries(lines, entries, kept);
    }

    lines.push_back("");
    lines.push_back("Review threads:");
    {
        std::vector<SectionEntry> entries;
        // Entries are built only up to the thread limit, so the "left out" line below counts what
        // the byte cap removed, not threads beyond this limit.
        for (std::size_t i = 0; i < input.threads.size() && i < kBriefThreadLimit; ++i) {
            const BriefThread& thread = input.threads[i];
            std::vector<std::string> parts{thread.status};
            if (thread.awaiting_your_reply) parts.push_back("awaiting your reply");
            if (thread.is_outdated) parts.push_back("outdated by new commits");
            parts.push_back("participants: " +
                            (thread.participants.empty() ? std::string("unknown") : join(thread.participants, ", ")));
            if (thread.last_actor_login) parts.push_back("last reply by " + *thread.last_actor_login);
            entries.push_back(
                {"- " + location_or_none(thread.file_path, thread.line) + " \u2014 " + join(parts, ", ")});
        }
        // The list arrives newest activity first, so the cap removes the threads that have been
        // quiet longest, and the note about them follows the kept ones.
        const KeptEntries kept = keep_within(entries, cap(BriefSection::Threads), Keep::First);
        measured[BriefSection::Threads] = kept.bytes;
        if (entries.empty()) lines.push_back("(no review threads)");
        if (!entries.empty() && kept.count == 0) lines.push_back("(review threads left out to fit the size limit)");
        append_entries(lines, entries, kept);
        if (kept.count > 0 && kept.count < entries.size())
            lines.push_back(left_out_line(entries.size() - kept.count, "more review threads"));
    }

    // Absent when no mirror could be prepared. The heading is then omitted as well, since the
    // system text describes the section only for when it is present.
    if (input.code_context && !input.code_context->empty()) {
        lines.push_back("");
        lines.push_back("Current code at review-thread locations (head commit):");
        std::vector<SectionEntry> entries;
        std::size_t written = 0;
        for (const review::CodeContextEntry& entry : *input.code_context) {
            const std::string location = entry.file + ":" + std::to_string(entry.line);
            if (!entry.content) {
                entries.push_back({"- " + location + ": file no longer exists at the head commit."});
            } else if (written >= kBriefContextBudget) {
                // The location is still listed, so the model can tell that the code exists but was
                // not shown.
                entries.push_back({"- " + location + ": (code omitted: context budget reached)"});
            } else {
                const std::string code = cut_brief_text(*entry.content, kBriefSnippetLimit);
                // The budget is tested before a snippet is added and not after, so the last one
                // may run past it by up to its own length. Only the code counts, not the line
                // numbers or fences.
                written += code_point_count(code);
                // Fences and code form one entry, so a byte cap drops them together and cannot
                // leave an open fence behind. Without a start line the content is numbered from 1.
                entries.push_back({"- " + location + ":", "```",
                                   numbered_snippet(code, entry.start_line.value_or(1), entry.line), "```"});
            }
        }
        const KeptEntries kept = keep_within(entries, cap(BriefSection::CodeContext), Keep::First);
        measured[BriefSection::CodeContext] = kept.bytes;
        if (kept.count == 0) lines.push_back("(code left out to fit the size limit)");
        append_entries(lines, entries, kept);
        if (kept.count > 0 && kept.count < entries.size())
            lines.push_back(left_out_line(entries.size() - kept.count, "more code locations"));
    }

    lines.push_back("");
    lines.push_back("Recent discussion, oldest first:");
    {
        // Keeps the newest comments by skipping from the front, as for events; the list was sorted
        // oldest first in run_generation.
        const std::size_t count = input.discussion.size();
        const std::size_t skip = count > kBriefDiscussionLimit ? count - kBriefDiscussionLimit : 0;
        std::vector<SectionEntry> entries;
        for (std::size_t i = skip; i < count; ++i) {
            const BriefDiscussionEntry& entry = input.discussion[i];
            std::string line = "- [" + entry.time + "] " + entry.source;
            if (entry.file_path) line += " on " + *thread_location(entry.file_path, entry.line);
            entries.push_back(
                {line + " by " + entry.actor + ":", indented(cut_brief_text(entry.body, kBriefBodyLimit))});
        }
        const KeptEntries kept = keep_within(entries, cap(BriefSection::Discussion), Keep::Last);
        measured[BriefSection::Discussion] = kept.bytes;
        // "Nothing cached" only when nothing is: comments the cap took are
        // not the same news to the model.
        if (entries.empty())
            lines.push_back("(no comment text cached locally)");
        else if (kept.count == 0)
            lines.push_back("(comment text left out to fit the size limit)");
        else if (kept.count < entries.size())
            lines.push_back(left_out_line(entries.size() - kept.count, "earlier comments"));
        append_entries(lines, entries, kept);
    }

    if (input.commits && !input.commits->empty()) {
        lines.push_back("");
        lines.push_back("Commits (oldest first):");
        std::vector<SectionEntry> entries;
        // Taken from the oldest commit on, so beyond the limit the newest ones are missing.
        for (std::size_t i = 0; i < input.commits->size() && i < kBriefCommitLimit; ++i) {
            const review::MirrorCommit& commit = (*input.commits)[i];
            // Seven characters are enough to refer to a commit; a shorter hash is printed whole.
            std::string line = "- " + commit.sha.substr(0, 7);
            if (!commit.date.empty()) line += " " + commit.date;
            SectionEntry entry{line + " by " + commit.author + ": " + commit.subject};
            if (commit.body && !commit.body->empty())
                entry.push_back(indented(cut_brief_text(*commit.body, kBriefBodyLimit)));
            entries.push_back(std::move(entry));
        }
        const KeptEntries kept = keep_within(entries, cap(BriefSection::Commits), Keep::First);
        measured[BriefSection::Commits] = kept.bytes;
        if (kept.count == 0) lines.push_back("(commits left out to fit the size limit)");
        append_entries(lines, entries, kept);
        if (kept.count > 0 && kept.count < entries.size())
            lines.push_back(left_out_line(entries.size() - kept.count, "more commits"));
    }

    lines.push_back("");
    lines.push_back("Changed files and patches:");
    {
        // Patch text and file headings have separate caps, so patches can be given up while the
        // list of changed files stays complete.
        const std::optional<std::size_t> patch_cap = cap(BriefSection::Patches);
        const std::optional<std::size_t> files_cap = cap(BriefSection::Files);
        std::size_t written = 0;  // characters of patch text, for the standard budget
        std::size_t patch_bytes = 0;
        bool patches_full = false;
        std::size_t file_bytes = 0;
        std::size_t listed = 0;
        for (std::size_t i = 0; i < input.files.size() && i < kBriefFileEntryLimit; ++i) {
            const review::ChangedFile& file = input.files[i];
            // The empty first line separates the files and is counted as 1 byte of the Files
            // section.
            SectionEntry entry{"", "--- " + file.path + " (" + file.status + ", +" + std::to_string(file.additions) +
                                       " / -" + std::to_string(file.deletions) + ")"};
            std::optional<std::string> patch;
            if (!file.patch) {
                entry.push_back("(no text patch available)");
            } else if (written >= kBriefPatchBudget || patches_full) {
                entry.push_back("(patch omitted: diff budget reached)");
            } else {
                // The size limit for a single patch comes first, so the byte cap below measures
                // the text that would really be written, marker included.
                patch = cut_brief_text(*file.patch, kBriefPatchLimit);
                // With a cap of 1000, 700 bytes written and a patch of 400, the sum with its line
                // feed is 1101, so this patch is omitted.
                if (patch_cap && patch_bytes + patch->size() + 1 > *patch_cap) {
                    // Later patches go too, so what is kept is a prefix of
                    // the diff rather than a sample of its smaller files.
                    patches_full = true;
                    // Cleared so that the block below does not write the patch after its heading
                    // already said it was omitted.
                    patch.reset();
                    entry.push_back("(patch omitted: diff budget reached)");
                }
            }
            // Measured after the notes are added, so an omitted patch makes the Files section
            // larger by its 37-byte note while Patches shrinks.
            const std::size_t bytes = entry_bytes(entry);
            // Leaves before the heading is written, so a file is either listed with its heading or
            // counted in the closing line, and its patch never appears alone.
            if (files_cap && file_bytes + bytes > *files_cap) break;
            file_bytes += bytes;
            ++listed;
            lines.insert(lines.end(), entry.begin(), entry.end());
            if (patch) {
                written += code_point_count(*patch);
                patch_bytes += patch->size() + 1;
                lines.push_back(std::move(*patch));
            }
        }
        measured[BriefSection::Patches] = patch_bytes;
        measured[BriefSection::Files] = file_bytes;
        // Covers both reasons for a missing file, the entry limit and the byte cap, because listed
        // counts only headings that were written.
        if (input.files.size() > listed) {
            lines.push_back("");
            lines.push_back("(" + std::to_string(input.files.size() - listed) + " more changed files not listed)");
        }
    }

    lines.push_back("");
    // These instructions use the field names of pr_brief_schema and come last, outside the caps,
    // so shrinking a prompt never removes them.
    lines.push_back("Write the brief fields:");
    lines.push_back(
        "- yourMove: orient yourself to what matters now \u2014 what the author changed or resolved, the key open "
        "question to settle, and what to look at first. Keep turn mechanics to a single clause; no waiting age, no "
        "'requested as a reviewer', no unknown-check nagging.");
    lines.push_back(
        "- whatThisDoes: a brief overview of the problem being solved and the behavior that changes. Keep it short "
        "and high-level \u2014 a rough idea of what this is about, not how it is implemented, and do not enumerate "
        "the files or areas it touches. When a Commits section is present, use the author's commit messages for "
        "stated intent, but ground every claim in the diff.");
    lines.push_back(
        "- conversation: an overview of where the threads stand (do not open with a raw thread count), plus one note "
        "per thread you can say something concrete about; skip threads you cannot. Where the code-at-head section "
        "shows a thread's requested change already applied (or the file since deleted), say so.");
    lines.push_back(
        "- sinceYouLooked: a few synthesized takeaways about what changed that affects your decision \u2014 did the "
        "author address your change requests in code or only in discussion, is the ball back in your court, did new "
        "commits invalidate your prior review. Group related events, lead with the implication, put any count in the "
        "optional detail; never a turn-mechanics-only or unknown-data entry, and omit unchanged facts entirely.");
    // Replaces the caller's sizes as a whole, so a section that wrote nothing this time does not
    // keep a number from an earlier rendering.
    if (section_bytes) *section_bytes = std::move(measured);
    return join(lines, "\n");
}

// Describes to the model the shape that validate_pr_brief accepts. The validator does not rely on
// it: counts, kinds and locations are checked again on the answer. It is also part of the Codex
// prompt size, so longer descriptions leave less room for the pull request there.
Json pr_brief_schema() {
    auto text = [](const char* description) {
        Json json = Json::object();
        json["type"] = "string";
        if (description) json["description"] = description;
        return json;
    };
    // Closes the object to properties not named, so every field must be declared here before the
    // model may send it.
    auto object = [](Json properties, Json required) {
        Json json = Json::object();
        json["type"] = "object";
        json["properties"] = std::move(properties);
        json["required"] = std::move(required);
        json["additionalProperties"] = false;
        return json;
    };

    Json what = object(
        Json{{"overview", text("One to three plain sentences giving a rough idea of what this pull request is "
                               "about: the problem it solves and how behavior changes, grounded in the diff and "
                               "description. Do not walk through the implementation approach or enumerate the areas "
                               "it touches.")}},
        Json::array({"overview"}));

    Json thread = object(
        Json{{"file", text("A thread location exactly as listed above.")},
             {"note",
              text("One or two sentences on where that discussion stands and what it would take to resolve it.")}},
        Json::array({"file", "note"}));
    Json threads = Json::object();
    threads["type"] = "array";
    threads["description"] =
        "One short note per review thread you can say something concrete about, keyed by the thread's location "
        "exactly as listed. Skip any thread you cannot say something concrete about.";
    // The same constant ends the loop in the validator, so the model is not asked for notes that
    // would be thrown away.
    threads["maxItems"] = kBriefThreadNoteLimit;
    threads["items"] = std::move(thread);
    Json conversation = object(
        Json{{"overview", text("Three to five sentences on where the discussion stands: what is contested or still "
                               "open, what is settled, and who is waiting on whom. Do not open with a raw thread "
                               "count. Empty string when there are no threads.")},
             {"threads", std::move(threads)}},
        Json::array({"overview", "threads"}));

    // Repeats the words of kSinceKinds; a kind added only here would be stored as "other".
    Json kind = Json::object();
    kind["type"] = "string";
    kind["enum"] = Json::array({"commit", "comment", "review", "thread", "check", "other"});
    kind["default"] = "other";
    // Detail is not in the required list, so the model can omit it. Kind is required here, though
    // the validator also copes without it.
    Json change =
        object(Json{{"kind", std::move(kind)},
                    {"text", text("One or two sentences, led by the consequence for your review and then the context "
                                  "behind it. Name the actors; never headline a raw count.")},
                    {"detail", text("Optional supporting evidence behind the takeaway \u2014 the specific thread, "
                                    "file, or count.")}},
               Json::array({"kind", "text"}));
    Json since = Json::object();
    since["type"] = "array";
    since["description"] =
        "What changed since the reviewer last looked that affects their review decision \u2014 synthesized into a "
        "few takeaways, not a transcript. Each entry must be a real change to the code or discussion; never emit an "
        "entry that only restates turn mechanics or absent data. Empty array when nothing material moved.";
    since["maxItems"] = kBriefSinceLimit;
    since["items"] = std::move(change);

    Json schema = Json::object();
    schema["$schema"] = "http://json-schema.org/draft-07/schema#";
    schema["type"] = "object";
    schema["properties"] = Json{
        {"yourMove",
         text("Three to five sentences orienting you to what matters on this PR right now: what the author changed or "
              "resolved since your last pass, the key open question or disagreement you must settle, and the one "
              "thing to look at first. State whose turn it is in at most a single clause \u2014 never recite the "
              "waiting age, the requested-review mechanics, or an unknown check status. Lead with substance, not turn "
              "bookkeeping.")},
        {"whatThisDoes", std::move(what)},
        {"conversation", std::move(conversation)},
        {"sinceYouLooked", std::move(since)}};
    schema["required"] = Json::array({"yourMove", "whatThisDoes", "conversation", "sinceYouLooked"});
    schema["additionalProperties"] = false;
    return schema;
}

// Shrinks one section at a time in the order of kBriefShrinkOrder, rendering again after each
// step. A prompt that already fits is returned in full. If it is still too large once those
// sections are used up, the last rendering is returned as it is.
std::string pr_brief_user_text_within(const BriefPromptInput& input, std::size_t max_prompt_bytes) {
    const std::string system = pr_brief_system_text();
    const Json schema = pr_brief_schema();
    // Measures the complete prompt with system text and schema, since the limit applies to all of
    // it and not to the user text alone.
    auto prompt_bytes = [&](const std::string& user) {
        return codex_structured_prompt(system, user, kBriefSchemaName, schema).size();
    };
    BriefPromptLimits limits;
    BriefSectionBytes taken;
    std::string user = pr_brief_user_text(input, limits, &taken);
    // The cap counts bytes, so each step takes from one section the bytes
    // the prompt is over; a section whose whole entries do not come out
    // exact is capped again until it fits or is empty, then the next gives.
    for (BriefSection section : kBriefShrinkOrder) {
        // Say the limit is 1000, the prompt 1300 and the section 500 bytes in entries of 100. It
        // is 300 over, so the cap becomes 200 and two entries stay. If the "left out" line adds 55
        // bytes, the size is 1055, the next cap is 200 - 55 = 145, one entry stays and the prompt
        // is about 955.
        for (std::size_t size = prompt_bytes(user); size > max_prompt_bytes; size = prompt_bytes(user)) {
            const std::size_t current = taken[section];
            // An empty section has nothing more to give. This also ends the loop: each round caps
            // below the current size, so the size falls until the prompt fits or reaches 0.
            if (current == 0) break;
            const std::size_t over = size - max_prompt_bytes;
            // Avoids wrapping below zero in unsigned arithmetic when the section is smaller than
            // the excess. Caps set for earlier sections stay in limits, so they do not grow back
            // while later ones shrink.
            limits.section_bytes[section] = current > over ? current - over : 0;
            user = pr_brief_user_text(input, limits, &taken);
        }
    }
    return user;
}

// ---- Briefs ----

PrBriefs::PrBriefs(DatabaseAccess database, const AiProvider& provider, ConfigResolver resolve_config,
                   CredentialsReader credentials, const review::Mirrors& mirrors, review::GithubFileLister github_files,
                   const Clock& clock)
    : database_(std::move(database)),
      provider_(provider),
      resolve_config_(std::move(resolve_config)),
      credentials_(std::move(credentials)),
      mirrors_(mirrors),
      github_files_(std::move(github_files)),
      clock_(clock) {}

// Reads the row, the thread locations and the inputs of the key in one snapshot, so a sync in
// between cannot mix old and new state. Nothing is generated here: without a row, or with an
// unreadable one, the result is empty.
std::optional<PrBriefResult> PrBriefs::get(const std::string& pull_request_id,
                                           const std::optional<std::string>& query) {
    return database_().snapshot([&](store::Connection& reader) -> std::optional<PrBriefResult> {
        // Comes first so that a pull request outside the caller's scope fails before its brief is
        // read.
        readmodel::assert_pull_request_in_board_scope(reader, pull_request_id, query);
        store::Rows rows = read_cache_row(reader, pull_request_id);
        if (rows.empty()) return std::nullopt;
        const Json& row = rows.front();
        const AiSettings settings = read_ai_settings(reader);
        PrBriefResult result;
        try {
            result.content = validate_pr_brief(parse_json_strict(text_or_empty(row, "content_json")),
                                               read_allowed_locations(reader, pull_request_id));
        } catch (const std::exception& failure) {
            // A row that no longer reads is as good as none: the screen offers
            // to generate a new brief instead of being stuck on an error.
            spdlog::warn("Ignoring the stored brief of {}: {}", pull_request_id, failure.what());
            return std::nullopt;
        }
        result.generated_at = text_or_empty(row, "generated_at");
        result.model = text_or_empty(row, "model");
        // Uses the model chosen in the settings now, not the one the brief was written with, so
        // switching models marks it stale. A stale brief is still returned, with the flag set.
        result.is_stale =
            pr_brief_cache_key(reader, pull_request_id, settings.model) != text_or_empty(row, "cache_key");
        return result;
    });
}

// Allows one run at a time for a pull request within this object. The first caller does the work
// on its own thread; later ones wait for the same future and get the same brief or the same
// exception.
PrBriefResult PrBriefs::generate(const std::string& pull_request_id, const std::optional<std::string>& query) {
    // A caller that joins still passes its own checks: AI on, and the pull
    // request inside the scope it asked from.
    resolve_config_();
    readmodel::assert_pull_request_in_board_scope(database_(), pull_request_id, query);
    // The lookup and the insertion below happen under one lock; if it were released between them,
    // two callers could both find nothing and both start a run.
    std::unique_lock lock(mutex_);
    if (auto found = running_.find(pull_request_id); found != running_.end()) {
        // Joining, not starting again: a second call would pay the model
        // twice and the later write, possibly the older answer, would win.
        std::shared_future<PrBriefResult> joined = found->second.result;
        ++found->second.joiners;
        // Must be released before waiting: the running caller needs this mutex to remove its
        // entry, and other pull requests would be held up too. The copied future stays valid after
        // that entry is gone.
        lock.unlock();
        return joined.get();
    }
    std::promise<PrBriefResult> promise;
    // Entered before the lock is released and before the work starts, so from here on a second
    // caller joins.
    running_.emplace(pull_request_id, Running{promise.get_future().share(), 0});
    lock.unlock();
    try {
        // The run uses the first caller's query for its scope check and board item; a joiner's
        // query served only its own check above.
        PrBriefResult result = run_generation(pull_request_id, query);
        // The value is set before the entry is removed, so a caller arriving in between finds a
        // finished run and returns at once instead of starting another.
        promise.set_value(result);
        std::lock_guard relock(mutex_);
        running_.erase(pull_request_id);
        return result;
    } catch (...) {
        // Hands the failure to the waiting callers as well. The entry is removed here too, or
        // later calls would keep joining the failed run and never try again.
        promise.set_exception(std::current_exception());
        std::lock_guard relock(mutex_);
        running_.erase(pull_request_id);
        throw;
    }
}

// Counts the callers that joined the current run, not the one doing the work. It is 0 both without
// a run and with a run nobody has joined.
int PrBriefs::joiners(const std::string& pull_request_id) {
    std::lock_guard lock(mutex_);
    auto found = running_.find(pull_request_id);
    return found == running_.end() ? 0 : found->second.joiners;
}

// Does the whole generation without holding mutex_, so a slow model call does not block other pull
// requests. The row is written last: an exception on the way leaves an earlier brief in place.
PrBriefResult PrBriefs::run_generation(const std::string& pull_request_id, const std::optional<std::string>& query) {
    // Resolved once and used throughout, so the cache key, the request and the stored row all name
    // the same model even if the settings change meanwhile.
    const AiCallConfig config = resolve_config_();
    store::Database& database = database_();
    readmodel::assert_pull_request_in_board_scope(database, pull_request_id, query);
    const TimePoint now = clock_.now();
    // The pull request and the credentials are checked before the snapshot, the mirror and the
    // model call, so a run that cannot succeed ends before the costly steps.
    auto stored = review::read_stored_pull_request(database, pull_request_id, now);
    if (!stored) throw Error(readmodel::kPullRequestNotFound);
    auto credentials = credentials_();
    if (!credentials) throw Error(kBriefNeedsGithubMessage);

    // The facts and the cache key come from one snapshot, so a sync landing
    // during the model call leaves the brief marked stale, not fresh.
    BriefPromptInput input;
    std::vector<std::string> allowed;
    std::vector<review::ThreadLocation> locations;
    std::string cache_key;
    database.read_snapshot([&](store::Connection& reader) {
        auto item = read_board_item(reader, now, pull_request_id, query);
        std::vector<domain::PullRequestRecord> records = readmodel::read_pull_request_records(
            reader, readmodel::PullRequestSelection::one(pull_request_id), now, readmodel::ChildColumns::ForRecord);
        if (!item || records.empty()) throw Error(readmodel::kPullRequestNotFound);
        const domain::PullRequestRecord& record = records.front();
        // The order in this block matters: the item, the viewer's login and the sorted discussion
        // must be filled in before the threads and events are derived from them.
        input.item = std::move(*item);
        input.viewer_login = accounts::read_viewer_login(reader);
        input.repository = record.repository;
        input.number = record.number;
        input.title = record.title;
        // The prompt always prints an author line, so a missing author gets a word in place of a
        // blank.
        input.author_login = record.author_id.empty() ? std::string("unknown") : record.author_id;
        input.state = record.state;
        input.is_draft = record.is_draft;
        input.additions = record.additions;
        input.deletions = record.deletions;
        input.changed_files = record.changed_files;
        input.description = record.description;
        auto discussion = read_discussions(reader, {pull_request_id});
        for (const DiscussionEntry& entry : discussion[pull_request_id])
            input.discussion.push_back(
                {entry.source, entry.actor, entry.body, entry.occurred_at, entry.file_path, entry.line});
        // Both the discussion section and its limit count on oldest first, because they keep the
        // end of the list.
        std::stable_sort(input.discussion.begin(), input.discussion.end(),
                         [](const BriefDiscussionEntry& left, const BriefDiscussionEntry& right) {
                             return earlier_time(left.time, right.time);
                         });
        input.threads = brief_threads(record, input.viewer_login);
        input.events =
            events_since_last_look(record, input.discussion, input.viewer_login, input.item.last_seen_at_iso);
        // Read in the same snapshot as the threads in the prompt, so the answer is judged by the
        // locations known when the model was asked, even if a sync changes them during the call.
        allowed = read_allowed_locations(reader, pull_request_id);
        locations = review::read_thread_locations(reader, pull_request_id);
        cache_key = pr_brief_cache_key(reader, pull_request_id, config.model);
    });

    // Runs after the snapshot has ended, so preparing the mirror does not keep a database read
    // open.
    auto handle = review::prepare_mirror(mirrors_, *stored, credentials->token, credentials->settings.api_base_url);
    // Code context and commits are extras: without a mirror their sections are left out and the
    // brief is still written.
    if (handle) {
        input.code_context = review::read_thread_code_context(mirrors_, *handle, locations);
        input.commits = review::read_mirror_commits(mirrors_, *handle);
    }
    auto files = review::list_pull_request_files(mirrors_, *stored, *credentials, handle, github_files_);
    // A failed listing and an empty one both stop here, since a brief without changed files would
    // have no diff to rest on.
    if (!files || files->empty()) throw Error(kBriefNoFilesMessage);
    input.files = std::move(*files);

    StructuredRequest request;
    request.system = pr_brief_system_text();
    // Only the Codex provider gets a prompt shrunk to a byte limit; the others get the full
    // rendering, bounded by the fixed entry and character limits.
    request.user = config.provider == kCodexProvider ? pr_brief_user_text_within(input, kCodexPromptMaxBytes)
                                                     : pr_brief_user_text(input);
    request.schema_name = kBriefSchemaName;
    request.schema = pr_brief_schema();
    const Json answer = provider_.request_structured_output(config, request);
    PrBriefResult result;
    result.content = validate_pr_brief(answer, allowed);
    // Takes the clock again, so the stored time is when the answer was ready and not when the
    // facts were read.
    result.generated_at = format_iso_time(clock_.now());
    result.model = config.model;
    result.is_stale = false;
    // Inserts or replaces the single brief row of this pull request. The key is the one from the
    // snapshot, not a new one, so the stored brief matches the facts the model really saw.
    database.execute(
        "insert into ai_summaries (pull_request_id, kind, cache_key, model, content_json, generated_at) "
        "values ($1, 'pr-brief', $2, $3, $4, $5) on conflict (pull_request_id, kind) do update set "
        "cache_key = excluded.cache_key, model = excluded.model, content_json = excluded.content_json, "
        "generated_at = excluded.generated_at",
        Json::array(
            {pull_request_id, cache_key, result.model, to_compact_text(to_json(result.content)), result.generated_at}));
    return result;
}

}  // namespace quorvane::ai
