#include "core/ai/turns.hpp"
#include "core/readmodel/attention_settings.hpp"
#include "core/service/operations.hpp"
#include "core/store/store.hpp"
#include "core/util/error.hpp"

namespace quorvane::service {

namespace {

const Argument kDigest{"digest", ArgumentType::Object};

domain::BoardDigest digest_argument(const Json& arguments) {
    return arguments["digest"].get<domain::BoardDigest>();
}

// Verdicts as the caller sends them back: entries that do not read as a
// verdict are left out, as a stored row that does not read back is.
domain::TurnVerdictMap turns_argument(const Json& arguments) {
    domain::TurnVerdictMap turns;
    for (const auto& [id, value] : arguments["turns"].items())
        if (auto verdict = domain::read_turn_verdict(value)) turns.emplace(id, *verdict);
    return turns;
}

}  // namespace

void register_ai_board_operations(OperationTable& table, ServiceContext& context) {
    auto database = [&context]() -> store::Database& { return context.store().database(); };

    table.add({"getDesktopAiTurnVerdicts", {kDigest}, [&context, database](const Json& arguments) {
                   return Json(ai::get_turn_verdicts(database(), digest_argument(arguments), context.clock().now()));
               }});
    Operation infer{"inferTurnVerdicts",
                    {kDigest, {"force", ArgumentType::Boolean, Presence::Optional}},
                    [&context, database](const Json& arguments) {
                        const ai::AiCallConfig config = context.ai_account().resolve_call_config();
                        const Json* force = find_member(arguments, "force");
                        return Json(ai::infer_turn_verdicts(database(), context.ai_provider(), context.clock(),
                                                            digest_argument(arguments), config,
                                                            force && force->is_boolean() && force->get<bool>()));
                    }};
    infer.work = WorkClass::Long;
    table.add(std::move(infer));
    table.add(
        {"applyTurnVerdicts", {kDigest, {"turns", ArgumentType::Object}}, [&context, database](const Json& arguments) {
             return Json(ai::apply_turn_verdicts(digest_argument(arguments), turns_argument(arguments),
                                                 context.clock().now(),
                                                 readmodel::read_attention_thresholds(database())));
         }});
}

}  // namespace quorvane::service
