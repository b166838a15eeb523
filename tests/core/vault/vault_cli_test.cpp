/*
 * Checks that separate processes can share one vault on disk, with commands started through
 * run_cli and, in one test, a service built inside the test process over the same files. A secret
 * is saved in one place and read in another, so a value held only in memory cannot pass. Other
 * checks cover file modes, the absence of secrets from the database and the names the operation
 * list must not contain. Each test works in its own temporary home.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "core/ai/settings.hpp"
#include "core/service/operations.hpp"
#include "core/util/time.hpp"
#include "core/vault/vault_session.hpp"
#include "tests/core/vault/vault_test_files.hpp"
#include "tests/support/cli_runner.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::vault {
namespace {

using quorvane::testing::CliResult;
using quorvane::testing::run_cli;

TEST(VaultAcrossProcesses, TheTokenSavedByOneStartIsReadByTheNext) {
    quorvane::testing::TempDir home;
    CliResult saved =
        run_cli(home, R"(call saveDesktopGithubSettings '{"repositories":"octo/alpha","token":"ghp_x"}')");
    ASSERT_EQ(saved.exit_code, 0) << saved.output;
    EXPECT_THAT(saved.output, ::testing::HasSubstr("\"tokenConfigured\": true"));

    // The next process must decrypt the vault to report the token.
    CliResult status = run_cli(home, "call getDesktopGithubSettingsStatus");
    ASSERT_EQ(status.exit_code, 0) << status.output;
    EXPECT_THAT(status.output, ::testing::HasSubstr("\"tokenConfigured\": true"));

    const auto data = home.path() / ".local/share/app.quorvane.desktop";
    for (const char* name : {"github-token.stronghold", "stronghold-salt.txt", "stronghold-unlock-secret.txt"}) {
        SCOPED_TRACE(name);
        // Read and write for the owner, nothing for group or others.
        EXPECT_EQ(testing::file_mode(data / name), 0600u);
    }
    // Neither the token nor the unlock password is in the database.
    std::string database = testing::file_text(home.path() / ".config/app.quorvane.desktop/vellicor.sqlite");
    // Searches the raw bytes of the database file instead of querying it, so the test needs no
    // knowledge of tables or columns.
    EXPECT_EQ(database.find("ghp_x"), std::string::npos);
    // Searching for an empty string returns 0, not npos, so an empty unlock file fails here
    // instead of passing unnoticed.
    EXPECT_EQ(database.find(testing::file_text(data / "stronghold-unlock-secret.txt")), std::string::npos);
}

// The directories the CLI uses below a HOME without XDG variables.
platform::AppPaths paths_below_home(const quorvane::testing::TempDir& home) {
    // These have to match the directories the CLI works out for itself. If they differed, the
    // window and the CLI would each have a vault of their own and the sharing test would prove
    // nothing.
    platform::AppPaths paths;
    paths.data_dir = home.path() / ".local/share" / platform::kApplicationIdentifier;
    paths.local_data_dir = paths.data_dir;
    paths.log_dir = paths.data_dir / "logs";
    paths.config_dir = home.path() / ".config" / platform::kApplicationIdentifier;
    return paths;
}

// The window's service in this process, over the same files as the CLI. Its
// saves use a small work factor; the CLI's keep 19.
struct Window {
    explicit Window(const quorvane::testing::TempDir& home)
        : context(paths_below_home(home), clock, std::make_shared<ManualSleeper>(*clock), options()),
          table(service::make_operation_table(context)) {}
    // Static because the constructor calls it while the members are still being initialised.
    static service::ServiceOptions options() {
        service::ServiceOptions options;
        options.vault_work_factor = 10;
        return options;
    }
    // The order of these three members matters: C++ initialises them as declared, the context is
    // built from the clock, and the table from the context.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(*parse_iso_time("2026-03-10T12:00:00.000Z"));
    service::ServiceContext context;
    service::OperationTable table;
};

const char* const kSaveAiKey =
    R"(call saveDesktopAiSettings '{"provider":"openrouter","enabled":true,"apiKey":"sk-or-from-cli"}')";

TEST(VaultAcrossProcesses, AKeyTheCliSavesWhileTheWindowRunsSurvivesTheWindowsNextSave) {
    quorvane::testing::TempDir home;
    {
        // The inner block destroys this window before next_start is built, so the final checks
        // depend on what reached the disk.
        Window window(home);
        // This save comes first so that the window already holds an opened vault when the CLI
        // writes to it, which is the situation under test.
        window.table.call("saveDesktopGithubSettings", {{"repositories", "octo/alpha"}, {"token", "ghp_first"}});

        CliResult saved = run_cli(home, kSaveAiKey);
        ASSERT_EQ(saved.exit_code, 0) << saved.output;

        // The window's vault was opened before the CLI's save; its next save
        // must not seal its older copy over the CLI's key.
        window.table.call("saveDesktopGithubSettings", {{"repositories", "octo/alpha"}, {"token", "ghp_second"}});
        // The running window has to see the CLI's key as well, both as a reported status and as
        // the text itself.
        EXPECT_EQ(window.table.call("getDesktopAiSettings", Json::object())["apiKeyConfigured"], true);
        EXPECT_EQ(window.context.ai_account().read_key(), "sk-or-from-cli");
    }
    // A new service with nothing in memory must find both secrets: the window's second token in
    // place of ghp_first, and the CLI's key beside it.
    Window next_start(home);
    EXPECT_EQ(next_start.context.vault().read_text("github-token"), "ghp_second");
    EXPECT_EQ(next_start.context.vault().read_text("openrouter-api-key"), "sk-or-from-cli");
}

TEST(VaultAcrossProcesses, NoVaultOperationOrPasswordCommandIsExposed) {
    quorvane::testing::TempDir home;
    CliResult list = run_cli(home, "list");
    ASSERT_EQ(list.exit_code, 0);
    for (const char* name : {"read_or_create_stronghold_password", "initialize", "load_client", "create_client",
                             "get_store_record", "save_store_record", "remove_store_record", "save", "openVault",
                             "readVaultText", "writeVaultText", "removeVaultRecord"}) {
        SCOPED_TRACE(name);
        // Matches whole lines, so "save" is not found inside "saveDesktopGithubSettings". The
        // newline put in front of the output lets the first line match too.
        EXPECT_EQ(("\n" + list.output).find("\n" + std::string(name) + "\n"), std::string::npos);
    }
    // Guards the loop above: with an empty list, or one not laid out as a name per line, every
    // absence check would pass without proving anything.
    EXPECT_THAT(list.output, ::testing::HasSubstr("\nsaveDesktopGithubSettings\n"));
}

}  // namespace
}  // namespace quorvane::vault
