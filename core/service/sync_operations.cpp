/*
 * Registers three desktop sync operations and turns sync results and progress into the JSON their
 * callers receive. The first runs a sync on the engine and reports its start, steps and end to the
 * background cycle; the second asks the cycle to run the sync itself. Both finish through a
 * completion callback and share one answer format. The third answers at once from the engine's
 * last outcomes and the cycle's current status, so a page can poll it while either sync runs.
 */
#include "core/background/cycle.hpp"
#include "core/service/operations.hpp"
#include "core/service/rate_limit_record.hpp"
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
    // Reached only if the value matches no enumerator, so the caller still gets a phase name it
    // knows.
    return "listing";
}

Json sync_answer(const sync::SyncResult& result) {
    Json answer{{"status", sync::to_text(result.status)}};
    // The count is sent only for a completed sync; with any other status the key is absent rather
    // than zero.
    if (result.status == sync::SyncStatus::Synced) answer["unreadablePullRequests"] = result.unreadable_pull_requests;
    return answer;
}

Json progress_json(const sync::SyncProgress& step) {
    return Json{{"phase", phase_name(step.phase)}, {"done", step.done}, {"total", step.total}};
}

Json ai_progress_json(const background::AiProgress& progress) {
    switch (progress.kind) {
        case background::AiProgress::Kind::Dashboard:
            return Json{{"kind", "dashboard"}};
        case background::AiProgress::Kind::Brief:
            return Json{{"kind", "brief"}, {"index", progress.index}, {"total", progress.total}};
        case background::AiProgress::Kind::Error:
            return Json{{"kind", "error"}, {"message", progress.message}};
    }
    return Json{{"kind", "dashboard"}};
}

}  // namespace

// The handlers hold the engine and context by reference, so both must outlive the table.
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
        // An absent argument means false; the pointer is tested before it is read.
        request.force = force && force->get<bool>();
        background::Cycle& cycle = context.cycle();
        // The tray and the page's status follow this sync too.
        sync::ProgressListener listener = [sink = call.progress, &cycle](const sync::SyncProgress& step) {
            // The cycle hears every step, even when the caller supplied no progress sink.
            cycle.external_sync_progress(step);
            if (sink) sink(progress_json(step));
        };
        // Must come before the sync starts, or a step or the end could reach the cycle ahead of
        // the start.
        cycle.external_sync_started();
        engine.sync_async(
            request,
            [done, &context, &cycle](std::exception_ptr failure, const sync::SyncResult& result) {
                keep_github_rate_limits(context);
                // The first flag means synced, the second that the sync neither failed nor lacked
                // credentials: Synced gives true and true, NoCredentials or an exception false and
                // false, any other status false and true. The failure test comes first, so the
                // result's status is not read after an exception.
                cycle.external_sync_ended(!failure && result.status == sync::SyncStatus::Synced,
                                          !failure && result.status != sync::SyncStatus::NoCredentials);
                // The cycle has been told of the end before the caller gets its answer, on failure
                // as on success.
                if (failure) return done(failure, {});
                done(nullptr, sync_answer(result));
            },
            listener);
    };
    table.add(std::move(sync_operation));

    // The background cycle's forced sync of the stored board filter: answers
    // as soon as the sync ends; the passes go on after it.
    Operation sync_now{"syncDesktopNow", {}, {}};
    sync_now.work = WorkClass::Long;
    sync_now.async_handler = [&context](const Json&, const CallContext&, Completion done) {
        // The cycle runs this sync, so the handler makes no external_sync calls of its own.
        context.cycle().sync_now([done](std::exception_ptr failure, const sync::SyncResult& result) {
            if (failure) return done(failure, {});
            done(nullptr, sync_answer(result));
        });
    };
    table.add(std::move(sync_now));

    table.add({"getDesktopSyncStatus", {}, [&engine, &context](const Json&) {
                   Json status = Json::object();
                   // Success and failure are looked up separately, so the answer may hold both,
                   // one or neither.
                   if (auto last = engine.last_success()) {
                       status["lastSyncedAt"] = last->finished_at;
                       status["unreadablePullRequests"] = last->unreadable_pull_requests;
                   }
                   if (auto failure = engine.last_failure())
                       status["lastFailure"] = Json{{"failedAt", failure->failed_at},
                                                    {"failingSince", failure->failing_since},
                                                    {"error", failure->error}};
                   // Taken once, so all the fields below describe the same moment.
                   const background::CycleStatus cycle = context.cycle().status();
                   status["syncing"] = cycle.syncing;
                   // Progress is left out unless a sync is running, even if the status still holds
                   // a step.
                   if (cycle.syncing && cycle.progress) status["progress"] = progress_json(*cycle.progress);
                   if (cycle.ai_progress) status["aiProgress"] = ai_progress_json(*cycle.ai_progress);
                   if (cycle.review_pull_request_id)
                       status["reviewProgress"] = Json{{"pullRequestId", *cycle.review_pull_request_id}};
                   return status;
               }});
}

}  // namespace quorvane::service
