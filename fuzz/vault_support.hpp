#pragma once

// What the vault targets share: skipping inputs whose key derivation alone
// would cost seconds, so the fuzzer spends its time on the reader, and the
// edits an input makes to a file sealed by the target.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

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

// A sealed file with the input's edits applied: byte pairs (offset, value) XOR
// bytes in, a lone last byte truncates.
inline std::vector<uint8_t> edited(std::vector<uint8_t> file, const uint8_t* data, size_t size) {
    size_t index = 0;
    for (; index + 1 < size; index += 2) {
        const size_t offset = (static_cast<size_t>(data[index]) * 7919u) % file.size();
        file[offset] ^= data[index + 1];
    }
    if (index < size) file.resize(static_cast<size_t>(data[index]) * file.size() / 256);
    return file;
}

}  // namespace quorvane::fuzz
