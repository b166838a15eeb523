/*
 * Turns a prompt into one OpenRouter chat-completions call, and the answer into a value or a
 * thrown Error. A body builder makes the request, completion_content sends it and digs out the
 * first choice's content, and the two request methods then parse that content as JSON or trim it
 * as chat text. The answer has to pass filter_error_response before its status is checked, because
 * the filter is what gives an error carried in a 2xx body a failing status. Failures that have no
 * fixed wording at the throw site get their sentence from openrouter_failure_message.
 */
#include "core/ai/openrouter.hpp"

#include "core/ai/remote_text.hpp"
#include "core/util/error.hpp"
#include "core/util/text.hpp"

namespace quorvane::ai {

namespace {

// error.message of a body, when the body is JSON and that member is text.
std::optional<std::string> error_message_of(const std::string& body) {
    // With exceptions turned off, text that is not JSON gives a discarded value, so an HTML error
    // page ends as "no message" and not as a parse exception.
    Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    const Json* error = find_member(parsed, "error");
    if (!error || !error->is_object()) return std::nullopt;
    const Json* message = find_member(*error, "message");
    if (!message || !message->is_string()) return std::nullopt;
    std::string text = trim(message->get<std::string>());
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

std::string openrouter_system_text(const std::string& system) {
    return system + "\n\n" + kUntrustedContentNotice;
}

Json openrouter_structured_body(const std::string& model, const std::string& system, const std::string& user,
                                const std::string& schema_name, const Json& schema) {
    Json body = Json::object();
    body["model"] = model;
    body["messages"] = Json::array({Json{{"role", "system"}, {"content", openrouter_system_text(system)}},
                                    Json{{"role", "user"}, {"content", user}}});
    Json json_schema = Json::object();
    json_schema["name"] = schema_name;
    json_schema["strict"] = true;
    json_schema["schema"] = schema;
    body["response_format"] = Json{{"type", "json_schema"}, {"json_schema", std::move(json_schema)}};
    // completion_content parses the whole response body as one JSON document, so the answer must
    // not arrive as a stream of events.
    body["stream"] = false;
    return body;
}

Json openrouter_chat_body(const std::string& model, const std::string& system, const std::vector<ChatTurn>& history) {
    Json messages = Json::array({Json{{"role", "system"}, {"content", openrouter_system_text(system)}}});
    for (const ChatTurn& turn : history) messages.push_back(Json{{"role", turn.role}, {"content", turn.content}});
    Json body = Json::object();
    body["model"] = model;
    body["messages"] = std::move(messages);
    body["stream"] = false;
    return body;
}

// A status of 0 (no answer) also lies outside 2xx and is returned untouched, which keeps its
// failure_kind for openrouter_failure_message. A 200 with {"error":{"message":" Overloaded "}}
// leaves as a 502 whose message is "Overloaded".
platform::HttpResponse filter_error_response(platform::HttpResponse response) {
    if (response.status < 200 || response.status > 299) return response;
    std::optional<std::string> message = error_message_of(response.body);
    if (!message) return response;
    platform::HttpResponse synthetic;
    // 401, 402 and 429 have fixed sentences that would hide the message; with 502 the failure
    // sentence quotes it.
    synthetic.status = 502;
    synthetic.headers["content-type"] = "application/json";
    synthetic.body = Json{{"error", Json{{"message", *message}}}}.dump();
    return synthetic;
}

// The most specific sentence wins: transport failures first, then the three statuses with fixed
// wording, then the remote party's own message, and last the bare status number.
std::string openrouter_failure_message(const platform::HttpResponse& response) {
    if (response.status == 0) {
        // The timeout and size sentences are fixed text that quotes the defaults of
        // OpenRouterOptions: 600'000 ms is 10 minutes, and 16 * 1024 * 1024 bytes is 16 MiB.
        // Change them together.
        switch (response.failure_kind) {
            case platform::HttpFailure::TimedOut:
                return kOpenRouterTimedOutMessage;
            case platform::HttpFailure::TooLarge:
                return kOpenRouterTooLargeMessage;
            case platform::HttpFailure::Quit:
                return "The app is quitting.";
            default:
                return kOpenRouterUnreachableMessage;
        }
    }
    if (response.status == 401) return "OpenRouter rejected the API key. Check the key in Settings.";
    if (response.status == 402) return "OpenRouter reports insufficient credits on your account.";
    if (response.status == 429) return "OpenRouter rate limit reached. Wait a moment and try again.";
    if (std::optional<std::string> message = error_message_of(response.body)) {
        // The excerpt drops control characters, so it can come out empty although the message was
        // not; the status sentence then takes over.
        std::string quoted = remote_text_excerpt(*message);
        if (!quoted.empty()) return "OpenRouter error: " + quoted;
    }
    return "OpenRouter request failed with status " + std::to_string(response.status) + ".";
}

OpenRouterClient::OpenRouterClient(std::shared_ptr<platform::HttpClient> http, OpenRouterOptions options)
    : http_(std::move(http)), options_(std::move(options)) {}

std::string OpenRouterClient::endpoint() const {
    std::string base = options_.base_url.empty() ? std::string(kOpenRouterDefaultBase) : options_.base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + kOpenRouterApiPath + "/chat/completions";
}

Json OpenRouterClient::completion_content(const std::string& api_key, const Json& body) const {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = endpoint();
    request.headers = {{"Authorization", "Bearer " + api_key},
                       {"Content-Type", "application/json"},
                       {"Accept", "application/json"},
                       {"X-OpenRouter-Title", kOpenRouterTitle}};
    // Model text is data: keep it valid UTF-8 on the way out, as JSON needs.
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    request.timeout = options_.timeout;
    request.connect_timeout = options_.connect_timeout;
    request.max_response_bytes = options_.max_response_bytes;

    platform::HttpResponse response = filter_error_response(http_->send(request));
    if (response.status < 200 || response.status > 299) throw Error(openrouter_failure_message(response));

    Json parsed = Json::parse(response.body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) throw Error(kOpenRouterUnreadableMessage);
    const Json* choices = find_member(parsed, "choices");
    if (!choices || !choices->is_array() || choices->empty() || !(*choices)[0].is_object())
        throw Error(kOpenRouterUnreadableMessage);
    const Json* message = find_member((*choices)[0], "message");
    if (!message || !message->is_object()) throw Error(kOpenRouterUnreadableMessage);
    const Json* content = find_member(*message, "content");
    // A missing content member is passed on as null and not reported as unreadable here. Both
    // callers find that it is not a string and throw kOpenRouterEmptyMessage.
    return content ? *content : Json();
}

Json OpenRouterClient::request_structured(const std::string& api_key, const std::string& model,
                                          const std::string& system, const std::string& user,
                                          const std::string& schema_name, const Json& schema) const {
    Json content = completion_content(api_key, openrouter_structured_body(model, system, user, schema_name, schema));
    if (!content.is_string() || content.get<std::string>().empty()) throw Error(kOpenRouterEmptyMessage);
    // This is the second parse: the HTTP body was JSON, and its content member is a string that
    // holds JSON again. The text is not trimmed first, so content of blanks alone is reported as
    // invalid JSON and not as empty. The value is not checked against the schema here.
    Json value = Json::parse(content.get<std::string>(), nullptr, false);
    if (value.is_discarded()) throw Error(kOpenRouterInvalidJsonMessage);
    return value;
}

std::string OpenRouterClient::request_chat(const std::string& api_key, const std::string& model,
                                           const std::string& system, const std::vector<ChatTurn>& history) const {
    Json content = completion_content(api_key, openrouter_chat_body(model, system, history));
    if (!content.is_string()) throw Error(kOpenRouterEmptyMessage);
    std::string reply = trim(content.get<std::string>());
    if (reply.empty()) throw Error(kOpenRouterEmptyMessage);
    return reply;
}

}  // namespace quorvane::ai
