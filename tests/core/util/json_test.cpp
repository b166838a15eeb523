#include "core/util/json.hpp"

#include <gtest/gtest.h>

#include "core/util/error.hpp"

namespace quorvane {
namespace {

TEST(JsonStrict, RefusesWhatCannotBeReadWithAnError) {
    // Every refusal is an Error, so a caller that words failures for the user
    // never meets the library's own exception types.
    const char* const refused[] = {
        "{\"a\":1,\"a\":2}",  // a member twice
        "[1e400]",            // beyond a double's range
        "{\"n\":-5e99999}",   // beyond it the other way
        "[1,",                // cut short
        "\"\\ud800\"",        // a lone surrogate
        "",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parse_json_strict(text), Error);
    }
}

TEST(JsonStrict, ReadsTheLargestNumbersItCanHold) {
    EXPECT_EQ(parse_json_strict("[1.7976931348623157e308]")[0].get<double>(), 1.7976931348623157e308);
    EXPECT_EQ(parse_json_strict("{\"n\":18446744073709551615}")["n"].get<unsigned long long>(),
              18446744073709551615ull);
}

}  // namespace
}  // namespace quorvane
