/*
 * Reduces any JSON value to the small first-run record and keeps it as a single setting. Reading
 * and saving share one normaliser, so both give the same shape; they differ only in that saving
 * trims the time texts, while reading hands them back as stored.
 */
#include "core/store/onboarding_state.hpp"

#include <climits>
#include <cmath>
#include <string>

#include "core/store/settings.hpp"
#include "core/util/text.hpp"

namespace quorvane::store {

namespace {

constexpr const char* kTimeMembers[] = {"completedAt", "introSkippedAt"};

enum class TrimTimes { No, Yes };

long long normalized_version(const Json* version) {
    if (version == nullptr) return 1;
    // Unsigned is tested first because the JSON library also reports unsigned numbers as integers.
    // A value above LLONG_MAX would turn negative in the signed branch's conversion; here it is
    // compared unsigned and yields 1.
    if (version->is_number_unsigned()) {
        const auto value = version->get<unsigned long long>();
        return value >= 1 && value <= static_cast<unsigned long long>(LLONG_MAX) ? static_cast<long long>(value) : 1;
    }
    if (version->is_number_integer()) {
        const auto value = version->get<long long>();
        return value >= 1 ? value : 1;
    }
    if (version->is_number_float()) {
        // JSON has one number type: 2.0 is as whole as 2, but 1.5 or 1e300 is no version.
        const double value = version->get<double>();
        // The bound of 9.0e18 lies below LLONG_MAX (about 9.22e18), so the cast cannot overflow;
        // NaN fails the first comparison.
        if (value >= 1 && value < 9.0e18 && std::floor(value) == value) return static_cast<long long>(value);
    }
    return 1;
}

Json normalized_state(const Json& record, TrimTimes trim_times) {
    Json state = Json::object();
    const bool is_object = record.is_object();
    state["version"] = normalized_version(is_object ? find_member(record, "version") : nullptr);
    if (!is_object) return state;
    for (const char* name : kTimeMembers) {
        const Json* time = find_member(record, name);
        if (time == nullptr || !time->is_string()) continue;
        if (trim_times == TrimTimes::No) {
            state[name] = *time;
            continue;
        }
        std::string trimmed = trim(time->get<std::string>());
        if (!trimmed.empty()) state[name] = std::move(trimmed);
    }
    return state;
}

}  // namespace

Json read_onboarding_state(StatementRunner& runner) {
    const std::optional<Json> stored = read_setting_record(runner, kOnboardingKey);
    // With nothing stored, a null JSON value goes in and takes the non-object path.
    return normalized_state(stored.value_or(Json()), TrimTimes::No);
}

Json save_onboarding_state(StatementRunner& runner, const Clock& clock, const Json& submitted) {
    Json state = normalized_state(submitted, TrimTimes::Yes);
    write_setting(runner, kOnboardingKey, state, clock);
    return state;
}

}  // namespace quorvane::store
