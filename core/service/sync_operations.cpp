#include <spdlog/spdlog.h>

#include "core/github/rate_limits.hpp"
#include "core/service/operations.hpp"
#include "core/store/settings.hpp"
#include "core/store/store.hpp"
#include "core/sync/sync_engine.hpp"

namespace quorvane::service {
namespace {

const char* phase_name(sync::SyncProgress::Phase phase) {
    switch (phase) {
        case sync::SyncProgress::Phase::Listing:
            return "listing";
        case sync::SyncProgress::Phase::Details:
            return "details";
        case sync::SyncProgress::Phase::Refreshing:
            return "refreshing";
        case sync::SyncProgress::Phase::Ingesting:
            return "ingesting";
    }
    return "listing";
}

// Files the quota GitHub reported during the run, so a later process (a
// status report) can say how much is left. Never fails the sync over it.
void keep_rate_limits(ServiceContext& context) {
    try {
        Json observed = context.github_rate_limits().take_observations();
        if (observed.empty()) return;
        // Read and written in one transaction: two syncs finishing together,
        // in this process or another, each keep the other's resources.
        store::update_setting_record(
            context.store().database(), store::kGithubRateLimitsKey,
            [&](const std::optional<Json>& stored) -> std::optional<Json> {
                return github::merge_rate_limit_record(stored.value_or(Json::object()), observed);
            },
            context.clock());
    } catch (const std::exception& error) {
        spdlog::warn("Could not record the GitHub rate limits: {}", error.what());
    }
}

}  // namespace

void register_sync_operations(OperationTable& table, ServiceContext& context) {
    sync::SyncEngine& engine = context.sync_engine();
    Operation sync_operation{"syncDesktopGithubData",
                             {{"githubSearchQuery", ArgumentType::Text, Presence::Optional},
                              {"force", ArgumentType::Boolean, Presence::Optional}},
                             {}};
    sync_operation.work = WorkClass::Long;
    sync_operation.async_handler = [&engine, &context](const Json& arguments, const CallContext& call,
                                                       Completion done) {
        sync::SyncRequest request;
        request.github_search_query = optional_string(arguments, "githubSearchQuery");
        const Json* force = find_member(arguments, "force");
        request.force = force && force->get<bool>();
        sync::ProgressListener listener;
        if (call.progress)
            listener = [sink = call.progress](const sync::SyncProgress& step) {
                sink(Json{{"phase", phase_name(step.phase)}, {"done", step.done}, {"total", step.total}});
            };
        engine.sync_async(
            request,
            [done, &context](std::exception_ptr failure, const sync::SyncResult& result) {
                keep_rate_limits(context);
                if (failure) return done(failure, {});
                Json answer{{"status", sync::to_text(result.status)}};
                if (result.status == sync::SyncStatus::Synced)
                    answer["unreadablePullRequests"] = result.unreadable_pull_requests;
                done(nullptr, std::move(answer));
            },
            listener);
    };
    table.add(std::move(sync_operation));
    table.add({"getDesktopSyncStatus", {}, [&engine](const Json&) {
                   Json status = Json::object();
                   if (auto last = engine.last_success()) {
                       status["lastSyncedAt"] = last->finished_at;
                       status["unreadablePullRequests"] = last->unreadable_pull_requests;
                   }
                   if (auto failure = engine.last_failure())
                       status["lastFailure"] = Json{{"failedAt", failure->failed_at},
                                                    {"failingSince", failure->failing_since},
                                                    {"error", failure->error}};
                   return status;
               }});
}

}  // namespace quorvane::service
