/*
 * Hands out the visit time left by the previous run while overwriting the stored one with the
 * current time, all under one lock.
 */
#include "core/readmodel/insights_visit.hpp"

#include "core/store/settings.hpp"
#include "core/util/time.hpp"

namespace quorvane::readmodel {

Json InsightsVisit::visit(store::StatementRunner& runner, const Clock& clock) {
    std::lock_guard lock(mutex_);
    // This read has to precede the write below, which replaces the stored time; otherwise the
    // first answer would name this very visit.
    if (!remembered_) {
        std::optional<Json> stored = store::read_setting_record(runner, store::kInsightsVisitKey);
        if (stored && stored->is_object()) {
            auto value = stored->find("value");
            if (value != stored->end() && value->is_string() && !value->get<std::string>().empty())
                previous_visit_at_ = value->get<std::string>();
        }
        remembered_ = true;
    }
    store::write_setting(runner, store::kInsightsVisitKey, Json{{"value", format_iso_time(clock.now())}}, clock);
    Json result = Json::object();
    if (previous_visit_at_) result["previousVisitAt"] = *previous_visit_at_;
    return result;
}

}  // namespace quorvane::readmodel
