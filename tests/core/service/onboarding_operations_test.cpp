/*
 * Checks how the onboarding record is cleaned up on its way out of the store and on its way in.
 * The fixture builds a service context over a temporary directory and calls operations by name
 * through the table made from it. Reading is tested with text that store_raw puts straight into
 * the settings table, so it can hold shapes the save operation would not write; saving is tested
 * by a save followed by a read.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/service/operations.hpp"
#include "core/store/store.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::service {
namespace {

// The first-run record as the onboarding screen reads and writes it: by name,
// through the operation table, against the store of a service context.
class OnboardingOperations : public ::testing::Test {
protected:
    OnboardingOperations()
        : clock_(std::make_shared<ManualClock>(*parse_iso_time("2026-03-10T12:00:00.000Z"))),
          context_(platform::AppPaths::under_root(temp_.path()), clock_, std::make_shared<ManualSleeper>(*clock_)),
          table_(make_operation_table(context_)) {}

    Json call(const std::string& name, const Json& arguments = Json::object()) { return table_.call(name, arguments); }
    // Goes round the save operation, so the text is stored unchecked, even when it is not JSON.
    // The upsert keeps one row for the key, so each call replaces the text of the one before.
    void store_raw(const std::string& text) {
        context_.store().database().execute(
            "insert into app_settings (key, value_json, updated_at) values ('onboarding', ?, '') "
            "on conflict (key) do update set value_json = excluded.value_json",
            Json::array({text}));
    }

    // The declaration order matters: members are built from top to bottom and each later one uses
    // those above it. Destruction runs the other way, so the table goes before the context it was
    // made from, and the directory goes last.
    quorvane::testing::TempDir temp_;
    std::shared_ptr<ManualClock> clock_;
    ServiceContext context_;
    OperationTable table_;
};

TEST_F(OnboardingOperations, StoredRecordsReadNormalised) {
    // Nothing has been stored yet, so this is the answer for a missing row: version 1 and no
    // times.
    EXPECT_EQ(call("getDesktopOnboardingState"), Json::parse(R"({"version":1})"));
    struct Case {
        const char* stored;
        const char* read;
    };
    // A version that is not a positive whole number reads as 1: 0, -2, 1.5 and the text "2" all
    // do, while 2.0 counts as 2. A time is kept if it is text, even " x ", because reading neither
    // trims nor checks dates; 7 and null are dropped. An array gives the default record.
    const Case cases[] = {
        {R"({"version":3,"completedAt":"2026-01-01T00:00:00.000Z","introSkippedAt":" x "})",
         R"({"version":3,"completedAt":"2026-01-01T00:00:00.000Z","introSkippedAt":" x "})"},
        {R"({"version":0,"completedAt":7,"introSkippedAt":null})", R"({"version":1})"},
        {R"({"version":-2})", R"({"version":1})"},
        {R"({"version":1.5})", R"({"version":1})"},
        {R"({"version":"2"})", R"({"version":1})"},
        {R"({"version":2.0})", R"({"version":2})"},
        {R"([1,2])", R"({"version":1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        store_raw(c.stored);
        EXPECT_EQ(call("getDesktopOnboardingState"), Json::parse(c.read));
    }
    // Valid JSON of the wrong shape falls back to defaults, but text that does not parse is an
    // error.
    store_raw("{not json");
    EXPECT_THROW(call("getDesktopOnboardingState"), Error);
}

TEST_F(OnboardingOperations, SavingTrimsTimesDropsBlanksAndReplacesTheRecord) {
    struct Case {
        const char* submitted;
        const char* stored;
    };
    // The rows run in order against one store, so each save meets the record left by the row
    // before. Wrong types do not make a save fail: version "x" becomes 1 and the time 42 is
    // dropped.
    const Case cases[] = {
        {R"({"version":1,"introSkippedAt":" 2026-03-10T12:00:00.000Z "})",
         R"({"version":1,"introSkippedAt":"2026-03-10T12:00:00.000Z"})"},
        // The earlier introSkippedAt is not merged in: the record is replaced.
        {R"({"version":1,"completedAt":"2026-03-11T08:00:00.000Z","introSkippedAt":"   "})",
         R"({"version":1,"completedAt":"2026-03-11T08:00:00.000Z"})"},
        {R"({"version":"x","completedAt":42})", R"({"version":1})"},
        {R"({})", R"({"version":1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.submitted);
        // The save's answer and a fresh read are both compared, so the answer must be the cleaned
        // record that was stored, not the submitted one.
        EXPECT_EQ(call("saveDesktopOnboardingState", Json::parse(c.submitted)), Json::parse(c.stored));
        EXPECT_EQ(call("getDesktopOnboardingState"), Json::parse(c.stored));
    }
}

}  // namespace
}  // namespace quorvane::service
