/*
 * Checks where the unlock password comes from: the trimmed file first, then a non-empty legacy
 * password, then a freshly generated one. The last two are written to the file, so a second call
 * on the same directory must return the same text. Each case works in its own temporary directory.
 * Failures must surface as an Error with the cause in its text.
 */
#include "core/vault/unlock_password.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include "core/util/error.hpp"
#include "tests/core/vault/vault_test_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::vault {
namespace {

using testing::file_mode;
using testing::file_text;

// 64 lowercase hex digits, which is 32 bytes.
bool is_generated_password(const std::string& text) {
    return std::regex_match(text, std::regex("[0-9a-f]{64}"));
}

TEST(UnlockPassword, ReadsTrimmedFileOrWritesLegacyOrRandomPassword) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // nothing: no file
        std::optional<std::string> legacy;
        const char* expected;  // nullptr: a generated password
        bool writes;           // the file then holds exactly the password, mode 0600
    };
    const Case cases[] = {
        {"clean machine", std::nullopt, std::nullopt, nullptr, true},
        {"line break after the password", "s3cret\n", std::nullopt, "s3cret", false},
        {"unicode white space around it", "\xc2\xa0 s3cret\xe3\x80\x80\r\n", std::nullopt, "s3cret", false},
        {"file wins over legacy", "from-file", "from-legacy", "from-file", false},
        {"spaces only, legacy given", "   \n", "from-legacy", "from-legacy", true},
        {"missing file, legacy kept exactly", std::nullopt, "legacy\tpass", "legacy\tpass", true},
        {"empty legacy is absent", std::nullopt, "", nullptr, true},
        {"spaces only, no legacy", "  ", std::nullopt, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quorvane::testing::TempDir root;
        // Two levels that do not exist yet when the case has no file, so the call has to create
        // both of them.
        const auto directory = root.path() / "a" / "b";
        const auto file = directory / kUnlockPasswordFileName;
        if (c.file) {
            std::filesystem::create_directories(directory);
            testing::write_text(file, *c.file);
            // Starts out readable by others, so the 0600 check below also proves that replacing a
            // blank file tightens its mode.
            std::filesystem::permissions(file, std::filesystem::perms(0644));
        }
        LockedBytes password = read_or_create_stronghold_password(
            directory, c.legacy ? std::optional<std::string_view>(*c.legacy) : std::nullopt);
        std::string text(password.text());
        if (c.expected) {
            EXPECT_EQ(text, c.expected);
        } else {
            EXPECT_TRUE(is_generated_password(text)) << text;
        }
        if (c.writes) {
            EXPECT_EQ(file_text(file), text);
            EXPECT_EQ(file_mode(file), 0600u);
        } else {
            // A file that supplied the password keeps its exact bytes, surrounding white space
            // included: "s3cret\n" is not rewritten as "s3cret". Rows that expect no write must
            // therefore have a file.
            EXPECT_EQ(file_text(file), *c.file);
        }
        // The next start reads the same password and ignores its legacy one.
        EXPECT_EQ(read_or_create_stronghold_password(directory, "other").text(), text);
    }
}

TEST(UnlockPassword, GeneratesADifferentPasswordEachTime) {
    quorvane::testing::TempDir first, second;
    EXPECT_NE(std::string(read_or_create_stronghold_password(first.path(), std::nullopt).text()),
              std::string(read_or_create_stronghold_password(second.path(), std::nullopt).text()));
}

TEST(UnlockPassword, FailuresCarryTheUnderlyingErrorText) {
    quorvane::testing::TempDir root;
    // Passes a usable legacy password each time, so these cases also show that an unreadable file
    // is an error and not a reason to fall back. Success returns an empty string, which fails the
    // substring checks.
    auto failure = [](const std::filesystem::path& directory) -> std::string {
        try {
            read_or_create_stronghold_password(directory, "legacy");
        } catch (const Error& error) {
            return error.what();
        }
        return "";
    };
    // A directory where the file should be: reading fails, not "missing".
    std::filesystem::create_directories(root.path() / "dir-in-the-way" / kUnlockPasswordFileName);
    // On Linux 21 is EISDIR, and the 20 expected below is ENOTDIR.
    EXPECT_THAT(failure(root.path() / "dir-in-the-way"), ::testing::HasSubstr("(os error 21)"));
    // A file where the directory should be.
    testing::write_text(root.path() / "a-file", "x");
    EXPECT_THAT(failure(root.path() / "a-file"), ::testing::HasSubstr("(os error 20)"));
    // Text that is not UTF-8.
    std::filesystem::create_directories(root.path() / "binary");
    testing::write_text(root.path() / "binary" / kUnlockPasswordFileName, "\xff\xfe");
    EXPECT_THAT(failure(root.path() / "binary"), ::testing::HasSubstr("not valid UTF-8"));
}

}  // namespace
}  // namespace quorvane::vault
