#include "core/ai/settings.hpp"
#include "core/service/operations.hpp"

namespace quorvane::service {

void register_ai_settings_operations(OperationTable& table, ServiceContext& context) {
    ai::AiAccount& account = context.ai_account();
    table.add({"getDesktopAiSettings", {}, [&account](const Json&) { return ai::to_json(account.status()); }});
    // The key arrives only as an argument (the bridge, or the CLI's "-" from
    // standard input) and leaves only into the vault; the result carries the
    // flag alone.
    table.add({"saveDesktopAiSettings",
               {{"provider", ArgumentType::Text},
                {"enabled", ArgumentType::Boolean},
                {"apiKey", ArgumentType::Text, Presence::Optional},
                {"model", ArgumentType::Text, Presence::Optional}},
               [&account](const Json& arguments) {
                   ai::AiSettingsInput input{optional_string(arguments, "apiKey"),
                                             arguments["provider"].get<std::string>(),
                                             optional_string(arguments, "model"), arguments["enabled"].get<bool>()};
                   return ai::to_json(account.save(input));
               }});
    table.add({"clearDesktopOpenRouterKey", {}, [&account](const Json&) { return ai::to_json(account.clear_key()); }});
}

}  // namespace quorvane::service
