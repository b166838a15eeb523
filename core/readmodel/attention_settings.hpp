#pragma once

#include "core/domain/attention_thresholds.hpp"
#include "core/store/database.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::readmodel {

// The stored thresholds; the defaults when the setting is missing or not
// valid JSON. Throws Error on a store failure.
domain::AttentionThresholds read_attention_thresholds(store::StatementRunner& runner);

// Normalises the submitted record, stores it (overwriting) and returns what
// was stored. Never refuses a value: out-of-range ones fall back to defaults.
domain::AttentionThresholds save_attention_thresholds(store::StatementRunner& runner, const Clock& clock,
                                                      const Json& submitted);

}  // namespace quorvane::readmodel
