#include "core/service/operations.hpp"
#include "core/store/onboarding_state.hpp"
#include "core/store/store.hpp"

namespace quorvane::service {

void register_onboarding_operations(OperationTable& table, ServiceContext& context) {
    table.add({"getDesktopOnboardingState", {}, [&context](const Json&) {
                   return store::read_onboarding_state(context.store().database());
               }});
    // Any JSON type is accepted: the record is normalised, so a member of the
    // wrong type is dropped (or falls back) instead of refusing the save.
    table.add({"saveDesktopOnboardingState",
               {{"version", ArgumentType::Any, Presence::Optional},
                {"completedAt", ArgumentType::Any, Presence::Optional},
                {"introSkippedAt", ArgumentType::Any, Presence::Optional}},
               [&context](const Json& arguments) {
                   return store::save_onboarding_state(context.store().database(), context.clock(), arguments);
               }});
}

}  // namespace quorvane::service
