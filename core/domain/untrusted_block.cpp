/*
 * Turns one pull request's digest into the lines a prompt embeds, held between an opening and a
 * closing tag. Each renderer builds a list of elements with the tags first and last, then hands it
 * to seal, which rewrites look-alike tags in between and splits embedded line feeds. The full and
 * reference forms share their heading lines, while the third form fences whatever lines the caller
 * supplies. Length cuts happen before sealing, so the limits count the original characters, not
 * the rewritten ones.
 */
#include "core/domain/untrusted_block.hpp"

#include "core/util/text.hpp"

namespace quorvane::domain {

namespace {

constexpr const char* kIndent = "  ";

// Appending rather than `std::string(kIndent) + "..."` keeps GCC 12 from a
// false out-of-bounds warning on the short temporary.
std::string with_indent(std::string_view rest) {
    std::string line = kIndent;
    line.append(rest);
    return line;
}

// At most `limit` characters as they stand; a longer text keeps its first
// `limit` characters followed by a line feed and "(truncated)".
std::string cut_to(std::string_view text, size_t limit) {
    // The marker comes on top of the limit, so a cut text is longer than `limit` by the line feed
    // and "(truncated)".
    if (code_point_count(text) <= limit) return std::string(text);
    return first_code_points(text, limit) + "\n(truncated)";
}

// Indents the first line and whatever follows each line feed, so "a\nb" becomes "  a\n  b". An
// empty text still yields the two spaces.
std::string indented(std::string_view text) {
    std::string result = kIndent;
    for (char c : text) {
        result += c;
        if (c == '\n') result += kIndent;
    }
    return result;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string result;
    for (size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) result += separator;
        result += parts[index];
    }
    return result;
}

// Must stay in lower case, because letters are lowered before they are compared with it, and must
// match the name spelled in the opening and closing tags.
constexpr std::string_view kTagName = "untrusted_pull_request";

// Tells whether the tag name starts at `position`, ignoring ASCII case. The position may equal the
// text's size but not exceed it, since the unsigned subtraction would wrap. Only the start is
// compared, so a longer name beginning with this one matches too.
bool tag_name_at(std::string_view text, size_t position) {
    if (text.size() - position < kTagName.size()) return false;
    for (size_t index = 0; index < kTagName.size(); ++index) {
        char c = text[position + index];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kTagName[index]) return false;
    }
    return true;
}

// Pull-request texts are written by outsiders; one that spelled the fence's
// own tag could close the fence early and have the rest read as instructions.
// Such a tag inside the block is written with "&lt;" instead of "<".
std::string neutralise_tags(std::string_view text) {
    std::string result;
    for (size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '<') {
            size_t name = index + 1;
            // Stepping over one slash lets the same test catch both opening and closing tags.
            if (name < text.size() && text[name] == '/') ++name;
            if (tag_name_at(text, name)) {
                // Only the bracket is replaced; the loop then copies the slash and name unchanged,
                // so "</untrusted_pull_request>" becomes "&lt;/untrusted_pull_request>" and stays
                // readable.
                result += "&lt;";
                continue;
            }
        }
        result += text[index];
    }
    return result;
}

// Every element becomes one line of the block, so texts that carry their own
// line feeds are split where they break. The first and the last element are
// the fence itself; everything between is neutralised.
std::vector<std::string> seal(const std::vector<std::string>& elements) {
    std::vector<std::string> lines;
    for (size_t position = 0; position < elements.size(); ++position) {
        // The fence is recognised by position alone, so callers must put the opening tag first and
        // the closing tag last. Anything else placed there would skip the rewriting.
        const bool fence = position == 0 || position + 1 == elements.size();
        const std::string element = fence ? elements[position] : neutralise_tags(elements[position]);
        size_t start = 0;
        while (true) {
            size_t feed = element.find('\n', start);
            // The piece after the last line feed is kept even when empty: "a\n" gives "a" and an
            // empty line, and an empty element gives one empty line.
            lines.push_back(element.substr(start, feed == std::string::npos ? std::string::npos : feed - start));
            if (feed == std::string::npos) break;
            start = feed + 1;
        }
    }
    return lines;
}

