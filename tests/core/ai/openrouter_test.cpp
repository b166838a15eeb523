/*
 * Runs an OpenRouterClient over real curl against a fake HTTP server inside the test process, so
 * the bytes sent and the sentences raised are checked end to end. A fixture test queues an answer
 * with push_answer, makes a call, then looks at the returned value, the text of the thrown Error,
 * or the requests the fake recorded. The answer has to be queued before the call, because the call
 * blocks until the server replies or the client gives up. The last two tests do without the
 * fixture, since one needs a dead port and the other only reads the computed endpoint.
 */
#include "core/ai/openrouter.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "core/util/error.hpp"
#include "core/util/text.hpp"
#include "tests/fakes/fake_openrouter.hpp"

namespace quorvane::ai {
namespace {

using quorvane::testing::FakeOpenRouter;
using quorvane::testing::FakeOpenRouterAnswer;

// The smallest schema that still has a required property. It is sent along with structured calls,
// and the first test expects it back unchanged inside response_format.
const Json kSchema = Json::parse(R"({"type":"object","properties":{"a":{"type":"string"}},"required":["a"]})");

class OpenRouterTest : public ::testing::Test {
protected:
    // The options come by value and their base_url is overwritten, so a test sets just what it
    // cares about, such as the timeout, and still reaches the fake.
    OpenRouterClient client(OpenRouterOptions options = {}) {
        options.base_url = fake.base_url();
        return OpenRouterClient(std::make_shared<platform::CurlHttpClient>(), options);
    }
    // Turns a failed structured call into its message, so a test can compare plain strings. Only
    // Error is caught; another exception type escapes and fails the test.
    std::string structured_failure(const OpenRouterClient& openrouter) {
        try {
            openrouter.request_structured("sk-test", "some/model", "sys", "usr", "pr_brief", kSchema);
        } catch (const Error& error) {
            return error.what();
        }
        // Differs from the expected messages, so a call that wrongly succeeds shows up as a
        // mismatch.
        return "(no failure)";
    }

