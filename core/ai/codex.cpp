/*
 * Answers structured, chat and review requests by running the Codex command line tool once per
 * request and reading the JSON lines it prints. A request checks its model id, builds one prompt
 * text, checks the size of that text, and passes both through an argument list to the injected
 * runner. The runner's output is folded into a CodexEvents record, which decides between an
 * answer, no answer and an Error worded for the user. Structured and chat requests run in a
 * scratch directory that is deleted afterwards, while a review runs in the worktree it is given.
 * The client's request methods are const and keep nothing between calls.
 */
#include "core/ai/codex.hpp"

#include <algorithm>
#include <array>

#include "core/ai/remote_text.hpp"
#include "core/util/error.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"

namespace quorvane::ai {

namespace {

// Letters, digits and underscores join a word; so do the bytes of non-ASCII
// characters, which are letters in every message seen in practice.
bool is_word_byte(char c) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and the
    // last test would miss them.
    auto byte = static_cast<unsigned char>(c);
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           byte == '_' || byte >= 0x80;
}

// `pattern` (lower case) occurs in `lower` with no word character right
// before or after it.
bool contains_word(const std::string& lower, std::string_view pattern) {
    // A rejected hit moves the search on by one byte, so a later whole word is still found. In
    // "author auth" the pattern "auth" fails at 0, because "o" follows it, and matches at 7.
    for (size_t at = lower.find(pattern); at != std::string::npos; at = lower.find(pattern, at + 1)) {
        size_t end = at + pattern.size();
        bool starts = at == 0 || !is_word_byte(lower[at - 1]);
        bool ends = end == lower.size() || !is_word_byte(lower[end]);
        if (starts && ends) return true;
    }
    return false;
}

bool contains_any_word(const std::string& lower, std::initializer_list<std::string_view> patterns) {
    for (std::string_view pattern : patterns)
        if (contains_word(lower, pattern)) return true;
    return false;
}

// error.message of a raw message that is itself a JSON error record.
std::string unwrap_raw_message(std::string_view raw) {
    // With exceptions turned off, broken JSON gives a discarded value. That case, and a record of
    // another shape, falls through to the raw text, so a plain message passes unchanged.
    Json parsed = Json::parse(raw, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) {
        const Json* error = find_member(parsed, "error");
        if (error && error->is_object()) {
            const Json* message = find_member(*error, "message");
            if (message && message->is_string()) return message->get<std::string>();
        }
    }
    return std::string(raw);
}

}  // namespace

std::string codex_structured_prompt(const std::string& system, const std::string& user, const std::string& schema_name,
                                    const Json& schema) {
    // The notice stands between the instructions and the user text, and the output rule comes
    // last. The replace handler makes dump substitute invalid UTF-8 in the schema instead of
    // throwing.
    return join({system, "", kUntrustedContentNotice, "", user, "",
                 "Respond with ONLY a single JSON object named " + schema_name +
                     " that conforms to this JSON Schema \u2014 no prose, no code fences, no explanations:",
                 schema.dump(-1, ' ', false, Json::error_handler_t::replace)},
                "\n");
}

std::string codex_chat_prompt(const std::string& system, const std::vector<ChatTurn>& history) {
    std::vector<std::string> lines{system, "", kUntrustedContentNotice, "", "Conversation so far:"};
    // The history is flattened into labelled lines because the tool takes a single prompt. A role
    // other than "assistant" is labelled "User".
    for (const ChatTurn& turn : history)
        lines.push_back(std::string(turn.role == "assistant" ? "Assistant" : "User") + ": " + turn.content);
    lines.push_back("");
    lines.push_back("Write the Assistant's next reply as plain text. Do not prefix it with 'Assistant:'.");
    return join(lines, "\n");
}

std::string codex_review_system_text(const std::string& review_system) {
    return std::string(kUntrustedCheckoutNotice) + "\n\n" + review_system;
}

std::vector<std::string> codex_call_arguments(const std::string& model, const std::string& prompt) {
    // The prompt is the last, positional argument. The git check is skipped because these calls
    // run in a fresh scratch directory; the review arguments leave that flag out.
    return {"exec", "--ephemeral", "--skip-git-repo-check", "--sandbox", "read-only", "--json", "-m", model, prompt};
}