std::string opening_tag(const BoardDigestItem& item) {
    return "<untrusted_pull_request id=\"" + item.id + "\">";
}

constexpr const char* kClosingTag = "</untrusted_pull_request>";

// Lines 1 to 4, shared by the full and the reference form.
std::vector<std::string> heading_lines(const BoardDigestItem& item) {
    std::vector<std::string> lines;
    lines.push_back(opening_tag(item));
    lines.push_back("- id " + item.id + " | " + item.repository + "#" + std::to_string(item.number) + " | " +
                    item.title);
    lines.push_back(with_indent("author: ") + item.author_login);
    std::string waiting = with_indent("waiting on: ") + waiting_on_name(item.waiting_on);
    // With nobody to wait on there is no waiting time to give, so only the urgency follows.
    if (item.waiting_on != TurnOwner::None) waiting += " for " + item.waiting_age;
    waiting += " (urgency " + waiting_urgency_name(item.waiting_urgency);
    if (item.is_stalled) waiting += ", stalled";
    waiting += ")";
    lines.push_back(waiting);
    return lines;
}

bool has_text(const std::optional<std::string>& text) {
    return text && !text->empty();
}

std::string facts_line(const BoardDigestItem& item) {
    std::string line = with_indent("facts (grounding only — do not recite as stats): ");
    // The size is unknown only when both numbers are missing. If just one is known the other
    // counts as zero, so 12 additions without deletions read "+12 -0".
    if (!item.additions && !item.deletions)
        line += "unknown diff size";
    else
        line += "+" + std::to_string(item.additions.value_or(0)) + " -" + std::to_string(item.deletions.value_or(0));
    line += " across ";
    line += item.file_count ? std::to_string(*item.file_count) + " files" : "unknown files";
    line += "; " + counted_phrase(item.new_commit_count, "new commit", "new commits");
    line += " and " + counted_phrase(item.new_reply_count, "new reply", "new replies") + " ";
    line += item.viewer_never_looked ? "over its lifetime (you have never looked at this pull request)"
                                     : "since you last looked";
    line += "; " + std::to_string(item.unresolved_thread_count) + "/" + std::to_string(item.total_thread_count) +
            " unresolved threads (" + std::to_string(item.awaiting_your_reply_count) + " awaiting your reply); " +
            std::to_string(item.review_rounds) + " changes-requested rounds";
    return line;
}

std::vector<std::string> discussion_lines(const std::vector<DiscussionExcerpt>& excerpts) {
    std::vector<std::string> lines;
    // Keeps the tail of the list in its given order: with eight excerpts and a limit of five, the
    // first index is 3 and excerpts 3 to 7 are shown.
    size_t first = excerpts.size() > kUntrustedExcerptCount ? excerpts.size() - kUntrustedExcerptCount : 0;
    for (size_t index = first; index < excerpts.size(); ++index) {
        const DiscussionExcerpt& excerpt = excerpts[index];
        std::string line = with_indent("discussion - [") + excerpt.occurred_at + "] " + excerpt.source;
        if (excerpt.file_path) {
            line += " on " + *excerpt.file_path;
            // A line number is written only together with its file path, as in "on a.cpp:14";
            // without a path it is dropped.
            if (excerpt.line) line += ":" + std::to_string(*excerpt.line);
        }
        line += " by " + excerpt.actor + ":";
        lines.push_back(line);
        // Cutting comes before indenting, so the added spaces do not use up the limit and the
        // "(truncated)" line is indented like the rest. The body stays one element here and is
        // split when sealed.
        lines.push_back(indented(cut_to(excerpt.body, kUntrustedExcerptBodyLimit)));
    }
    return lines;
}

}  // namespace

// Only a count of exactly 1 takes the singular.
std::string counted_phrase(long long count, std::string_view singular, std::string_view plural) {
    return std::to_string(count) + " " + std::string(count == 1 ? singular : plural);
}

