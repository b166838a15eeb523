// ISO-8601 times as GitHub, git and the store write them.
#include "core/domain/ages.hpp"
#include "core/util/time.hpp"
#include "support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = text_of(data, size);
    const auto parsed = parse_iso_time(input);
    const auto milliseconds = domain::parse_time_milliseconds(input);
    if (!parsed) return 0;
    // The system's own text of a time reads back as the same instant.
    const std::string written = format_iso_time(*parsed);
    require(written.size() == 24 && written.back() == 'Z', "format_iso_time: not 24 characters ending in Z", written);
    const auto reread = parse_iso_time(written);
    require(reread.has_value(), "parse_iso_time: refuses its own format", written);
    require(epoch_milliseconds(*reread) == epoch_milliseconds(*parsed), "parse_iso_time: round trip moved the time",
            written);
    require(format_iso_time(*reread) == written, "format_iso_time: round trip changed the text", written);
    if (milliseconds) require(*milliseconds == epoch_milliseconds(*parsed), "parse_time_milliseconds disagrees", input);
    return 0;
}
