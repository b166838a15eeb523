#include "core/ai/settings.hpp"
#include "core/background/cycle.hpp"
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
               [&account, &context](const Json& arguments) {
                   ai::AiSettingsInput input{optional_string(arguments, "apiKey"),
                                             arguments["provider"].get<std::string>(),
                                             optional_string(arguments, "model"), arguments["enabled"].get<bool>()};
                   Json saved = ai::to_json(account.save(input));
                   // AI switched on, or a new key after a refused one: the
                   // background passes run on the new settings.
                   context.cycle().trigger(background::Trigger::InputsChanged);
                   return saved;
               }});
    table.add({"clearDesktopOpenRouterKey", {}, [&account, &context](const Json&) {
                   Json cleared = ai::to_json(account.clear_key());
                   context.cycle().trigger(background::Trigger::InputsChanged);
                   return cleared;
               }});
}

}  // namespace quorvane::service
