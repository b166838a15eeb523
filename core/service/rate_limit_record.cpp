#include "core/service/rate_limit_record.hpp"

#include <spdlog/spdlog.h>

#include "core/github/rate_limits.hpp"
#include "core/store/settings.hpp"
#include "core/store/store.hpp"

namespace quorvane::service {

void keep_github_rate_limits(ServiceContext& context) {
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

}  // namespace quorvane::service
