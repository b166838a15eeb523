/*
 * Gives AI operation tests a ready service: SetUp points HOME into the temporary directory, builds
 * the context against the fake OpenRouter and then makes the operation table from that context.
 * Tests call the table directly, or through a helper that turns a refusal into text. A derived
 * fixture that overrides SetUp must call this one first, because both pointers are null until
 * then.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "core/service/context.hpp"
#include "core/service/operations.hpp"
#include "core/util/clock.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"
#include "tests/fakes/fake_openrouter.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::testing {

// The operations as the bridge and the CLI reach them: a service in a
// temporary directory with its own HOME, a fixed clock and a fake OpenRouter.
class AiServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* home = std::getenv("HOME")) saved_home_ = home;
        ::setenv("HOME", (temp_.path() / "home").c_str(), 1);
        service::ServiceOptions options;
        options.openrouter_base = openrouter_.base_url();
        context_ = std::make_unique<service::ServiceContext>(platform::AppPaths::under_root(temp_.path() / "root"),
                                                             clock_, std::make_shared<ManualSleeper>(*clock_), options);
        table_ = std::make_unique<service::OperationTable>(service::make_operation_table(*context_));
    }
    void TearDown() override {
        // The table was made from a reference to the context, so it goes first.
        table_.reset();
        context_.reset();
        if (saved_home_)
            ::setenv("HOME", saved_home_->c_str(), 1);
        else
            ::unsetenv("HOME");
    }
    // The refusal's sentence, or "(accepted)".
    std::string failure(const std::string& name, const Json& arguments) {
        try {
            table_->call(name, arguments);
        } catch (const Error& error) {
            return error.what();
        }
        // Returning a marker lets a test compare one string whether the call was refused or not.
        return "(accepted)";
    }

    // Declared first and so destroyed last, after the members that work with files below it.
    TempDir temp_;
    std::optional<std::string> saved_home_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(*parse_iso_time("2026-03-10T12:00:00.000Z"));
    FakeOpenRouter openrouter_;
    std::unique_ptr<service::ServiceContext> context_;
    std::unique_ptr<service::OperationTable> table_;
};

}  // namespace quorvane::testing