    // GoogleTest builds a new fixture for each test, so recorded requests and queued answers do
    // not carry over from one test to the next.
    FakeOpenRouter fake;
};

TEST_F(OpenRouterTest, StructuredCallSendsExactlyTheBodyAndHeaders) {
    fake.push_answer(FakeOpenRouterAnswer::completion(R"({"a":"b"})"));
    Json value =
        client().request_structured("sk-test", "some/model", "System text.", "User text.", "pr_brief", kSchema);
    // The completion's content is a string that itself holds JSON; the client returns it parsed,
    // not as text.
    EXPECT_EQ(value, Json::parse(R"({"a":"b"})"));

    auto requests = fake.requests();
    // An ASSERT, because indexing requests[0] on an empty list would be undefined behaviour.
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/v1/chat/completions");
    Json expected = Json::object();
    expected["model"] = "some/model";
    // The notice is joined to the system text after one blank line, while the user text goes out
    // exactly as given.
    expected["messages"] =
        Json::array({Json{{"role", "system"}, {"content", std::string("System text.\n\n") + kUntrustedContentNotice}},
                     Json{{"role", "user"}, {"content", "User text."}}});
    expected["response_format"] = Json{
        {"type", "json_schema"}, {"json_schema", Json{{"name", "pr_brief"}, {"strict", true}, {"schema", kSchema}}}};
    expected["stream"] = false;
    // Compares serialised text rather than parsed values, so an extra field or a change in spacing
    // fails too.
    EXPECT_EQ(request.body, expected.dump());

    // Header names are looked up in lower case. A missing one makes at() throw, which also fails
    // the test.
    EXPECT_EQ(request.headers.at("authorization"), "Bearer sk-test");
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    EXPECT_EQ(request.headers.at("accept"), "application/json");
    EXPECT_EQ(request.headers.at("x-openrouter-title"), "Quorvane");
    // Nothing else of ours: no referrer, category or title variants.
    const std::set<std::string> transport{"host",        "content-length", "accept-encoding", "remote_addr",
                                          "remote_port", "local_addr",     "local_port"};
    // Whatever is not on the transport list counts as ours. A user-agent header is not listed
    // there, for example, so sending one would break the comparison below.
    std::set<std::string> ours;
    for (const auto& [name, value] : request.headers)
        if (!transport.count(name)) ours.insert(name);
    EXPECT_EQ(ours, (std::set<std::string>{"authorization", "content-type", "accept", "x-openrouter-title"}));
}

TEST_F(OpenRouterTest, ChatCallSendsTheHistoryAndTrimsTheReply) {
    fake.push_answer(FakeOpenRouterAnswer::completion("  Hello there.  \n"));
    std::string reply = client().request_chat("sk-test", "some/model", "Board rules.",
                                              {{"user", "Hi"}, {"assistant", "Hello"}, {"user", "What next?"}});
    // Whitespace goes from both ends, the trailing newline included, but the space between the
    // words stays.
    EXPECT_EQ(reply, "Hello there.");
    Json body = Json::parse(fake.requests().at(0).body);
    // The expected text is parsed and dumped again, so its layout matches the client's own
    // serialisation. A chat body carries no response_format, unlike a structured one.
    EXPECT_EQ(body.dump(), Json::parse(std::string(R"({"model":"some/model","messages":[{"role":"system","content":)") +
                                       Json(std::string("Board rules.\n\n") + kUntrustedContentNotice).dump() +
                                       R"(},{"role":"user","content":"Hi"},{"role":"assistant","content":"Hello"},)"
                                       R"({"role":"user","content":"What next?"}],"stream":false})")
                               .dump());
}

TEST_F(OpenRouterTest, EveryFailureHasItsOwnSentence) {
    struct Case {
        FakeOpenRouterAnswer answer;
        std::string message;
    };
    // A body that is not JSON and a JSON body with an empty choices list both end in the
    // unreadable sentence.
    FakeOpenRouterAnswer not_json;
    not_json.body = "<html>gateway</html>";
    FakeOpenRouterAnswer no_choices;
    no_choices.body = R"({"id":"x","choices":[]})";
    // A blank remote message is treated as absent, so the sentence falls back to the bare status,
    // 500 here.
    FakeOpenRouterAnswer error_with_blank_message = FakeOpenRouterAnswer::error(500, "   ");
    // An error status decides before the body does: this body is not JSON either, yet the result
    // names status 418 instead of calling the answer unreadable.
    FakeOpenRouterAnswer teapot;
    teapot.status = 418;
    teapot.body = "short and stout";
    // Null content counts as an empty answer, just like an empty string, and not as an unreadable
    // one.
    FakeOpenRouterAnswer null_content;
    null_content.body = R"({"choices":[{"message":{"role":"assistant","content":null}}]})";
    // Statuses 401, 402 and 429 have fixed sentences that drop the remote text. Other errors quote
    // it on one trimmed line, even under status 200, with control characters turned into spaces:
    // the newline and the escape byte in the "line one" case each become one space.
    const Case cases[] = {
        {FakeOpenRouterAnswer::error(401, "No auth credentials found"),
         "OpenRouter rejected the API key. Check the key in Settings."},
        {FakeOpenRouterAnswer::error(402, "Insufficient credits"),
         "OpenRouter reports insufficient credits on your account."},
        {FakeOpenRouterAnswer::error(429, "Slow down"), "OpenRouter rate limit reached. Wait a moment and try again."},
        {FakeOpenRouterAnswer::error(400, "  model not found  "), "OpenRouter error: model not found"},
        {FakeOpenRouterAnswer::error(200, "Upstream provider failed"), "OpenRouter error: Upstream provider failed"},
        {FakeOpenRouterAnswer::error(200, "line one\nline two\x1b[31m red"),
         "OpenRouter error: line one line two [31m red"},
        {error_with_blank_message, "OpenRouter request failed with status 500."},
        {teapot, "OpenRouter request failed with status 418."},
        {FakeOpenRouterAnswer::completion(""), kOpenRouterEmptyMessage},
        {null_content, kOpenRouterEmptyMessage},
        {FakeOpenRouterAnswer::completion("Sure! Here is the JSON: {"), kOpenRouterInvalidJsonMessage},
        {not_json, kOpenRouterUnreadableMessage},
        {no_choices, kOpenRouterUnreadableMessage},
    };
    // One client serves the whole table, so a failure must leave nothing behind that changes the
    // next call.
    OpenRouterClient openrouter = client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        fake.push_answer(c.answer);
        EXPECT_EQ(structured_failure(openrouter), c.message);
    }
    // A hidden retry after 429 or 500, say, would push the request count above the number of
    // cases.
    EXPECT_EQ(fake.requests().size(), std::size(cases)) << "one attempt per call";
}

TEST_F(OpenRouterTest, ChatRepliesMustBeNonBlankText) {
    OpenRouterClient openrouter = client();
    // Blank text, a number and null. The number shows that content of another type is not
    // converted to text such as "42".
    for (const Json& content : {Json("   \n"), Json(42), Json()}) {
        SCOPED_TRACE(content.dump());
        fake.push_answer(FakeOpenRouterAnswer::completion(content));
        try {
            openrouter.request_chat("sk", "m", "s", {{"user", "hi"}});
            ADD_FAILURE() << "no failure";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), kOpenRouterEmptyMessage);
        }
    }
}

