#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/util/clock.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"
#include "tests/core/readmodel/store_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::readmodel::testing {

// The fixed "now" of every read-model test.
inline TimePoint fixed_now() {
    return *parse_iso_time("2026-03-10T12:00:00.000Z");
}

inline std::string days_ago(long long days) {
    return format_iso_time(fixed_now() - std::chrono::hours(24 * days));
}

// A fresh store file with the schema, the profile and the board.
class ReadModelTest : public ::testing::Test {
protected:
    ReadModelTest()
        : database_(open_fixture_database(temp_.path() / "store.sqlite")), write_(*database_), clock_(fixed_now()) {}

    store::Database& database() { return *database_; }

    quorvane::testing::TempDir temp_;
    std::shared_ptr<store::Database> database_;
    FixtureWriter write_;
    ManualClock clock_;
};

// The sentence of the Error a call raises, or "" when it returns.
template <typename Call>
std::string error_of(Call&& call) {
    try {
        call();
    } catch (const Error& error) {
        return error.what();
    }
    return "";
}

}  // namespace quorvane::readmodel::testing