std::vector<std::string> render_untrusted_block(const BoardDigestItem& item) {
    std::vector<std::string> lines = heading_lines(item);
    const std::string indent = kIndent;
    lines.push_back(indent + "opened: " + item.opened_at + "; active: " + item.updated_at);
    lines.push_back(indent + "reason: " + item.reason);
    // Optional texts that are present but empty are treated like absent ones, so no label appears
    // without a value.
    if (has_text(item.turn_rationale)) {
        std::string line = indent + "turn rationale: " + *item.turn_rationale;
        if (item.turn_confidence == "low") line += " (tentative)";
        lines.push_back(line);
    }
    // The description keeps its own line breaks and is not re-indented.
    if (has_text(item.description))
        lines.push_back(indent + "description: " + cut_to(*item.description, kUntrustedDescriptionLimit));
    std::string review = indent + "your last review: " + item.user_last_review_decision;
    if (item.approval_stale) review += " (now stale — branch moved after you approved)";
    lines.push_back(review);
    if (!item.other_reviewers.empty()) {
        std::vector<std::string> reviewers;
        for (const DigestOtherReviewer& reviewer : item.other_reviewers)
            reviewers.push_back(reviewer.login + " " + reviewer.decision);
        lines.push_back(indent + "other reviewers: " + join(reviewers, ", "));
    }
    lines.push_back(facts_line(item));
    // An absent state equals neither text, so the value is read only when it exists. Other states,
    // including success, add no line.
    if (item.checks_state == "failure" || item.checks_state == "pending")
        lines.push_back(indent + "checks: " + *item.checks_state);
    if (item.since_last_review) {
        const DigestSinceLastReview& since = *item.since_last_review;
        lines.push_back(indent + "since your last review (" + since.decision + " " + since.reviewed_at +
                        "): " + counted_phrase(since.commit_count, "commit", "commits") + ", " +
                        counted_phrase(since.reply_count, "reply", "replies") + ", " +
                        counted_phrase(since.threads_resolved_count, "thread", "threads") + " resolved");
    }
    if (!item.labels.empty()) lines.push_back(indent + "labels: " + join(item.labels, ", "));
    if (!item.unseen_events.empty())
        lines.push_back(indent + "since you last looked: " + join(item.unseen_events, "; "));
    for (const DigestThread& thread : item.unresolved_threads) {
        // A missing or empty login is shown as "unknown", which keeps the line's shape the same
        // for each thread.
        std::string line = indent + "unresolved thread: " + thread.excerpt + "; last actor " +
                           (has_text(thread.last_actor_login) ? *thread.last_actor_login : "unknown");
        if (thread.awaiting_your_reply) line += "; awaiting your reply";
        lines.push_back(line);
    }
    if (item.discussion_excerpts)
        for (std::string& line : discussion_lines(*item.discussion_excerpts)) lines.push_back(std::move(line));
    lines.push_back(kClosingTag);
    return seal(lines);
}

std::vector<std::string> render_untrusted_reference_block(const BoardDigestItem& item,
                                                          std::string_view stored_summary) {
    // The heading is built from the current item, so the waiting state is up to date even though
    // the summary is reused.
    std::vector<std::string> lines = heading_lines(item);
    lines.push_back(with_indent("known summary (authoritative — reuse, do not re-derive):"));
    // The stored summary goes in whole, without a length limit, and as a middle element it still
    // has look-alike tags rewritten.
    lines.push_back(indented(stored_summary));
    lines.push_back(kClosingTag);
    return seal(lines);
}

std::vector<std::string> render_untrusted_fence(std::string_view id, const std::vector<std::string>& lines) {
    std::vector<std::string> elements;
    // The id is rewritten here because sealing leaves the first element as it is.
    elements.push_back("<untrusted_pull_request id=\"" + neutralise_tags(id) + "\">");
    // The caller's lines sit between the two tags, so even an empty list yields a complete fence
    // of two lines.
    elements.insert(elements.end(), lines.begin(), lines.end());
    elements.push_back(kClosingTag);
    return seal(elements);
}

}  // namespace quorvane::domain
