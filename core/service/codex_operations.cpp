#include "core/ai/codex_runner.hpp"
#include "core/service/operations.hpp"

namespace quorvane::service {

void register_codex_operations(OperationTable& table, ServiceContext& context) {
    // Which Codex the AI card says the app will run. Kept from the last probe
    // unless `refresh` asks again (the card reopened); probing runs the
    // program: long work.
    table.add(
        {"getDesktopCodexInstallation",
         {{"refresh", ArgumentType::Boolean, Presence::Optional}},
         [&context](const Json& arguments) {
             const Json* refresh = find_member(arguments, "refresh");
             bool again = refresh && refresh->is_boolean() && refresh->get<bool>();
             return ai::to_json(
                 ai::system_codex_installation(context.paths())->report(again ? ai::Refresh::Yes : ai::Refresh::No));
         },
         Execution::Worker,
         WorkClass::Long});
}

}  // namespace quorvane::service
