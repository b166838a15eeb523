/*
 * Checks where the database file lives, and that a store opens it on first use, once, and
 * remembers the outcome. Callers racing for the first open receive the same Database, and a failed
 * open is answered with the same error even after its cause is gone.
 */
#include "core/store/store.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <set>
#include <thread>
#include <vector>

#include "core/store/schema.hpp"
#include "core/util/error.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::store {
namespace {

TEST(Store, LivesInTheConfigurationDirectory) {
    auto paths = platform::AppPaths::under_root("/home/someone");
    EXPECT_EQ(database_path(paths), paths.config_dir / "vellicor.sqlite");
}

TEST(Store, ConcurrentFirstCallersShareOneOpen) {
    testing::TempDir temp;
    Store store(temp.path() / "config" / "vellicor.sqlite");
    constexpr int kCallers = 8;
    std::barrier start(kCallers);
    std::vector<Database*> seen(kCallers, nullptr);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&, i] {
            // Holds the threads until all eight have arrived, so that their first calls overlap as
            // closely as possible.
            start.arrive_and_wait();
            // Each thread writes just its own slot and the vector is read after the joins, so no
            // lock is needed.
            seen[i] = &store.database();
        });
    for (auto& caller : callers) caller.join();
    // Every open builds its own Database, so one address means one open.
    EXPECT_EQ(std::set<Database*>(seen.begin(), seen.end()).size(), 1u);
    // The shared open also applied the schema, leaving one row per migration.
    EXPECT_EQ(store.database().select("select count(*) as n from schema_migrations")[0]["n"],
              store::migrations().size());
}

TEST(Store, AFailedOpenIsKeptWithoutTouchingTheDatabaseAgain) {
    testing::TempDir temp;
    auto file = temp.path() / "config" / "vellicor.sqlite";
    // A directory where the file should be makes the open fail.
    std::filesystem::create_directories(file);
    Store store(file);
    std::string first_message;
    try {
        store.database();
        FAIL() << "the open should fail";
    } catch (const Error& error) {
        first_message = error.what();
    }
    EXPECT_NE(first_message.find("Could not open the database"), std::string::npos) << first_message;

    // Clear the obstacle: a retry would now succeed and create the file.
    std::filesystem::remove(file);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            store.database();
            ADD_FAILURE() << "a later call should fail the same way";
        } catch (const Error& error) {
            // One side is a std::string, so this compares the text and not the pointers.
            EXPECT_EQ(error.what(), first_message);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace quorvane::store