std::vector<std::string> codex_review_arguments(const std::string& model, const std::string& effort,
                                                const std::string& prompt) {
    // Key and value form a single argument after "-c". The effort is inserted as is, so the caller
    // must have checked it, as run_review does.
    std::string effort_setting = "model_reasoning_effort=" + effort;
    return {"exec", "--ephemeral", "--sandbox", "read-only", "--json", "-c", effort_setting, "-m", model, prompt};
}

// Folds the event lines into one record. Texts are overwritten, so the last agent message and the
// last error message win, while the two turn flags are only ever set. A failed turn therefore
// still counts after a later completed one.
CodexEvents read_codex_events(std::string_view output) {
    CodexEvents events;
    size_t start = 0;
    // The bound includes the size so that a last line without a line feed is read too. For "a\nb"
    // start goes 0, 2, 4, and 4 is past the size of 3.
    while (start <= output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        std::string line = trim(output.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() != '{') continue;
        // Invalid UTF-8 or broken JSON: not an event of ours; skip the line.
        Json event = Json::parse(line, nullptr, false);
        if (event.is_discarded() || !event.is_object()) continue;
        std::optional<std::string> type = optional_string(event, "type");
        if (!type) continue;
        if (*type == "item.completed") {
            const Json* item = find_member(event, "item");
            if (item && optional_string(*item, "type") == std::optional<std::string>("agent_message"))
                if (auto text = optional_string(*item, "text")) events.agent_message = *text;
        } else if (*type == "error") {
            // An error event records its text but doesn't fail the run by itself; with exit code
            // 0, a completed turn and an answer, the run still succeeds.
            if (auto message = optional_string(event, "message")) events.error_message = *message;
        } else if (*type == "turn.completed") {
            events.turn_completed = true;
        } else if (*type == "turn.failed") {
            events.turn_failed = true;
            const Json* error = find_member(event, "error");
            if (error)
                if (auto message = optional_string(*error, "message")) events.error_message = *message;
        }
    }
    return events;
}

bool codex_run_failed(const CodexEvents& events, int exit_code) {
    // Success needs all four: exit code 0, no failed turn, a completed turn and an agent message.
    // An empty message counts as present here; the callers deal with it.
    return exit_code != 0 || events.turn_failed || !events.turn_completed || !events.agent_message;
}

bool codex_refused_ephemeral(std::string_view standard_error) {
    // clap's wording for an option it does not know.
    return standard_error.find("unexpected argument '--ephemeral'") != std::string_view::npos;
}

