/*
 * Answers a reviewer's questions about the pull requests on their board through a language model,
 * and keeps each conversation in the store. BoardChat::send drives it: it collects the earlier
 * turns, renders the rules and the board digest into one system text, asks the provider, and then
 * writes question and answer together in a single transaction. Threads belong to a board
 * fingerprint and stay live until archived_at is set, and reading, clearing and sending all rely
 * on that column. Counts of text are in code points, except for the Codex prompt, which is
 * measured in bytes.
 */
#include "core/ai/chat.hpp"

#include <algorithm>

#include "core/ai/codex.hpp"
#include "core/ai/discussion.hpp"
#include "core/domain/inbox_item.hpp"
#include "core/domain/untrusted_block.hpp"
#include "core/util/error.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace quorvane::ai {

namespace {

// Neighbouring string literals without a comma between them form one sentence, so a comma lost or
// added here silently merges or splits rules. Some rules name labels that item_lines prints, such
// as "turn rationale", so rewording a label there means rewording the rule here too.
constexpr const char* kRuleSentences[] = {
    "You are a review assistant embedded in a pull-request review dashboard.",
    "Answer ONLY from the board pull requests and facts provided below. They are the reviewer's entire "
    "responsibility scope; treat anything not listed as outside your knowledge.",
    "If the answer is not supported by the provided data, say you don't have that information for the current "
    "board — do not guess, and do not use any outside knowledge about these repositories.",
    "Never invent pull requests, people, numbers, statuses, commits, or events. Never reference a pull request that "
    "is not listed.",
    "When you reference a pull request, name it as the author's title followed by the number in round brackets — "
    "for example \"Alice's Add retry logic (#42)\" — so the reviewer can recognize it; never refer to a pull request "
    "by a "
    "bare number alone.",
    "Be concise and direct, and address the reviewer as 'you'. The provided waiting side (your court vs the "
    "author's) is authoritative; when a turn rationale is listed, use it to explain why it is that side's move.",
    "Answer in plain, natural language; never echo internal data labels like 'waiting side' or 'turn rationale' — "
    "say it plainly instead ('it's your turn', 'still with the author').",
    "Unresolved review threads are weak evidence, not open obligations: people answer a round of threads with one "
    "top-level reply ('addressed all your comments') instead of replying in each, and pull requests routinely merge "
    "with threads still unresolved. Treat a thread as genuinely open only when its discussion is newer than the "
    "other side's latest reply or push; unresolved counts alone never make a pull request someone's move.",
};

// Works on decoded code points, not bytes: U+0085 and U+00A0 take two bytes in UTF-8 and would be
// missed or split by a bytewise test. The first range covers tab through carriage return, line
// feeds included.
bool is_space(char32_t c) {
    return c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string number(long long value) {
    return std::to_string(value);
}

// Renders one pull request as a "- " line followed by lines indented by two spaces, leaving out
// optional facts that are absent or empty. The excerpts argument affects the comment lines at the
// end and nothing else, so lowering it shortens the text without losing any other fact.
std::vector<std::string> item_lines(const domain::BoardDigestItem& item, size_t excerpts) {
    std::vector<std::string> lines;
    lines.push_back("- " + item.repository + "#" + number(item.number) + " — " + item.title);
    lines.push_back("  author: " + item.author_login + "; state: " + item.state);
    std::string waiting = "  waiting on: " + domain::waiting_on_name(item.waiting_on);
    // With no turn owner there is nobody whose wait could be measured, so the age is left out.
    if (item.waiting_on != domain::TurnOwner::None) waiting += " for " + item.waiting_age;
    waiting += " (urgency " + domain::waiting_urgency_name(item.waiting_urgency);
    if (item.is_stalled) waiting += ", stalled";
    waiting += ")";
    lines.push_back(waiting);
    lines.push_back("  opened: " + item.opened_at + "; last active: " + item.updated_at);
    lines.push_back("  why it's here: " + item.reason);
    if (item.turn_rationale && !item.turn_rationale->empty()) {
        std::string rationale = "  turn rationale: " + *item.turn_rationale;
        if (item.turn_confidence && *item.turn_confidence == "low") rationale += " (tentative)";
        lines.push_back(rationale);
    }
    if (item.description && !item.description->empty())
        lines.push_back("  description: " + shorten_to(*item.description, kChatDescriptionLimit));
    std::string review = "  your last review: " + item.user_last_review_decision;
    if (item.approval_stale) review += " (stale — branch moved after you approved)";
    lines.push_back(review);
    if (!item.other_reviewers.empty()) {
        std::vector<std::string> reviewers;
        for (const domain::DigestOtherReviewer& reviewer : item.other_reviewers)
            reviewers.push_back(reviewer.login + " " + reviewer.decision);
        lines.push_back("  other reviewers: " + join(reviewers, ", "));
    }
    std::string size = "  size: ";
    // The size counts as unknown just when both numbers are missing. If one is known, the other
    // reads as zero: 12 additions with no deletions value gives "+12 -0".
    if (!item.additions && !item.deletions)
        size += "unknown diff size";
    else
        size += "+" + number(item.additions.value_or(0)) + " -" + number(item.deletions.value_or(0));
    size += " across " + (item.file_count ? number(*item.file_count) : std::string("unknown")) + " files; ";
    size += number(item.new_commit_count) + " new commit(s) and " + number(item.new_reply_count) + " new reply(ies) ";
    // Finishes the sentence begun with the commit and reply counts. Someone who has never looked
    // has no last look to count from, so the same numbers are described as covering the pull
    // request's whole lifetime.
    size += item.viewer_never_looked ? "over its lifetime (the reviewer has never looked at it)" : "since you looked";
    size += "; " + number(item.unresolved_thread_count) + "/" + number(item.total_thread_count) +
            " unresolved threads (" + number(item.awaiting_your_reply_count) + " awaiting your reply); " +
            number(item.review_rounds) + " changes-requested round(s)";
    lines.push_back(size);
    if (item.checks_state && !item.checks_state->empty()) lines.push_back("  checks: " + *item.checks_state);
    if (!item.labels.empty()) lines.push_back("  labels: " + join(item.labels, ", "));
    for (const std::string& event : item.unseen_events) lines.push_back("  since you last looked: " + event);
    for (const domain::DigestThread& thread : item.unresolved_threads) {
        std::string line =
            "  unresolved thread: " + thread.excerpt + "; last actor " + thread.last_actor_login.value_or("unknown");
        if (thread.awaiting_your_reply) line += "; awaiting your reply";
        lines.push_back(line);
    }
    if (item.discussion_excerpts) {
        const std::vector<domain::DiscussionExcerpt>& all = *item.discussion_excerpts;
        // The smallest of the requested count, the fixed maximum and the list's length, which
        // keeps the subtraction in the loop from wrapping below zero. The entries shown are the
        // last ones: with 5 stored and 2 requested, the loop visits indexes 3 and 4. A request of
        // 0 starts at the end and prints nothing.
        size_t shown = std::min({excerpts, kChatDiscussionExcerpts, all.size()});
        for (size_t index = all.size() - shown; index < all.size(); ++index) {
            const domain::DiscussionExcerpt& entry = all[index];
            std::string line = "  comment [" + entry.occurred_at + "] " + entry.source;
            if (entry.file_path && !entry.file_path->empty()) {
                line += " on " + *entry.file_path;
                if (entry.line) line += ":" + number(*entry.line);
            }
            line += " by " + entry.actor + ": " + shorten_to(entry.body, kChatExcerptLimit);
            lines.push_back(line);
        }
    }
    return lines;
}

ChatMessage message_from_row(const Json& row) {
    ChatMessage message;
    message.id = row["id"].get<std::string>();
    message.role = row["role"].get<std::string>();
    message.content = row["content"].get<std::string>();
    // User messages are stored with a null model, so this column is tested before it is read as a
    // string.
    if (row["model"].is_string()) message.model = row["model"].get<std::string>();
    message.created_at = row["created_at"].get<std::string>();
    return message;
}

// Both the displayed thread and the history sent to the model come from here, so they agree on the
// order of messages.
std::vector<ChatMessage> thread_messages(store::StatementRunner& runner, const std::string& thread_id) {
    std::vector<ChatMessage> messages;
    // Rows of the same time keep the order they were written in.
    for (const Json& row : runner.select("select id, role, content, model, created_at from chat_messages "
                                         "where thread_id = $1 order by created_at, rowid",
                                         Json::array({thread_id})))
        messages.push_back(message_from_row(row));
    return messages;
}

size_t history_characters(const std::vector<ChatTurn>& history) {
    size_t total = 0;
    for (const ChatTurn& turn : history) total += code_point_count(turn.content);
    return total;
}

// Takes any statement runner, which lets send pass its transaction's connection so that the
// question and the answer are stored together or not at all.
void insert_message(store::StatementRunner& runner, const std::string& thread_id, const ChatMessage& message) {
    runner.execute(
        "insert into chat_messages (id, thread_id, role, content, model, created_at) "
        "values ($1, $2, $3, $4, $5, $6)",
        Json::array({message.id, thread_id, message.role, message.content,
                     message.model ? Json(*message.model) : Json(nullptr), message.created_at}));
}

}  // namespace

Json to_json(const ChatMessage& message) {
    Json json = Json::object();
    json["id"] = message.id;
    json["role"] = message.role;
    json["content"] = message.content;
    // The key is left out, not set to null, when the message has no model, as with user messages.
    if (message.model) json["model"] = *message.model;
    json["createdAt"] = message.created_at;
    return json;
}

Json to_json(const ChatThread& thread) {
    Json messages = Json::array();
    for (const ChatMessage& message : thread.messages) messages.push_back(to_json(message));
    return Json{{"threadId", thread.thread_id}, {"messages", messages}};
}

Json to_json(const ChatSendResult& result) {
    // A dropped exchange carries no thread id and no messages, so callers have to look for this
    // key before reading the others.
    if (result.dropped) return Json{{"dropped", true}};
    return Json{{"threadId", result.thread_id},
                {"userMessage", to_json(result.user_message)},
                {"assistantMessage", to_json(result.assistant_message)}};
}

// The ellipsis comes on top of the limit, so a shortened text has limit + 1 characters: "abcdefg"
// with a limit of 5 becomes "abcde…". A text exactly at the limit is returned unchanged.
std::string shorten_to(std::string_view text, size_t limit) {
    if (code_point_count(text) <= limit) return std::string(text);
    return first_code_points(text, limit) + "…";
}

// Turns the first question into a one-line title. A run of white space is only remembered, and
// written as a single space once another character follows, so trailing space disappears: "
// fix\n\n this " becomes "fix this".
std::string chat_thread_title(std::string_view question) {
    std::u32string collapsed;
    bool in_space = false;
    for (char32_t c : code_points(question)) {
        if (is_space(c)) {
            in_space = true;
            continue;
        }
        // The emptiness test drops leading white space, since nothing has been written yet that a
        // space could separate.
        if (in_space && !collapsed.empty()) collapsed += U' ';
        in_space = false;
        collapsed += c;
    }
    return shorten_to(from_code_points(collapsed), kChatTitleMaxCharacters);
}

std::string chat_rule_text() {
    std::vector<std::string> sentences(std::begin(kRuleSentences), std::end(kRuleSentences));
    // The board context quotes pull-request texts written by others; the
    // closing sentence keeps them data whichever provider answers.
    sentences.push_back(kUntrustedContentNotice);
    return join(sentences, " ");
}

// Puts the board's totals first and then the pull requests, each rendered into a fence of its own
// under its id.
std::string chat_board_context(const domain::BoardDigest& digest, size_t excerpts) {
    const domain::BoardMetrics& metrics = digest.metrics;
    std::vector<std::string> lines{"Board-scoped review queue:", "- open reviews: " + number(metrics.open_review_count),
                                   "- in your court: " + number(metrics.your_move_count),
                                   "- with their authors: " + number(metrics.waiting_on_author_count),
                                   "- stalled: " + number(metrics.stalled_count)};
    if (metrics.since_visit_label && !metrics.since_visit_label->empty())
        lines.push_back("- you last visited: " + *metrics.since_visit_label);
    // Tells the model that the list below is partial, so that the totals above and the number of
    // items listed do not seem to contradict each other.
    if (metrics.omitted_count > 0)
        lines.push_back("- note: " + number(metrics.omitted_count) +
                        " lower-priority board pull request(s) are not detailed below.");
    // An empty board gets an explicit line in place of a heading with nothing under it.
    if (digest.items.empty()) {
        lines.push_back("");
        lines.push_back(kChatEmptyBoardLine);
        return join(lines, "\n");
    }
    lines.push_back("");
    lines.push_back("Pull requests on the board:");
    for (const domain::BoardDigestItem& item : digest.items)
        for (std::string& line : domain::render_untrusted_fence(item.id, item_lines(item, excerpts)))
            lines.push_back(std::move(line));
    return join(lines, "\n");
}

// The rules come before the board data. send calls this again with fewer excerpts when a Codex
// prompt is too large, so the result depends on the arguments alone.
std::string chat_system_text(const domain::BoardDigest& digest, size_t excerpts) {
    return chat_rule_text() + "\n\n" + chat_board_context(digest, excerpts);
}

BoardChat::BoardChat(store::Store& store, const AiProvider& provider, ConfigResolver resolve_config, const Clock& clock)
    : store_(store), provider_(provider), resolve_config_(std::move(resolve_config)), clock_(clock) {}

// Several live threads may exist for one board; the one updated last wins, and among equal times
// the row inserted last.
std::optional<std::string> BoardChat::live_thread_id(const std::string& board_fingerprint) {
    store::Rows rows = store_.database().select(
        "select id from chat_threads where board_fingerprint = $1 and archived_at is null "
        "order by updated_at desc, rowid desc limit 1",
        Json::array({board_fingerprint}));
    if (rows.empty()) return std::nullopt;
    return rows.front()["id"].get<std::string>();
}

// A board without a live thread yields an empty ChatThread, and no row is created; send inserts
// the thread along with its first exchange.
ChatThread BoardChat::get_thread(const std::string& board_fingerprint) {
    std::optional<std::string> id = live_thread_id(board_fingerprint);
    if (!id) return {};
    return {*id, thread_messages(store_.database(), *id)};
}

// Archives every live thread of the board, not just the newest, because live_thread_id would
// otherwise fall back to an older one. The messages stay in the store. A send still waiting for
// its answer notices the archiving before it writes.
ChatThread BoardChat::clear_thread(const std::string& board_fingerprint) {
    store_.database().execute(
        "update chat_threads set archived_at = $1 where board_fingerprint = $2 and archived_at is null",
        Json::array({format_iso_time(clock_.now()), board_fingerprint}));
    return {};
}

// Runs in a fixed order: check the question, gather history and board, ask the model, then store.
// The chat rows are written in the last step, so an exception from the provider or an empty answer
// leaves neither a new thread nor an unanswered question behind.
ChatSendResult BoardChat::send(const ChatSendInput& input) {
    AiCallConfig config = resolve_config_();
    // Trimmed before both checks, so a question of nothing but white space counts as blank and
    // surrounding space does not use up the character limit.
    const std::string question = trim(input.message);
    if (question.empty()) throw Error(kChatBlankQuestionMessage);
    if (code_point_count(question) > kChatQuestionMaxCharacters) throw Error(kChatQuestionTooLongMessage);

    store::Database& database = store_.database();
    // Only a live thread of this very board continues; any other id starts
    // a new thread rather than writing into an archived or foreign one.
    std::optional<std::string> thread_id;
    if (input.thread_id && !input.thread_id->empty()) {
        store::Rows rows = database.select(
            "select id from chat_threads where id = $1 and board_fingerprint = $2 and archived_at is null",
            Json::array({*input.thread_id, input.board_fingerprint}));
        if (!rows.empty()) thread_id = *input.thread_id;
    }

    std::vector<ChatTurn> history;
    if (thread_id) {
        std::vector<ChatMessage> stored = thread_messages(database, *thread_id);
        std::vector<ChatTurn> turns;
        for (const ChatMessage& message : stored)
            if (message.role == "user" || message.role == "assistant") turns.push_back({message.role, message.content});
        // Keeps the newest turns: if the limit were 20, a thread of 23 turns would start at index
        // 3. The new question is added afterwards and is not part of this count.
        size_t start = turns.size() > kChatHistoryMessageLimit ? turns.size() - kChatHistoryMessageLimit : 0;
        history.assign(turns.begin() + static_cast<long>(start), turns.end());
    }
    history.push_back({"user", question});
    // Drops the oldest turns until the total fits. The question was added last and the loop stops
    // at one turn, so it is never removed.
    while (history.size() > 1 && history_characters(history) > kChatHistoryMaxCharacters)
        history.erase(history.begin());

    // A copy, since the input is const and the stored discussion is added to the digest next.
    domain::BoardDigest digest = input.dashboard_input;
    enrich_digest_with_discussion(database, digest, kChatDiscussionExcerpts);

    size_t excerpts = kChatDiscussionExcerpts;
    std::string system = chat_system_text(digest, excerpts);
    // Unlike the limits above, this one counts bytes and covers the system text and history
    // together. The lambda captures by reference, so each check sees the text just rebuilt or the
    // turn just removed. A prompt of exactly kCodexPromptMaxBytes is already too large.
    if (config.provider == kCodexProvider) {
        // The whole prompt travels as one command-line argument: give up
        // discussion excerpts first, then the oldest turns, to fit under it.
        auto too_large = [&] { return codex_chat_prompt(system, history).size() >= kCodexPromptMaxBytes; };
        while (too_large() && excerpts > 0) system = chat_system_text(digest, --excerpts);
        while (too_large() && history.size() > 1) history.erase(history.begin());
    }

    std::string reply = trim(provider_.request_chat_reply(config, system, history));
    if (reply.empty()) throw Error(kChatEmptyAnswerMessage);
    // Cut without an ellipsis, so the stored answer stays within the limit itself.
    reply = first_code_points(reply, kChatAnswerMaxCharacters);

    // Read after the model has replied, so a slow answer does not show as a gap between the two
    // messages. If the clock reads the same instant twice, the answer is stamped one millisecond
    // later.
    const TimePoint asked = clock_.now();
    // The answer always sorts after its question, even on a clock that has
    // not moved (or moved back) since.
    const TimePoint answered = std::max(clock_.now(), asked + Milliseconds(1));
    ChatSendResult result;
    result.user_message = {random_uuid(), "user", question, std::nullopt, format_iso_time(asked)};
    result.assistant_message = {random_uuid(), "assistant", reply, config.model, format_iso_time(answered)};
    // Remembered before an id is assigned, because the transaction must know whether to insert the
    // thread row or to check an existing one.
    const bool new_thread = !thread_id;
    result.thread_id = new_thread ? random_uuid() : *thread_id;
    database.transaction([&](store::Connection& connection) {
        // The user may have started a new chat while the model answered;
        // the answer then belongs to a conversation they put away.
        if (!new_thread && connection
                               .select("select id from chat_threads where id = $1 and archived_at is null",
                                       Json::array({result.thread_id}))
                               .empty()) {
            // Returning here skips all the inserts, so the transaction ends without having changed
            // anything.
            result.dropped = true;
            return;
        }
        if (new_thread)
            connection.execute(
                "insert into chat_threads (id, board_fingerprint, title, created_at, updated_at, archived_at) "
                "values ($1, $2, $3, $4, $4, null)",
                Json::array({result.thread_id, input.board_fingerprint, chat_thread_title(question),
                             result.user_message.created_at}));
        insert_message(connection, result.thread_id, result.user_message);
        insert_message(connection, result.thread_id, result.assistant_message);
        // Moves the thread to the time of its answer, which makes it the one live_thread_id picks
        // when the board is opened again. This applies to a new thread as well, whose row started
        // with the question's time.
        connection.execute("update chat_threads set updated_at = $1 where id = $2",
                           Json::array({result.assistant_message.created_at, result.thread_id}));
    });
    // Builds a fresh result because the first one already holds a thread id and both messages,
    // none of which were stored.
    if (result.dropped) {
        ChatSendResult dropped;
        dropped.dropped = true;
        return dropped;
    }
    return result;
}

}  // namespace quorvane::ai
