/*
 * Reads the waiting thresholds from loosely shaped JSON, falling back to defaults step by step:
 * for the whole text, for a value that is not an object, then for each field. The order between
 * the two fields is restored last, once both are known.
 */
#include "core/domain/attention_thresholds.hpp"

#include <cmath>

#include "core/util/error.hpp"

namespace quorvane::domain {

namespace {

// Far beyond any meaningful wait (over a hundred thousand years), yet small
// enough that hours converted to milliseconds cannot overflow.
constexpr double kLargestAcceptedHours = 1e9;

long long normalise_hours(const Json& record, const char* name, long long fallback) {
    auto member = record.find(name);
    if (member == record.end() || !member->is_number()) return fallback;
    double value = member->get<double>();
    // The raw value is tested before rounding, so 0.6 gives the fallback although it would round
    // to 1.
    if (!std::isfinite(value) || value < 1) return fallback;
    double rounded = std::floor(value + 0.5);
    // Capping must precede the cast, since converting a double outside the range of long long is
    // undefined.
    if (rounded > kLargestAcceptedHours) rounded = kLargestAcceptedHours;
    return static_cast<long long>(rounded);
}

}  // namespace

void to_json(Json& json, const AttentionThresholds& thresholds) {
    json = Json{{"elevatedAfterHours", thresholds.elevated_after_hours},
                {"overdueAfterHours", thresholds.overdue_after_hours}};
}

AttentionThresholds normalise_attention_thresholds(const Json& value) {
    AttentionThresholds defaults;
    if (!value.is_object()) return defaults;
    AttentionThresholds result;
    result.elevated_after_hours = normalise_hours(value, "elevatedAfterHours", defaults.elevated_after_hours);
    result.overdue_after_hours = normalise_hours(value, "overdueAfterHours", defaults.overdue_after_hours);
    // With only an elevated value of 100 given, overdue starts at its default of 72 and is raised
    // to 100.
    if (result.overdue_after_hours < result.elevated_after_hours)
        result.overdue_after_hours = result.elevated_after_hours;
    return result;
}

AttentionThresholds attention_thresholds_from_setting(const std::optional<std::string>& stored_text) {
    if (!stored_text) return {};
    try {
        return normalise_attention_thresholds(parse_json_strict(*stored_text));
    } catch (const Error&) {
        return {};
    }
}

}  // namespace quorvane::domain
