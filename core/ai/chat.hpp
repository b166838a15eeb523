#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/openrouter.hpp"
#include "core/ai/provider.hpp"
#include "core/ai/settings.hpp"
#include "core/domain/digest.hpp"
#include "core/store/store.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::ai {

inline constexpr const char* kChatBlankQuestionMessage = "Type a question to ask about your board.";
inline constexpr const char* kChatEmptyAnswerMessage = "The model returned an empty answer. Try again.";
inline constexpr const char* kChatQuestionTooLongMessage = "Keep your question under 4,000 characters.";
inline constexpr const char* kChatEmptyBoardLine = "There are no open pull requests on the board right now.";

inline constexpr size_t kChatTitleMaxCharacters = 60;
inline constexpr size_t kChatQuestionMaxCharacters = 4000;
inline constexpr size_t kChatHistoryMessageLimit = 40;
// The history sent (the question included) is trimmed from the oldest turn
// until its texts hold at most this many characters.
inline constexpr size_t kChatHistoryMaxCharacters = 60'000;
inline constexpr size_t kChatAnswerMaxCharacters = 20'000;
inline constexpr size_t kChatDiscussionExcerpts = 5;
inline constexpr size_t kChatDescriptionLimit = 300;
inline constexpr size_t kChatExcerptLimit = 400;

struct ChatMessage {
    std::string id;
    std::string role;  // "user" or "assistant"
    std::string content;
    std::optional<std::string> model;
    std::string created_at;
};

// { threadId (empty when there is no live thread), messages }.
struct ChatThread {
    std::string thread_id;
    std::vector<ChatMessage> messages;
};

struct ChatSendInput {
    std::optional<std::string> thread_id;
    std::string board_fingerprint;
    std::string message;
    domain::BoardDigest dashboard_input;
};

struct ChatSendResult {
    std::string thread_id;
    ChatMessage user_message;
    ChatMessage assistant_message;
    // The thread was archived ("Start a new chat") while the model answered:
    // nothing was stored, and the panel the user cleared stays empty.
    bool dropped = false;
};

// { id, role, content, model? (absent for the user's), createdAt }.
Json to_json(const ChatMessage& message);
Json to_json(const ChatThread& thread);
// { threadId, userMessage, assistantMessage }; a dropped answer is
// { dropped: true } alone.
Json to_json(const ChatSendResult& result);

// The first question with white-space runs collapsed to single blanks and
// trimmed; past 60 characters its first 60 followed by "…".
std::string chat_thread_title(std::string_view question);
// At most `limit` characters unchanged; longer: the first `limit` and "…".
std::string shorten_to(std::string_view text, size_t limit);

// The answering rules, as one paragraph, ending with the untrusted-content
// sentence.
std::string chat_rule_text();
// The board context. Each pull request's lines are fenced as untrusted data;
// `excerpts` caps the discussion entries shown per pull request (the last
// ones are kept).
std::string chat_board_context(const domain::BoardDigest& digest, size_t excerpts = kChatDiscussionExcerpts);
// Rules, an empty line, the board context.
std::string chat_system_text(const domain::BoardDigest& digest, size_t excerpts = kChatDiscussionExcerpts);

// Board chat over the local store. Chat rows are written outside the write
// queue; one question's rows are one transaction. Thread safe.
class BoardChat {
public:
    using ConfigResolver = std::function<AiCallConfig()>;

    // REQUIRES: store, provider and clock outlive the chat.
    BoardChat(store::Store& store, const AiProvider& provider, ConfigResolver resolve_config, const Clock& clock);

    // getDesktopChatThread: the live thread of the fingerprint, messages by
    // time then insertion order.
    ChatThread get_thread(const std::string& board_fingerprint);
    // sendDesktopChatMessage. Throws Error; nothing is stored when it does.
    // The continued thread is checked again inside the write transaction: an
    // answer whose thread was archived meanwhile is dropped, not stored.
    ChatSendResult send(const ChatSendInput& input);
    // clearDesktopChatThread: archives every live thread of the fingerprint.
    ChatThread clear_thread(const std::string& board_fingerprint);

private:
    std::optional<std::string> live_thread_id(const std::string& board_fingerprint);

    store::Store& store_;
    const AiProvider& provider_;
    ConfigResolver resolve_config_;
    const Clock& clock_;
};

}  // namespace quorvane::ai
