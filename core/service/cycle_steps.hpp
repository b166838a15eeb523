#pragma once

#include "core/background/ai_pass.hpp"
#include "core/background/cycle.hpp"
#include "core/background/review_pass.hpp"
#include "core/service/context.hpp"

namespace quorvane::service {

// The background cycle's steps over the service's own modules: the sync
// engine, the board read with the stored turn verdicts, the AI dashboard and
// briefs, and the code reviews, all called directly.
//
// Thread safe as CycleSteps requires.
class ServiceCycleSteps final : public background::CycleSteps {
public:
    // REQUIRES: context outlives the steps. Nothing is read until a step runs.
    explicit ServiceCycleSteps(ServiceContext& context);

    background::DesktopPreferences preferences() override;
    sync::SyncResult sync(const std::string& query, bool force, const sync::ProgressListener& progress) override;
    background::SyncRuns sync_runs() override;
    background::BoardRead read_board(const std::string& query) override;
    background::AiPassReport ai_pass(const std::string& query, background::PassControl& control,
                                     bool user_asked) override;
    background::ReviewPassReport review_pass(const std::vector<background::ReviewItem>& items, const std::string& query,
                                             background::PassControl& control) override;
    std::optional<background::NotificationBaseline> notification_baseline() override;
    void keep_notification_baseline(const background::NotificationBaseline& baseline) override;
    void forget_notification_baseline() override;

private:
    ServiceContext& context_;
    background::AiPass ai_pass_;
    background::ReviewPass review_pass_;
};

}  // namespace quorvane::service
