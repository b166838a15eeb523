/*
 * Checks the Codex adapter without starting a process: first the functions that build prompts and
 * argument lists, read the event stream, clean up an answer and word failures, then CodexClient
 * over a runner supplied by the fixture. In the client tests a scripted CodexProcessResult takes
 * the place of a run. The request is recorded, the output is read as events, and either an answer
 * or an Error with a sentence for the user comes out. The script has to be set before the call,
 * because the runner returns the fixture's result as it stands at that moment.
 */
#include "core/ai/codex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "core/util/error.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::ai {
namespace {

// The prompt test expects this text back with "type" before "required", so Json has to keep
// members in the order they were written. A type that sorts its members would turn them round.
const Json kSchema = Json::parse(R"({"type":"object","required":["turns"]})");

// The id is a member that the reader does not need. It is there so that the events carry more than
// the fields being read.
std::string agent_line(const std::string& text) {
    return Json{{"type", "item.completed"}, {"item", Json{{"id", "i1"}, {"type", "agent_message"}, {"text", text}}}}
        .dump();
}

const std::string kTurnCompleted = R"({"type":"turn.completed","usage":{}})";

// The agent message of a turn that completed, as the CLI prints an answer.
std::string answer_lines(const std::string& text) {
    // An agent message alone is not an answer, so tests that expect success use this and tests for
    // an unfinished turn use agent_line directly.
    return agent_line(text) + "\n" + kTurnCompleted + "\n";
}

TEST(CodexPrompt, StructuredPromptHasItsPartsInOrder) {
    // The whole prompt is compared, so the order is fixed: system text, notice about untrusted
    // content, user text, then the format instruction with the compact schema. The notice has to
    // come before the text it warns about.
    std::string prompt = codex_structured_prompt("SYS", "USR", "turn_inference", kSchema);
    EXPECT_EQ(prompt,
              std::string("SYS\n\n") + kUntrustedContentNotice +
                  "\n\nUSR\n\nRespond with ONLY a single JSON object named turn_inference that conforms to this "
                  "JSON Schema \u2014 no prose, no code fences, no explanations:\n"
                  R"({"type":"object","required":["turns"]})");
}

TEST(CodexPrompt, ChatPromptLabelsTurnsAndCarriesTheNotice) {
    // The third turn has the role "system", which a conversation is not expected to contain. It is
    // labelled as User, so a turn with an odd role gets no more weight than what a user typed.
    std::string prompt =
        codex_chat_prompt("Rules.", {{"user", "Hi"}, {"assistant", "Hello"}, {"system", "odd"}, {"user", "Next?"}});
    EXPECT_EQ(prompt, std::string("Rules.\n\n") + kUntrustedContentNotice +
                          "\n\nConversation so far:\nUser: Hi\nAssistant: Hello\nUser: odd\nUser: Next?\n\n"
                          "Write the Assistant's next reply as plain text. Do not prefix it with 'Assistant:'.");
}

TEST(CodexPrompt, ReviewSystemTextPutsTheCheckoutWarningFirst) {
    std::string system = codex_review_system_text("Review this.");
    EXPECT_EQ(system.rfind(kUntrustedCheckoutNotice, 0), 0u);
    // The last 14 characters are the two newlines plus the 12 characters of "Review this.", so the
    // caller's text follows the warning unchanged and nothing comes after it.
    EXPECT_EQ(system.substr(system.size() - 14), "\n\nReview this.");
}

TEST(CodexArguments, TheThreeListsAreExact) {
    // A call runs in an empty scratch directory, which is not a repository, so it needs the flag
    // that skips the repository check. A review runs in a worktree and does without it, but adds
    // the reasoning effort. The prompt is the last argument in both lists.
    EXPECT_EQ(codex_call_arguments("gpt-5.5", "PROMPT"),
              (std::vector<std::string>{"exec", "--ephemeral", "--skip-git-repo-check", "--sandbox", "read-only",
                                        "--json", "-m", "gpt-5.5", "PROMPT"}));
    EXPECT_EQ(codex_review_arguments("gpt-5.5", "high", "PROMPT"),
              (std::vector<std::string>{"exec", "--ephemeral", "--sandbox", "read-only", "--json", "-c",
                                        "model_reasoning_effort=high", "-m", "gpt-5.5", "PROMPT"}));
}

TEST(CodexEvents, LastAgentMessageAndLastErrorWin) {
    // The stream mixes lines that count with lines that must be passed over: plain text, broken
    // JSON, an array, an item of another type and an agent message whose text is a number. One
    // agent line has spaces around it and still counts, and the invalid byte in the first error
    // must not stop the reading.
    std::string output = "garbage line\n{\"type\":\"error\",\"message\":\"bad \xff byte\"}\n" + agent_line("first") +
                         "\n  " + agent_line("second") +
                         "  \n{not json\n"
                         R"({"type":"item.completed","item":{"type":"reasoning","text":"thinking"}})"
                         "\n"
                         R"({"type":"item.completed","item":{"type":"agent_message","text":7}})"
                         "\n"
                         R"({"type":"error","message":"first error"})"
                         "\n"
                         R"({"type":"turn.failed","error":{"message":"final error"}})"
                         "\n[1,2]\n";
    CodexEvents events = read_codex_events(output);
    // The agent message with the number 7 comes later but does not replace "second", since its
    // text is not a string. The errors pass through three values, the one with the bad byte,
    // "first error" and "final error", and the last one stays.
    EXPECT_EQ(events.agent_message, std::optional<std::string>("second"));
    EXPECT_EQ(events.error_message, std::optional<std::string>("final error"));
    EXPECT_TRUE(events.turn_failed);
    EXPECT_FALSE(events.turn_completed);
    EXPECT_TRUE(read_codex_events(answer_lines("x")).turn_completed);
    EXPECT_FALSE(read_codex_events("").agent_message.has_value());
    // A plain error event does not mark the turn as failed. The CLI prints such events while it
    // reconnects, and a run that recovers afterwards has to remain usable.
    EXPECT_FALSE(
        read_codex_events(agent_line("x") + "\n" + R"({"type":"error","message":"Reconnecting... 1/5"})").turn_failed);
    // Bytes that are not UTF-8 read as replacement characters, never as a failure.
    EXPECT_EQ(
        read_codex_events(agent_line("ok") + "\n\xfe\xff{\n{\"type\":\"error\",\"message\":\"x\xffy\"}").error_message,
        std::optional<std::string>("x\xef\xbf\xbdy"));
}

// One event line may be as long as a whole stream may be (kCodexOutputMaxBytes,
// past which the run is stopped): a ten-mebibyte answer on one line is an answer.
TEST(CodexEvents, AHugeLineIsOneEventAndACutLastLineIsNone) {
    const std::string huge(10u << 20, 'a');
    // The completed event has no newline after it. The last line is therefore read at the end of
    // the input too, and a missing final newline must not lose the event.
    CodexEvents events = read_codex_events(agent_line(huge) + "\n" + kTurnCompleted);
    ASSERT_TRUE(events.agent_message.has_value());
    EXPECT_EQ(events.agent_message->size(), huge.size());
    EXPECT_TRUE(events.turn_completed);
    // A stream stopped in the middle of a line leaves that line out, not the ones before it.
    const std::string whole = agent_line("kept");
    // Cutting the second event after 5 MiB leaves a JSON text that never closes. It fails to parse
    // and is dropped like any other broken line, so "kept" remains the last agent message.
    events = read_codex_events(whole + "\n" + agent_line(huge).substr(0, 5u << 20));
    EXPECT_EQ(events.agent_message, std::optional<std::string>("kept"));
}

// A run succeeded when it exited 0 with an agent message and a completed
// turn, and no turn failed.
TEST(CodexEvents, ARunSucceedsOnlyWithAnAnswerOfACompletedTurnAndExitZero) {
    // The raw string needs the delimiter j because its text contains a closing parenthesis
    // followed by a quote, which would end a plain raw string too early.
    const std::string reconnect = R"j({"type":"error","message":"Reconnecting... 1/5 (stream disconnected)"})j";
    const std::string completed = kTurnCompleted;
    const std::string failed = R"({"type":"turn.failed","error":{"message":"overloaded"}})";
    struct Case {
        std::string output;
        int exit_code;
        bool failed;
    };
    // Reconnect errors change nothing, whether they come before or after the answer. Each of the
    // other conditions is broken in turn: no completed turn, exit code 1, a failed turn, no agent
    // message and no output. A turn.failed after turn.completed still counts, so a failure is not
    // cancelled by a completion before it.
    const Case cases[] = {
        {reconnect + "\n" + agent_line("{}") + "\n" + completed, 0, false},
        {agent_line("{}") + "\n" + reconnect + "\n" + completed, 0, false},
        {agent_line("{}") + "\n" + completed, 0, false},
        {agent_line("{}"), 0, true},
        {reconnect + "\n" + agent_line("{}"), 0, true},
        {reconnect + "\n" + agent_line("{}") + "\n" + completed, 1, true},
        {agent_line("{}") + "\n" + failed, 0, true},
        {agent_line("{}") + "\n" + completed + "\n" + failed, 0, true},
        {reconnect + "\n" + completed, 0, true},
        {"", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output + " exit " + std::to_string(c.exit_code));
        EXPECT_EQ(codex_run_failed(read_codex_events(c.output), c.exit_code), c.failed);
    }
}

TEST(CodexFences, OneFenceIsStripped) {
    struct Case {
        const char* message;
        const char* result;
    };
    // A fence is removed when its first line is the three backticks, alone or with json and
    // trailing spaces, and its last line is the backticks by themselves. Content on the opening
    // line, another language, a closing fence at the end of a content line or a fence with nothing
    // inside leave the text whole. Spaces around the message are trimmed either way, as the first
    // fenced row with indentation and the last row show.
    const Case cases[] = {
        {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
        {"  ```\n{\"a\":1}\n```  \n", "{\"a\":1}"},
        {"```json   \n[1,\n2]\n```", "[1,\n2]"},
        {"```json{\"a\":1}\n```", "```json{\"a\":1}\n```"},
        {"```python\nx\n```", "```python\nx\n```"},
        {"```json\n{\"a\":1}```", "```json\n{\"a\":1}```"},
        {"```\n```", "```\n```"},
        {" {\"a\":1} ", "{\"a\":1}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(strip_code_fence(c.message), c.result);
    }
}

TEST(CodexUnwrap, OnlyASoleObjectMemberNamedLikeTheSchemaIsUnwrapped) {
    struct Case {
        const char* value;
        const char* result;
    };
    // Models sometimes wrap the answer in an object named after the schema. It is unwrapped when
    // that member is the only one and is itself an object. With null, an array, a second member or
    // another name the wrapper may be the real answer, so the value stays as it is.
    const Case cases[] = {
        {R"({"turn_inference":{"turns":[]}})", R"({"turns":[]})"},
        {R"({"turn_inference":null})", R"({"turn_inference":null})"},
        {R"({"turn_inference":[1]})", R"({"turn_inference":[1]})"},
        {R"({"turn_inference":{},"x":1})", R"({"turn_inference":{},"x":1})"},
        {R"({"other":{"turns":[]}})", R"({"other":{"turns":[]}})"},
        {R"([{"turn_inference":{}}])", R"([{"turn_inference":{}}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(unwrap_schema_object(Json::parse(c.value), "turn_inference"), Json::parse(c.result));
    }
    // Prose in front of an opening brace is not searched for JSON. The whole text has to parse,
    // and the failure is an Error, which the client can report like its other failures.
    EXPECT_THROW(parse_codex_json("Here you go: {", "x"), Error);
}

TEST(CodexWording, EveryRowOfTheTable) {
    struct Case {
        std::string raw;
        std::string message;
    };
    const std::string not_signed_in = "Codex is not signed in. Run `codex login` in a terminal, then try again.";
    const std::string usage =
        "Codex reports your plan's usage limit is reached. Wait for the window to reset and try again.";
    const std::string too_old =
        "This Codex CLI is too old for the selected model. Upgrade Codex, then try the review again.";
    // The rows cover four kinds of match. Case is ignored, as in "codex LOGIN". A message inside a
    // JSON error body is taken out and judged by itself, so a blank one counts as no message. The
    // rejected model keeps its original text in parentheses. Whatever matches nothing is quoted
    // after "Codex error: ". A number also has to be a whole word: "401 Unauthorized" is a sign-in
    // problem, "port 4010 busy" is not.
    const Case cases[] = {
        {"The 'o3' model is not supported when using Codex with a ChatGPT account.",
         "Codex rejected the model for ChatGPT-plan accounts. Pick a plan-supported model in Settings. (The 'o3' model "
         "is not supported when using Codex with a ChatGPT account.)"},
        {"Please run codex LOGIN first", not_signed_in},
        {"401 Unauthorized", not_signed_in},
        {"You are not signed in", not_signed_in},
        {"auth: token expired", not_signed_in},
        {R"({"error":{"message":"unauthorized"}})", not_signed_in},
        {"You've hit your usage limit.", usage},
        {"Rate limit exceeded", usage},
        {"stream error: 429 Too Many Requests", usage},
        {"This model requires a newer version of Codex.", too_old},
        {"Please upgrade to the latest CLI", too_old},
        {"Please upgrade to the latest app or CLI", too_old},
        // Whole words only.
        {"The author of this change asked for it", "Codex error: The author of this change asked for it"},
        {"authentication of the diff failed", "Codex error: authentication of the diff failed"},
        {"port 4010 busy", "Codex error: port 4010 busy"},
        {"loginless mode", "Codex error: loginless mode"},
        {"model overloaded", "Codex error: model overloaded"},
        {R"({"error":{"message":"  "}})", "Codex failed without an error message. Try again."},
        {"   ", "Codex failed without an error message. Try again."},
        {"", "Codex failed without an error message. Try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(codex_failure_wording(c.raw), c.message);
    }
}

TEST(CodexWording, WithoutAnErrorEventTheErrorLineElseTheLastStandardErrorLineCounts) {
    // An empty CodexEvents has no error event, so the message has to come from standard error.
    CodexEvents none;
    EXPECT_EQ(codex_failure_message(none, "Error: not signed in\n\n"),
              "Codex is not signed in. Run `codex login` in a terminal, then try again.");
    // A backtrace after the CLI's own error line says nothing about the cause.
    EXPECT_EQ(codex_failure_message(none,
                                    "WARNING: no PATH aliases\nError: model overloaded\n\nStack backtrace:\n"
                                    "   0: <unknown>\n  11: <unknown>\n"),
              "Codex error: model overloaded");
    // Lower case "error:" is recognised as the error line too, so the usage text after it is not
    // taken for the cause. A refusal of --ephemeral gets the sentence about the old CLI instead of
    // being quoted.
    EXPECT_EQ(codex_failure_message(none, "error: unexpected argument '--ephemeral' found\n\nUsage: codex exec\n"),
              kCodexTooOldMessage);
    // Without an error line the last line that is not blank is used. The first line contains
    // "auth" as a word, so searching the whole text would wrongly report a sign-in problem.
    EXPECT_EQ(codex_failure_message(none, "at auth::refresh (auth.rs:10)\nat main\npanicked: disk full\n"),
              "Codex error: panicked: disk full");
    CodexEvents with_error;
    with_error.error_message = "Rate limit exceeded";
    // The error event wins although standard error would match a sentence of its own. The event is
    // the CLI's direct statement about the run, while standard error can hold anything.
    EXPECT_EQ(codex_failure_message(with_error, "not signed in"),
              "Codex reports your plan's usage limit is reached. Wait for the window to reset and try again.");
    // A long or multi-line remote text is quoted as one short line, and
    // bytes that are not UTF-8 become replacement characters.
    std::string quoted = codex_failure_wording(std::string(3000, 'q') + "\x1b[2J");
    EXPECT_EQ(quoted.find('\x1b'), std::string::npos);
    // The bound allows 500 characters of up to three bytes each after the 13 bytes of "Codex
    // error: ", which makes 1513 bytes. The input has more than 3000, so it has to be shortened to
    // pass, and the check above makes sure that the escape character is gone.
    EXPECT_LE(quoted.size(), std::string("Codex error: ").size() + 500 * 3);
    // Each invalid byte gets its own replacement character, so two bad bytes give two of them and
    // the text around them survives.
    EXPECT_EQ(codex_failure_message(none, "bad \xff\xfe byte"), "Codex error: bad \xef\xbf\xbd\xef\xbf\xbd byte");
}

TEST(CodexWording, TimeOutSentences) {
    // The limit is worded in whole minutes and comes from the value passed in, so calls and
    // reviews share one function and changing either constant changes its sentence.
    EXPECT_EQ(codex_timeout_message(kCodexCallTimeLimit), "Codex did not finish within 15 minutes. Try again.");
    EXPECT_EQ(codex_timeout_message(kCodexReviewTimeLimit), "Codex did not finish within 45 minutes. Try again.");
}

// The adapter over an injected runner that records what it was asked and
// answers as scripted.
class CodexClientTest : public ::testing::Test {
protected:
    // Both callbacks capture this and read the fixture's fields when they are called, not when the
    // client is built. A test can therefore change result or a failure flag between two calls of
    // the same client. The client must not outlive the fixture.
    CodexClient client(CodexOptions options = {}) {
        return CodexClient(
            [this](const CodexProcessRequest& request) {
                std::lock_guard lock(mutex);
                // Recorded before the failure flag is looked at, so an attempt that could not
                // start is counted as well.
                requests.push_back(request);
                // Has to be checked while the run is going on. The client removes the directory
                // when the call ends, so a test looking afterwards could not tell whether it had
                // ever existed.
                directory_existed.push_back(std::filesystem::is_directory(request.working_directory));
                if (start_failure) throw Error("No such file or directory (os error 2)");
                return result;
            },
            [this] {
                // Stands for a scratch root that cannot be provided. The client asks for it before
                // the runner, so this failure must leave no request behind.
                if (scratch_failure) throw Error("Permission denied (os error 13)");
                return temp.path();
            },
            options);
    }
    std::string failure_of(const std::function<void()>& action) {
        try {
            action();
        } catch (const Error& error) {
            return error.what();
        }
        return "(no failure)";
    }

    quorvane::testing::TempDir temp;
    std::mutex mutex;
    std::vector<CodexProcessRequest> requests;
    std::vector<bool> directory_existed;
    // Several tests set just the code and the output, and rely on the default ending being treated
    // as a normal exit.
    CodexProcessResult result;
    bool start_failure = false;
    bool scratch_failure = false;
};

TEST_F(CodexClientTest, StructuredCallRunsInAFreshScratchDirectoryAndUnwraps) {
    result.code = 0;
    result.standard_output = answer_lines("```json\n{\"turn_inference\":{\"turns\":[]}}\n```");
    Json value = client().request_structured("gpt-5.5", "SYS", "USR", "turn_inference", kSchema);
    EXPECT_EQ(value, Json::parse(R"({"turns":[]})"));
    ASSERT_EQ(requests.size(), 1u);
    // The expected list is built with the functions whose exact results are checked further up, so
    // this test is about the client passing them on unchanged, together with the default time
    // limit and output cap.
    EXPECT_EQ(requests[0].arguments,
              codex_call_arguments("gpt-5.5", codex_structured_prompt("SYS", "USR", "turn_inference", kSchema)));
    EXPECT_EQ(requests[0].working_directory.parent_path(), temp.path());
    EXPECT_TRUE(directory_existed[0]);
    EXPECT_FALSE(std::filesystem::exists(requests[0].working_directory)) << "removed after the call";
    EXPECT_EQ(requests[0].time_limit, kCodexCallTimeLimit);
    EXPECT_EQ(requests[0].output_cap, kCodexOutputMaxBytes);

    client().request_structured("gpt-5.5", "SYS", "USR", "turn_inference", kSchema);
    // Each call gets a directory of its own, so files left by one run cannot reach another and
    // calls at the same time do not remove each other's directory.
    EXPECT_NE(requests[1].working_directory, requests[0].working_directory);
}

TEST_F(CodexClientTest, FailuresAndTheirSentences) {
    struct Case {
        CodexProcessResult result;
        std::string message;
    };
    // The fields are ending, exit code, standard output and standard error. With exit code 0
    // standard error is not consulted: lacking an error event, a missing answer gives the
    // no-response sentence. Exit code 2 outweighs an agent message. A reconnect error becomes the
    // reported cause when no completed turn follows it. For a run that was stopped, the ending
    // decides and the code -1 has no meaning.
    const Case cases[] = {
        {{CodexProcessEnding::Exited, 1, "", "warming up\nError: not signed in\n"},
         "Codex is not signed in. Run `codex login` in a terminal, then try again."},
        {{CodexProcessEnding::Exited, 0, R"({"type":"error","message":"model overloaded"})", ""},
         "Codex error: model overloaded"},
        {{CodexProcessEnding::Exited, 0, "", ""}, kCodexNoResponseMessage},
        {{CodexProcessEnding::Exited, 0, R"({"type":"turn.completed"})", "Error: should not be read"},
         kCodexNoResponseMessage},
        {{CodexProcessEnding::Exited, 0, answer_lines("not json at all"), ""}, kCodexInvalidJsonMessage},
        // An answer whose turn never completed is none.
        {{CodexProcessEnding::Exited, 0, agent_line("{}"), "Error: should not be read"}, kCodexNoResponseMessage},
        {{CodexProcessEnding::Exited, 0,
          std::string(R"j({"type":"error","message":"Reconnecting... 5/5 (stream closed)"})j") + "\n" +
              agent_line("{}"),
          ""},
         "Codex error: Reconnecting... 5/5 (stream closed)"},
        {{CodexProcessEnding::Exited, 2, agent_line("{}"), ""}, "Codex failed without an error message. Try again."},
        {{CodexProcessEnding::TimedOut, -1, "", ""}, "Codex did not finish within 15 minutes. Try again."},
        {{CodexProcessEnding::OutputTooLarge, -1, "", ""}, kCodexOutputTooLargeMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        result = c.result;
        EXPECT_EQ(failure_of([&] { client().request_structured("gpt-5.5", "S", "U", "x", kSchema); }), c.message);
    }
    // The runner's own text about a missing file is not shown. An Error raised while starting is
    // replaced by the general start sentence.
    start_failure = true;
    EXPECT_EQ(failure_of([&] { client().request_structured("gpt-5.5", "S", "U", "x", kSchema); }),
              kCodexStartFailureMessage);
    start_failure = false;
    scratch_failure = true;
    // The requests from the rows above are still in the list, so the check compares with this
    // count instead of with zero. An unchanged count means that the runner was not called without
    // a directory.
    size_t runs = requests.size();
    EXPECT_EQ(failure_of([&] { client().request_chat("gpt-5.5", "S", {{"user", "hi"}}); }), kCodexStartFailureMessage);
    EXPECT_EQ(requests.size(), runs);
}

TEST_F(CodexClientTest, ReconnectErrorsBeforeAnAnswerAreNotAFailure) {
    result.code = 0;
    result.standard_output = std::string(R"j({"type":"error","message":"Reconnecting... 1/5 (stream closed)"})j") +
                             "\n" + agent_line("Ship it.") + "\n" + R"({"type":"turn.completed"})";
    EXPECT_EQ(client().request_chat("gpt-5.5", "S", {{"user", "hi"}}), "Ship it.");
}

TEST_F(CodexClientTest, AnUnusableInstallationIsQuotedAsItsRunnerSaysIt) {
    // The runner throws CodexUnusable instead of a plain Error. That type is how the client knows
    // that the sentence is already meant for the user and passes it on, where a plain Error would
    // be replaced by the start sentence.
    CodexClient codex(
        [](const CodexProcessRequest&) -> CodexProcessResult { throw CodexUnusable("Upgrade the thing."); },
        [this] { return temp.path(); });
    EXPECT_EQ(failure_of([&] { codex.request_chat("gpt-5.5", "S", {{"user", "hi"}}); }), "Upgrade the thing.");
}

TEST_F(CodexClientTest, ChatRepliesAreTrimmedAndNeverBlank) {
    result.code = 0;
    result.standard_output = answer_lines("  Ship it.  \n");
    EXPECT_EQ(client().request_chat("gpt-5.5", "S", {{"user", "hi"}}), "Ship it.");
    // Three spaces are an answer of a completed turn but nothing is left after trimming. An empty
    // reply would look like a success, so it is reported as no response.
    result.standard_output = answer_lines("   ");
    EXPECT_EQ(failure_of([&] { client().request_chat("gpt-5.5", "S", {{"user", "hi"}}); }), kCodexNoResponseMessage);
}

TEST_F(CodexClientTest, APromptOverTheCapIsRefusedBeforeAnyProcess) {
    // The user text is exactly as long as the cap, so the prompt goes over it through the parts
    // around the text. The limit applies to the finished prompt and not to the user's part, and it
    // holds for structured calls, chats and reviews alike.
    std::string user(kCodexPromptMaxBytes, 'u');
    EXPECT_EQ(failure_of([&] { client().request_structured("gpt-5.5", "S", user, "x", kSchema); }),
              kCodexPromptTooLargeMessage);
    EXPECT_EQ(failure_of([&] {
                  client().request_chat("gpt-5.5", "S", {{"user", user}});
              }),
              kCodexPromptTooLargeMessage);
    EXPECT_EQ(failure_of([&] { client().run_review("gpt-5.5", "high", "S", user, "x", kSchema, temp.path()); }),
              kCodexPromptTooLargeMessage);
    EXPECT_TRUE(requests.empty());
    // Just under the cap still runs.
    result.code = 0;
    result.standard_output = answer_lines("{}");
    // Measures everything around an empty user text. Filling the rest with that many characters
    // brings the prompt to kCodexPromptMaxBytes itself, so the cap is the largest size that is
    // still allowed.
    std::string prompt_without_user = codex_structured_prompt("S", "", "x", kSchema);
    client().request_structured("gpt-5.5", "S", std::string(kCodexPromptMaxBytes - prompt_without_user.size(), 'u'),
                                "x", kSchema);
    EXPECT_EQ(requests.size(), 1u);
}

TEST_F(CodexClientTest, ReviewRunsInTheWorktreeWithItsOwnArgumentsAndTimeLimit) {
    result.code = 0;
    result.standard_output = answer_lines(R"({"review":{"findings":[]}})");
    // The last argument overrides the time limit for this one review. Here it is 1234
    // milliseconds, a value that no default has, so finding it in the request proves that it was
    // passed on.
    Json value = client().run_review("gpt-5.5", "medium", "Review.", "Diff.", "review", kSchema, temp.path(),
                                     Milliseconds(1234));
    EXPECT_EQ(value, Json::parse(R"({"findings":[]})"));
    ASSERT_EQ(requests.size(), 1u);
    // A review runs directly in the directory it is given, because the CLI has to read the
    // checkout there. No scratch directory is put below it.
    EXPECT_EQ(requests[0].working_directory, temp.path());
    EXPECT_EQ(requests[0].time_limit, Milliseconds(1234));
    EXPECT_EQ(requests[0].arguments, codex_review_arguments("gpt-5.5", "medium",
                                                            codex_structured_prompt(codex_review_system_text("Review."),
                                                                                    "Diff.", "review", kSchema)));
    // The next review passes no time limit, so the 45 minutes in the sentence come from the review
    // default and not from the 15 minutes of a call.
    result.ending = CodexProcessEnding::TimedOut;
    EXPECT_EQ(failure_of([&] { client().run_review("gpt-5.5", "high", "R", "D", "review", kSchema, temp.path()); }),
              "Codex did not finish within 45 minutes. Try again.");
    // The scripted result is still a time-out, so a review that went ahead would give the time-out
    // sentence. Getting the sentence about the effort shows that "max" is turned down before the
    // runner is used.
    EXPECT_EQ(failure_of([&] { client().run_review("gpt-5.5", "max", "R", "D", "review", kSchema, temp.path()); }),
              "The reasoning effort must be low, medium or high.");
}

TEST_F(CodexClientTest, AModelThatLooksLikeAnOptionNeverReachesTheCommandLine) {
    EXPECT_EQ(failure_of([&] {
                  // The model id becomes an argument of its own, right after -m. One that starts
                  // with a dash could be read by the CLI as another option, so it is refused
                  // before a request is made.
                  client().request_chat("--full-auto", "S", {{"user", "hi"}});
              }),
              "The model id must be one word without spaces and must not start with a dash.");
    EXPECT_TRUE(requests.empty());
}

}  // namespace
}  // namespace quorvane::ai
