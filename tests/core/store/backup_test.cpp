/*
 * Checks that a backup is a complete, private copy of the database under a name made from the
 * time, and that a failed backup leaves no file under that name. The direct tests open the copy as
 * a database and compare it with the source through contents. The last test runs the command-line
 * program in a temporary home to check that the file goes to the user's configured download
 * directory.
 */
#include "core/store/backup.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "core/store/schema.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::store {
namespace {

// Every table's schema text and rows, in a stable order.
std::string contents(StatementRunner& runner) {
    std::string text;
    for (const auto& table : runner.select("select name, sql from sqlite_master where type = 'table' order by name")) {
        text += table.dump() + "\n";
        // SQLite accepts a single-quoted string where a table name is expected, so quote_literal
        // serves here. Ordering by rowid works only for tables that have one; a WITHOUT ROWID
        // table would make this query fail.
        for (const auto& row :
             runner.select("select * from " + quote_literal(table["name"].get<std::string>()) + " order by rowid"))
            text += row.dump() + "\n";
    }
    return text;
}

TEST(BackupFileName, HasSeventeenDigitsFromYearToMilliseconds) {
    auto time = *parse_iso_time("2026-12-15T11:14:02.005Z");
    // The digits are 2026 12 15 11 14 02 005, 4+2+2+2+2+2+3 = 17. The second 2 and the millisecond
    // 5 show the zero padding that keeps the length fixed.
    EXPECT_EQ(backup_file_name(time), "quorvane-sqlite-backup-20261215111402005.sqlite");
}

TEST(Backup, CopiesEveryTableAndRowToAPathWithAQuoteAndRefusesAnExistingFile) {
    testing::TempDir temp;
    auto database = Database::open(temp.path() / "config" / "vellicor.sqlite");
    prepare_schema(*database);
    database->execute("insert into local_profile (id, github_login) values ('local', $1)", Json::array({"o'neil"}));
    database->execute("insert into app_settings (key, value_json) values ('onboarding', '{\"version\":1}')");

    // The apostrophe would end an SQL string early if the path were put into a statement
    // unescaped.
    auto directory = temp.path() / "it's downloads";
    // The directory has to exist beforehand: the backup does not create it, as the call with
    // "missing" further down shows.
    std::filesystem::create_directories(directory);
    auto time = *parse_iso_time("2026-12-15T11:14:02.005Z");
    BackupResult result = create_sqlite_backup(*database, directory, time);
    EXPECT_EQ(result.filename, "quorvane-sqlite-backup-20261215111402005.sqlite");
    EXPECT_EQ(result.path, directory / result.filename);

    // The copy is the user's alone, and no temporary is left beside it.
    EXPECT_EQ(std::filesystem::status(result.path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Counted before the copy is opened, because SQLite can place journal files beside a database
    // in use.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), std::filesystem::directory_iterator()), 1);

    auto copy = Database::open(result.path);
    EXPECT_EQ(contents(*copy), contents(*database));
    EXPECT_EQ(copy->select("select github_login from local_profile")[0]["github_login"], "o'neil");

    // A second backup in the same millisecond finds the file there and
    // leaves it as it was.
    auto size_before = std::filesystem::file_size(result.path);
    // Changes the source after the first backup. An overwritten copy would then hold two settings
    // rows, so the count of 1 checked below shows the old file was kept.
    database->execute("insert into app_settings (key, value_json) values ('ai-review', '{}')");
    try {
        create_sqlite_backup(*database, directory, time);
        ADD_FAILURE() << "the second backup should fail";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), "The backup file " + result.path.string() + " already exists.");
    }
    EXPECT_EQ(std::filesystem::file_size(result.path), size_before);
    EXPECT_EQ(copy->select("select count(*) as n from app_settings")[0]["n"], 1);

    EXPECT_THROW(create_sqlite_backup(*database, temp.path() / "missing", time), Error);

    // A backup that fails part-way (here its temporary cannot be written)
    // leaves nothing under the name the user would be told.
    auto later = time + Milliseconds(1);
    auto blocked = directory / ("." + backup_file_name(later) + ".partial");
    // A directory that is not empty stands where the temporary file would go. It can neither be
    // opened for writing as a file nor be removed by a plain delete.
    std::filesystem::create_directories(blocked / "occupied");
    EXPECT_THROW(create_sqlite_backup(*database, directory, later), Error);
    EXPECT_FALSE(std::filesystem::exists(directory / backup_file_name(later)));
}

TEST(Backup, CliCallWritesIntoTheDownloadDirectory) {
    testing::TempDir home;
    std::filesystem::create_directories(home.path() / ".config");
    std::filesystem::create_directories(home.path() / "Get Files");
    // The entry uses $HOME and a directory name with a space, so the program has to expand the one
    // and keep the other whole.
    std::ofstream(home.path() / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Get Files\"\n";
    // Unsetting the two XDG variables stops the caller's own settings from moving the data or
    // configuration out of the temporary home. Error output is joined to the pipe so that a
    // failure can show its message.
    std::string command = "env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME='" + home.path().string() + "' " +
                          QUORVANE_CLI_PATH + " call createDesktopSqliteBackup 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> buffer;
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    // pclose waits for the program and returns a wait status, from which WEXITSTATUS takes the
    // exit code.
    int status = pclose(pipe);
    ASSERT_EQ(WEXITSTATUS(status), 0) << output;

    // Since the pipe carries both streams, this also requires a successful run to print nothing
    // but the JSON result.
    Json result = parse_json_strict(output);
    std::string filename = result.at("filename").get<std::string>();
    // The program uses its own clock, so the digits cannot be predicted and only their number, 17,
    // is checked.
    EXPECT_EQ(filename.size(), std::string("quorvane-sqlite-backup-.sqlite").size() + 17) << filename;
    EXPECT_EQ(result.at("path").get<std::string>(), (home.path() / "Get Files" / filename).string());
    auto copy = Database::open(result.at("path").get<std::string>());
    // One row per known migration shows that the copied database had its full schema, although
    // this home held no database before the call.
    EXPECT_EQ(copy->select("select count(*) as n from schema_migrations")[0]["n"], store::migrations().size());
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".config" / "app.quorvane.desktop" / "vellicor.sqlite"));
}

}  // namespace
}  // namespace quorvane::store