// Returns the body of a reply that is fenced as a whole, otherwise the trimmed text. For
// "```json\n{}\n```", 14 characters long, the body runs from 8 to 10 and gives "{}".
std::string strip_code_fence(std::string_view message) {
    std::string text = trim(message);
    const std::string_view fence = "```";
    if (text.size() < 2 * fence.size() || text.compare(0, fence.size(), fence) != 0) return text;
    size_t at = fence.size();
    if (text.compare(at, 4, "json") == 0) at += 4;
    while (at < text.size() && text[at] != '\n' &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\f' || text[at] == '\v'))
        ++at;
    // Only blanks may stand between the opening fence and its line feed. With another language
    // tag, such as "```xml", the text stays whole.
    if (at >= text.size() || text[at] != '\n') return text;
    size_t body_start = at + 1;
    const std::string closing = "\n```";
    // The subtraction can't wrap around: the text has at least six characters here and the closing
    // mark has four.
    if (text.compare(text.size() - closing.size(), closing.size(), closing) != 0) return text;
    size_t body_end = text.size() - closing.size();
    if (body_end < body_start) return text;  // "```\n```": the line feeds overlap
    return text.substr(body_start, body_end - body_start);
}

// Models sometimes wrap the answer in the schema's name: for the name "review", {"review": {...}}
// gives the inner object. With a second key, or a value that isn't an object, the input comes back
// unchanged.
Json unwrap_schema_object(Json value, const std::string& schema_name) {
    if (value.is_object() && value.size() == 1 && value.begin().key() == schema_name && value.begin()->is_object())
        return *value.begin();
    return value;
}

Json parse_codex_json(const std::string& agent_message, const std::string& schema_name) {
    Json value = Json::parse(strip_code_fence(agent_message), nullptr, false);
    // Only the JSON syntax is tested here; the value isn't compared with the schema.
    if (value.is_discarded()) throw Error(kCodexInvalidJsonMessage);
    return unwrap_schema_object(std::move(value), schema_name);
}

std::string codex_failure_wording(std::string_view raw_message) {
    // The bytes are cleaned before unwrapping because the JSON parser rejects invalid UTF-8, and
    // the record would then be quoted whole instead of its message.
    std::string raw = trim(to_valid_utf8(unwrap_raw_message(to_valid_utf8(raw_message))));
    if (raw.empty()) return "Codex failed without an error message. Try again.";
    std::string lower = ascii_lower(raw);
    // The excerpt is taken from the original text, so the quoted message keeps its capitals; the
    // lowered copy serves only for matching.
    std::string quoted = remote_text_excerpt(raw);
    if (contains_word(lower, "not supported when using codex with a chatgpt account"))
        return "Codex rejected the model for ChatGPT-plan accounts. Pick a plan-supported model in Settings. (" +
               quoted + ")";
    // The tests run in order and the first match decides, so a text with both 401 and 429 is
    // reported as a sign-in problem. Whole-word matching keeps "author" from counting as "auth".
    if (contains_any_word(lower, {"login", "unauthorized", "401", "not signed in", "auth"}))
        return "Codex is not signed in. Run `codex login` in a terminal, then try again.";
    if (contains_any_word(lower, {"usage limit", "rate limit", "429"}))
        return "Codex reports your plan's usage limit is reached. Wait for the window to reset and try again.";
    if (contains_any_word(
            lower, {"requires a newer version of codex", "upgrade to the latest app", "upgrade to the latest cli"}))
        return "This Codex CLI is too old for the selected model. Upgrade Codex, then try the review again.";
    return "Codex error: " + quoted;
}

std::string codex_failure_message(const CodexEvents& events, std::string_view standard_error) {
    // A refused option comes first, since it has its own advice. Next comes the error text from
    // the events, and standard error is searched only when the events gave none.
    if (codex_refused_ephemeral(standard_error)) return kCodexTooOldMessage;
    if (events.error_message) return codex_failure_wording(*events.error_message);
    std::string text = to_valid_utf8(standard_error);
    std::string last_line;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = trim(std::string_view(text).substr(start, end - start));
        // The CLI's own error comes first; what follows it is a backtrace
        // (RUST_BACKTRACE set by the user) whose last line says nothing.
        if (line.rfind("Error:", 0) == 0) return codex_failure_wording(line.substr(6));
        // Kept as the fallback when no line starts with "Error:". If standard error is blank, this
        // stays empty and the wording says that there was no message.
        if (!line.empty()) last_line = std::move(line);
        start = end + 1;
    }
    return codex_failure_wording(last_line);
}

std::string codex_timeout_message(Milliseconds limit) {
    auto count = limit.count();
    std::string span;
    // The largest unit that divides evenly is used: 600000 gives "10 minutes", 90000 gives "90
    // seconds" and 1500 gives "1500 milliseconds". The test above zero keeps a limit of 0 from
    // reading as "0 minutes".
    if (count > 0 && count % 60'000 == 0) {
        auto minutes = count / 60'000;
        span = std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
    } else if (count > 0 && count % 1000 == 0) {
        auto seconds = count / 1000;
        span = std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
    } else {
        span = std::to_string(count) + " milliseconds";
    }
    return "Codex did not finish within " + span + ". Try again.";
}

CodexClient::CodexClient(CodexProcessRunner runner, ScratchDirectory scratch_directory, CodexOptions options)
    : runner_(std::move(runner)), scratch_directory_(std::move(scratch_directory)), options_(options) {}

