#include "core/service/operations.hpp"
#include "core/sync/sync_engine.hpp"

namespace quorvane::service {

void register_sync_operations(OperationTable& table, ServiceContext& context) {
    sync::SyncEngine& engine = context.sync_engine();
    Operation sync_operation{"syncDesktopGithubData",
                             {{"githubSearchQuery", ArgumentType::Text, Presence::Optional},
                              {"force", ArgumentType::Boolean, Presence::Optional}},
                             {}};
    sync_operation.work = WorkClass::Long;
    sync_operation.async_handler = [&engine](const Json& arguments, Completion done) {
        sync::SyncRequest request;
        request.github_search_query = optional_string(arguments, "githubSearchQuery");
        const Json* force = find_member(arguments, "force");
        request.force = force && force->get<bool>();
        engine.sync_async(request, [done](std::exception_ptr failure, const sync::SyncResult& result) {
            if (failure) return done(failure, {});
            Json answer{{"status", sync::to_text(result.status)}};
            if (result.status == sync::SyncStatus::Synced)
                answer["unreadablePullRequests"] = result.unreadable_pull_requests;
            done(nullptr, std::move(answer));
        });
    };
    table.add(std::move(sync_operation));
    table.add({"getDesktopSyncStatus", {}, [&engine](const Json&) {
                   Json status = Json::object();
                   if (auto last = engine.last_success()) {
                       status["lastSyncedAt"] = last->finished_at;
                       status["unreadablePullRequests"] = last->unreadable_pull_requests;
                   }
                   return status;
               }});
}

}  // namespace quorvane::service