TEST_F(OpenRouterTest, ALongRemoteMessageIsQuotedAsOneShortLine) {
    // Uncut, the message would be the 18-character prefix plus 2000 letters.
    fake.push_answer(FakeOpenRouterAnswer::error(503, std::string(2000, 'z')));
    std::string message = structured_failure(client());
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(message.rfind("OpenRouter error: zzz", 0), 0u);
    // At most 18 + 500 = 518, counted in code points so that a multi-byte character counts once.
    EXPECT_LE(code_point_count(message), std::string("OpenRouter error: ").size() + 500);
}

TEST_F(OpenRouterTest, AHeldAnswerEndsWithTheTimeOutSentence) {
    // The held body is a valid structured answer, so if it did arrive the helper would return "(no
    // failure)".
    FakeOpenRouterAnswer held = FakeOpenRouterAnswer::completion("{}");
    held.hold = true;
    fake.push_answer(held);
    OpenRouterOptions options;
    // Short enough to keep the test quick; the server stays silent until release_holds, so the
    // timeout has to end the call.
    options.timeout = Milliseconds(300);
    EXPECT_EQ(structured_failure(client(options)), kOpenRouterTimedOutMessage);
    // Must come after the call: released earlier, the answer could beat the timeout.
    fake.release_holds();
}

TEST_F(OpenRouterTest, AnAnswerOverSixteenMebibytesIsAbortedWithoutBeingRead) {
    // 17 MiB of filler exceeds the 16 MiB limit by itself. The wrapper is a well-formed completion
    // whose content is not JSON, so without the limit the failure would be the invalid-JSON
    // sentence instead.
    std::string huge =
        std::string(R"({"choices":[{"message":{"content":")") + std::string(17u * 1024u * 1024u, 'a') + R"("}}]})";
    FakeOpenRouterAnswer answer;
    answer.body = std::move(huge);
    fake.push_answer(std::move(answer));
    EXPECT_EQ(structured_failure(client()), kOpenRouterTooLargeMessage);
}

TEST(OpenRouterUnreachable, NoServerMeansCouldNotReach) {
    // A port nothing listens on: bind one, then let it go.
    int port = 0;
    {
        FakeOpenRouter gone;
        // Copied out before the scope ends, because the fake and its port are gone after the
        // brace.
        port = gone.port();
    }
    OpenRouterOptions options;
    options.base_url = "http://127.0.0.1:" + std::to_string(port);
    OpenRouterClient openrouter(std::make_shared<platform::CurlHttpClient>(), options);
    try {
        openrouter.request_chat("sk", "m", "s", {{"user", "hi"}});
        ADD_FAILURE() << "no failure";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), kOpenRouterUnreachableMessage);
    }
}

TEST(OpenRouterEndpoint, DefaultsToThePublicApi) {
    OpenRouterClient openrouter(std::make_shared<platform::CurlHttpClient>(), {});
    EXPECT_EQ(openrouter.endpoint(), "https://openrouter.ai/api/v1/chat/completions");
    OpenRouterOptions options;
    // The trailing slash must not produce a double slash before api. Nothing is sent here, so the
    // port does not need a listener.
    options.base_url = "http://127.0.0.1:9/";
    EXPECT_EQ(OpenRouterClient(std::make_shared<platform::CurlHttpClient>(), options).endpoint(),
              "http://127.0.0.1:9/api/v1/chat/completions");
}

}  // namespace
}  // namespace quorvane::ai
