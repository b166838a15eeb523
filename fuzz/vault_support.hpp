#pragma once

// What the vault targets share: skipping inputs whose key derivation alone
// would cost seconds, so the fuzzer spends its time on the reader.

#include <string_view>

namespace quorvane::fuzz {

// The work factor the first scrypt stanza of an age header names, or -1
// when the input names none that reads as a number.
inline int named_work_factor(std::string_view file) {
    const size_t stanza = file.find("-> scrypt ");
    if (stanza == std::string_view::npos) return -1;
    const size_t line_end = file.find('\n', stanza);
    const std::string_view line =
        file.substr(stanza, line_end == std::string_view::npos ? line_end : line_end - stanza);
    const size_t blank = line.rfind(' ');
    int factor = 0;
    for (char c : line.substr(blank + 1)) {
        if (c < '0' || c > '9') return -1;
        factor = factor * 10 + (c - '0');
        if (factor > 99) return factor;
    }
    return factor;
}

// Below this an scrypt costs well under a millisecond; the refusal of too
// high a factor is reached all the same, since the reader checks the
// number before doing any work.
inline constexpr int kCheapestExpensiveWorkFactor = 9;

}  // namespace quorvane::fuzz
