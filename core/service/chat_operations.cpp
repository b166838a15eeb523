/*
 * Registers the operations that read, extend and clear a chat thread, each addressed by a board
 * fingerprint. The handlers share one BoardChat through a copied shared pointer. Sending is marked
 * as long work; reading and clearing keep the quick default.
 */
#include <memory>

#include "core/ai/chat.hpp"
#include "core/service/operations.hpp"

namespace quorvane::service {

// The digest is read leniently, as every digest is: a member of the wrong
// shape reads as absent rather than failing the question.
void register_chat_operations(OperationTable& table, ServiceContext& context) {
    // This reference is captured by the lambda below and belongs to the context, so the context
    // must outlive the table.
    ai::AiAccount& account = context.ai_account();
    auto chat = std::make_shared<ai::BoardChat>(
        context.store(), context.ai_provider(), [&account] { return account.resolve_call_config(); }, context.clock());
    table.add({"getDesktopChatThread", {{"boardFingerprint", ArgumentType::Text}}, [chat](const Json& arguments) {
                   return ai::to_json(chat->get_thread(arguments["boardFingerprint"].get<std::string>()));
               }});
    table.add({"sendDesktopChatMessage",
               {{"boardFingerprint", ArgumentType::Text},
                {"message", ArgumentType::Text},
                {"dashboardInput", ArgumentType::Object},
                {"threadId", ArgumentType::Text, Presence::Optional}},
               [chat](const Json& arguments) {
                   // The values are positional, and the fingerprint and the message are both
                   // strings: swapping them would still compile. Validation has already refused a
                   // missing or non-text value for either.
                   ai::ChatSendInput input{
                       optional_string(arguments, "threadId"), arguments["boardFingerprint"].get<std::string>(),
                       arguments["message"].get<std::string>(), arguments["dashboardInput"].get<domain::BoardDigest>()};
                   return ai::to_json(chat->send(input));
               },
               Execution::Worker,
               WorkClass::Long});
    table.add({"clearDesktopChatThread", {{"boardFingerprint", ArgumentType::Text}}, [chat](const Json& arguments) {
                   return ai::to_json(chat->clear_thread(arguments["boardFingerprint"].get<std::string>()));
               }});
}

}  // namespace quorvane::service
