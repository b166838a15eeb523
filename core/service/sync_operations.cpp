#include "core/service/operations.hpp"
#include "core/sync/sync_engine.hpp"

namespace quorvane::service {

void register_sync_operations(OperationTable& table, ServiceContext& context) {
    sync::SyncEngine& engine = context.sync_engine();
    table.add({"syncDesktopGithubData",
               {{"githubSearchQuery", ArgumentType::Text, Presence::Optional},
                {"force", ArgumentType::Boolean, Presence::Optional}},
               [&engine](const Json& arguments) {
                   sync::SyncRequest request;
                   request.github_search_query = optional_string(arguments, "githubSearchQuery");
                   const Json* force = find_member(arguments, "force");
                   request.force = force && force->get<bool>();
                   return Json{{"status", sync::to_text(engine.sync(request))}};
               }});
    table.add({"getDesktopSyncStatus", {}, [&engine](const Json&) {
                   Json status = Json::object();
                   if (auto last = engine.last_synced_at()) status["lastSyncedAt"] = *last;
                   return status;
               }});
}

}  // namespace quorvane::service
