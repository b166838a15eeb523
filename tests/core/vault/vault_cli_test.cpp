/*
 * Runs the program's command line against a temporary home directory to check the vault across
 * separate processes. One test saves a token in a first run and asks for its status in a second,
 * so the answer can only come from disk, and then inspects file modes and database bytes under
 * that home. The other test searches the command listing for names that must not appear there.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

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
        // The comparison covers all the permission bits, so a group or world bit fails it, and so
        // does an absent file, whose mode reads as 0.
        EXPECT_EQ(testing::file_mode(data / name), 0600u);
    }
    // Neither the token nor the unlock password is in the database.
    std::string database = testing::file_text(home.path() / ".config/app.quorvane.desktop/vellicor.sqlite");
    EXPECT_EQ(database.find("ghp_x"), std::string::npos);
    // An absent or empty secret file makes this fail too, because searching for an empty text
    // returns 0 and not npos.
    EXPECT_EQ(database.find(testing::file_text(data / "stronghold-unlock-secret.txt")), std::string::npos);
}

TEST(VaultAcrossProcesses, NoVaultOperationOrPasswordCommandIsExposed) {
    quorvane::testing::TempDir home;
    CliResult list = run_cli(home, "list");
    ASSERT_EQ(list.exit_code, 0);
    for (const char* name : {"read_or_create_stronghold_password", "initialize", "load_client", "create_client",
                             "get_store_record", "save_store_record", "remove_store_record", "save", "openVault",
                             "readVaultText", "writeVaultText", "removeVaultRecord"}) {
        SCOPED_TRACE(name);
        // The newline put in front lets the first listed name match as a whole line. With newlines
        // on both sides, "save" matches only a command of exactly that name and not
        // saveDesktopGithubSettings.
        EXPECT_EQ(("\n" + list.output).find("\n" + std::string(name) + "\n"), std::string::npos);
    }
    EXPECT_THAT(list.output, ::testing::HasSubstr("\nsaveDesktopGithubSettings\n"));
}

}  // namespace
}  // namespace quorvane::vault
