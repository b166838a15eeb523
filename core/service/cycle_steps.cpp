/*
 * Adapts the service's modules to the steps the background cycle calls. Two builder functions turn
 * the context into the bundles of callbacks that the AI pass and the review pass work from, and
 * the class hands each step to those passes, the sync engine or the store. The callbacks fetch
 * settings and the database when they are called, so a change made between two runs is seen by the
 * next one. An empty query string from the cycle stands for no query, and is converted wherever a
 * module expects an optional.
 */
#include "core/service/cycle_steps.hpp"

#include <algorithm>
#include <climits>

#include "core/accounts/scope_keys.hpp"
#include "core/ai/board_item.hpp"
#include "core/ai/brief.hpp"
#include "core/ai/dashboard.hpp"
#include "core/ai/settings.hpp"
#include "core/domain/ages.hpp"
#include "core/readmodel/attention_settings.hpp"
#include "core/review/code_review.hpp"
#include "core/review/review_run.hpp"
#include "core/service/rate_limit_record.hpp"
#include "core/store/settings.hpp"
#include "core/store/store.hpp"
#include "core/sync/sync_engine.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace quorvane::service {

namespace {

// Keeps "no query" distinct for modules that take an optional, which would otherwise receive an
// empty query as if one had been given.
std::optional<std::string> query_or_none(const std::string& query) {
    if (query.empty()) return std::nullopt;
    return query;
}

// The AI settings row as stored, with the time it was written: a save
// changes it even when it keeps every value (a key entered again).
std::string ai_settings_version(store::StatementRunner& runner) {
    auto rows = runner.select("select value_json, updated_at from app_settings where key = $1",
                              Json::array({store::kAiSettingsKey}));
    // No row gives an empty text, which no stored row can produce, so the first save also counts
    // as a change.
    if (rows.empty()) return "";
    return to_compact_text(rows.front());
}

// Board and verdicts are read on the one reader connection of a snapshot, and only the digest
// leaves it.
domain::BoardDigest board_digest(ServiceContext& context, const std::string& query) {
    return context.store().database().snapshot([&](store::Connection& reader) {
        return ai::read_board_with_verdicts(reader, context.clock().now(), query_or_none(query), std::nullopt)
            .board.digest;
    });
}

// Every callback holds the context by reference, so it must outlive the pass. The database
// accessor is called inside the callbacks, never while the bundle is built, so constructing the
// steps does not open the store.
background::AiPassDependencies ai_dependencies(ServiceContext& context) {
    auto database = [&context]() -> store::Database& { return context.store().database(); };
    background::AiPassDependencies deps;
    deps.ai_active = [&context] { return ai::is_ai_available(context.ai_account().status()); };
    deps.ai_settings_version = [database] { return ai_settings_version(database()); };
    deps.read_digest = [&context](const std::string& query) { return board_digest(context, query); };
    deps.briefs_enabled = [database] {
        return background::read_desktop_preferences(database()).previews.pull_request_detail;
    };
    // The brief cache key function is passed in, so freshness is judged by the same key that
    // pr_brief_cache_key gives for a pull request and model.
    deps.freshness = [database](const domain::BoardDigest& digest) {
        return ai::compute_ai_freshness(
            database(), digest, [](store::StatementRunner& runner, const std::string& id, const std::string& model) {
                return ai::pr_brief_cache_key(runner, id, model);
            });
    };
    // The call settings and attention thresholds are resolved on each generation, so an edit
    // applies from the next dashboard on.
    deps.generate_dashboard = [&context, database](const domain::BoardDigest& digest) {
        ai::generate_dashboard(database(), context.ai_provider(), context.clock(), digest,
                               context.ai_account().resolve_call_config(),
                               readmodel::read_attention_thresholds(database()), false);
    };
    // The returned brief is dropped; the pass needs only the generation itself, and a failure
    // reaches it as an exception.
    deps.generate_brief = [&context](const std::string& id, const std::string& query) {
        context.pr_briefs().generate(id, query_or_none(query));
    };
    return deps;
}

// Follows the same pattern as the AI bundle, except that the database accessor itself is handed
// over as well.
background::ReviewPassDependencies review_dependencies(ServiceContext& context) {
    auto database = [&context]() -> store::Database& { return context.store().database(); };
    background::ReviewPassDependencies deps;
    deps.enabled = [database] {
        return background::read_desktop_preferences(database()).previews.automatic_code_review;
    };
    deps.list_reviews = [&context](const std::string& id, const std::optional<std::string>& query) {
        return context.code_reviews().list(id, query);
    };
    deps.start_review = [&context](const std::string& id, const std::optional<std::string>& query) {
        return context.code_reviews().generate(id, query);
    };
    deps.review_running = [&context](const std::string& id) {
        // A missing state reads as "idle"; any other word counts as running.
        return optional_string(context.code_reviews().status(id), "state").value_or("idle") != "idle";
    };
    // The first row is taken as the latest, so this depends on the order in which
    // read_ai_review_run_rows returns them. No row, no generated_at and a time that cannot be
    // parsed all give no value.
    deps.latest_review_at = [database](const std::string& id) -> std::optional<TimePoint> {
        store::Rows rows = review::read_ai_review_run_rows(database(), id);
        if (rows.empty()) return std::nullopt;
        auto written = optional_string(rows.front(), "generated_at");
        return written ? parse_iso_time(*written) : std::nullopt;
    };
    deps.database = database;
    // Taken at construction, unlike the callbacks, so the context's clock must already be set when
    // the steps are built.
    deps.clock = &context.clock();
    return deps;
}

}  // namespace