CodexClient::ScratchCall::~ScratchCall() {
    // The error_code overload reports a failed removal here instead of throwing, which matters
    // because an exception leaving a destructor ends the program.
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

CodexClient::ScratchCall CodexClient::scratch() const {
    // A directory of its own per call: concurrent calls never see each
    // other's files, and whatever Codex leaves behind goes with the call.
    try {
        std::filesystem::path directory = scratch_directory_() / ("call-" + random_uuid());
        // Creates the last level only, so the parent directory must already exist. A failure
        // throws and becomes the start failure message below.
        std::filesystem::create_directory(directory);
        // The result is built directly in the caller's variable, so no temporary is destroyed
        // here, which would delete the directory before the run.
        return ScratchCall{directory};
    } catch (const std::exception&) {
        throw Error(kCodexStartFailureMessage);
    }
}

// Returns the agent message of a successful run, or nullopt when the tool ended quietly without an
// answer; other outcomes throw Error.
std::optional<std::string> CodexClient::run(std::vector<std::string> arguments, const std::filesystem::path& directory,
                                            Milliseconds time_limit) const {
    CodexProcessRequest request{std::move(arguments), directory, time_limit, options_.output_cap};
    CodexProcessResult result;
    try {
        result = runner_(request);
    } catch (const CodexUnusable& unusable) {
        // This exception's own text reaches the user, while other standard exceptions are replaced
        // by the general start failure message.
        throw Error(unusable.what());
    } catch (const std::exception&) {
        throw Error(kCodexStartFailureMessage);
    }
    // How the process ended is judged before its output is read, so an answer printed before a
    // timeout or an overrun is not used.
    if (result.ending == CodexProcessEnding::TimedOut) throw Error(codex_timeout_message(time_limit));
    if (result.ending == CodexProcessEnding::OutputTooLarge) throw Error(kCodexOutputTooLargeMessage);
    CodexEvents events = read_codex_events(result.standard_output);
    if (!codex_run_failed(events, result.code)) return events.agent_message;
    // An exit 0 without an error, but without an answer of a completed turn
    // either, is "no response".
    if (result.code == 0 && !events.turn_failed && !events.error_message) return std::nullopt;
    throw Error(codex_failure_message(events, result.standard_error));
}

namespace {

void check_prompt_size(const std::string& prompt) {
    // The limit counts bytes, not characters, and a prompt of exactly the limit passes.
    if (prompt.size() > kCodexPromptMaxBytes) throw Error(kCodexPromptTooLargeMessage);
}

void check_model(const std::string& model) {
    // The model follows "-m"; one that looks like an option would change what
    // the command line means.
    if (model.empty() || model.front() == '-')
        throw Error("The model id must be one word without spaces and must not start with a dash.");
}

}  // namespace

Json CodexClient::request_structured(const std::string& model, const std::string& system, const std::string& user,
                                     const std::string& schema_name, const Json& schema) const {
    // The model and prompt checks come before the scratch directory, so a rejected request creates
    // nothing on disk.
    check_model(model);
    std::string prompt = codex_structured_prompt(system, user, schema_name, schema);
    check_prompt_size(prompt);
    // Must stay in scope until run returns, because its destructor deletes the working directory.
    ScratchCall directory = scratch();
    std::optional<std::string> message =
        run(codex_call_arguments(model, prompt), directory.path, options_.call_time_limit);
    if (!message) throw Error(kCodexNoResponseMessage);
    return parse_codex_json(*message, schema_name);
}

std::string CodexClient::request_chat(const std::string& model, const std::string& system,
                                      const std::vector<ChatTurn>& history) const {
    check_model(model);
    std::string prompt = codex_chat_prompt(system, history);
    check_prompt_size(prompt);
    ScratchCall directory = scratch();
    std::optional<std::string> message =
        run(codex_call_arguments(model, prompt), directory.path, options_.call_time_limit);
    // A missing message and one of nothing but white space end in the same "no response" error.
    std::string reply = message ? trim(*message) : std::string();
    if (reply.empty()) throw Error(kCodexNoResponseMessage);
    return reply;
}

// Works like request_structured, but runs in the caller's worktree, which is not deleted here, and
// under the caller's time limit instead of the configured one.
Json CodexClient::run_review(const std::string& model, const std::string& effort, const std::string& system,
                             const std::string& user, const std::string& schema_name, const Json& schema,
                             const std::filesystem::path& worktree, Milliseconds time_limit) const {
    check_model(model);
    // The effort ends up inside a configuration setting on the command line, so only these exact
    // lower-case words pass; "High" is rejected.
    static const std::array<std::string_view, 3> efforts{"low", "medium", "high"};
    if (std::find(efforts.begin(), efforts.end(), effort) == efforts.end())
        throw Error("The reasoning effort must be low, medium or high.");
    std::string prompt = codex_structured_prompt(codex_review_system_text(system), user, schema_name, schema);
    check_prompt_size(prompt);
    std::optional<std::string> message = run(codex_review_arguments(model, effort, prompt), worktree, time_limit);
    if (!message) throw Error(kCodexNoResponseMessage);
    return parse_codex_json(*message, schema_name);
}

}  // namespace quorvane::ai
