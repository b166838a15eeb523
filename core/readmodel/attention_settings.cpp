/*
 * Reads and writes the attention thresholds as one JSON setting, leaving defaults and range checks
 * to the domain functions.
 */
#include "core/readmodel/attention_settings.hpp"

#include "core/store/settings.hpp"

namespace quorvane::readmodel {

domain::AttentionThresholds read_attention_thresholds(store::StatementRunner& runner) {
    return domain::attention_thresholds_from_setting(store::read_setting(runner, store::kAttentionThresholdsKey));
}

domain::AttentionThresholds save_attention_thresholds(store::StatementRunner& runner, const Clock& clock,
                                                      const Json& submitted) {
    // Normalised before the write, so the stored and the returned values are the same.
    domain::AttentionThresholds thresholds = domain::normalise_attention_thresholds(submitted);
    store::write_setting(runner, store::kAttentionThresholdsKey, Json(thresholds), clock);
    return thresholds;
}

}  // namespace quorvane::readmodel