ServiceCycleSteps::ServiceCycleSteps(ServiceContext& context)
    : context_(context), ai_pass_(ai_dependencies(context)), review_pass_(review_dependencies(context)) {}

background::DesktopPreferences ServiceCycleSteps::preferences() {
    return background::read_desktop_preferences(context_.store().database());
}

sync::SyncResult ServiceCycleSteps::sync(const std::string& query, bool force, const sync::ProgressListener& progress) {
    sync::SyncRequest request;
    request.github_search_query = query_or_none(query);
    request.force = force;
    // The quota seen on GitHub's answers is recorded on both paths, since a sync that fails midway
    // may already have spent requests. The failure is then rethrown unchanged for the cycle to
    // handle.
    try {
        sync::SyncResult result = context_.sync_engine().sync_with_result(request, progress);
        keep_github_rate_limits(context_);
        return result;
    } catch (...) {
        keep_github_rate_limits(context_);
        throw;
    }
}

// A field stays empty when the engine has no such run to report, so success and failure can each
// be present without the other.
background::SyncRuns ServiceCycleSteps::sync_runs() {
    sync::SyncEngine& engine = context_.sync_engine();
    background::SyncRuns runs;
    if (auto last = engine.last_success()) runs.last_synced_at = last->finished_at;
    if (auto failure = engine.last_failure())
        runs.last_failure = background::SyncRuns::Failure{failure->failed_at, failure->failing_since};
    return runs;
}

background::BoardRead ServiceCycleSteps::read_board(const std::string& query) {
    // The board and the GitHub settings behind the scope are read in one snapshot, so the
    // fingerprint belongs to the same stored state as the items.
    return context_.store().database().snapshot([&](store::Connection& reader) {
        ai::BoardWithVerdicts view =
            ai::read_board_with_verdicts(reader, context_.clock().now(), query_or_none(query), std::nullopt);
        background::BoardRead read;
        read.tray_queue = std::move(view.board.tray_queue);
        for (const auto& item : view.board.items) {
            // The skip comes before both lists are filled, so your_moves covers a subset of the
            // pull requests in open_items.
            if (item.state != "open") continue;
            read.open_items.push_back(
                {item.id, item.updated_at_iso, item.repository + " #" + std::to_string(item.number)});
            if (item.waiting_on == domain::TurnOwner::Viewer)
                read.your_moves.push_back(
                    {item.id, item.repository, item.number, item.title, item.reason, item.updated_at_iso});
        }
        // Newest first. A time that cannot be parsed counts as LLONG_MIN and goes last: times 300,
        // unreadable, 500 come out as 500, 300, unreadable. Equal times keep the board's order
        // because the sort is stable.
        std::stable_sort(read.your_moves.begin(), read.your_moves.end(),
                         [](const background::MoveItem& left, const background::MoveItem& right) {
                             return domain::parse_time_milliseconds(left.updated_at_iso).value_or(LLONG_MIN) >
                                    domain::parse_time_milliseconds(right.updated_at_iso).value_or(LLONG_MIN);
                         });
        // Trimming makes queries that differ only in surrounding spaces share one scope.
        read.scope = accounts::filter_fingerprint(accounts::read_github_settings(reader), trim(query));
        return read;
    });
}

background::AiPassReport ServiceCycleSteps::ai_pass(const std::string& query, background::PassControl& control,
                                                    bool user_asked) {
    // The query goes on as a plain string here; the AI callbacks convert an empty one themselves.
    return ai_pass_.run(query, control, user_asked);
}

background::ReviewPassReport ServiceCycleSteps::review_pass(const std::vector<background::ReviewItem>& items,
                                                            const std::string& query,
                                                            background::PassControl& control) {
    // The review pass takes an optional query, so the conversion happens before the call.
    return review_pass_.run(items, query_or_none(query), control);
}

std::optional<background::NotificationBaseline> ServiceCycleSteps::notification_baseline() {
    return background::read_notification_baseline(context_.store().database());
}

// The context's clock is passed along, so the write follows the same time source as the rest of
// the cycle.
void ServiceCycleSteps::keep_notification_baseline(const background::NotificationBaseline& baseline) {
    background::write_notification_baseline(context_.store().database(), baseline, context_.clock());
}

void ServiceCycleSteps::forget_notification_baseline() {
    background::forget_notification_baseline(context_.store().database());
}

}  // namespace quorvane::service
