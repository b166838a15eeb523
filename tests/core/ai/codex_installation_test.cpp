/*
 * Checks how the program reads an installed Codex CLI: the version from its output, whether that
 * version supports --ephemeral, and the JSON report built from both. The answer about --ephemeral
 * has three states, yes, no and unknown, and an unknown version leads on to the help text. Most
 * tests are tables of cases run in a loop, with SCOPED_TRACE naming the case that failed. No Codex
 * process is started: outputs come from fixture files or literals.
 */
#include "core/ai/codex_installation.hpp"

#include <gtest/gtest.h>

#include "core/ai/codex.hpp"
#include "tests/core/ai/fake_codex_install.hpp"

namespace quorvane::ai {
namespace {

std::string fixture(const std::string& name) {
    return testing::read_file(std::filesystem::path(QUORVANE_FIXTURES_DIR) / "codex" / name);
}

// The first line that is not blank counts, trimmed and without a leading "codex-cli ". Another
// program name stays in, so "codex 1.2.3" is kept whole. The escape character becomes a space, and
// blank output gives no version.
TEST(CodexVersion, WhatTheCardShowsOfVersionOutput) {
    struct Case {
        std::string output;
        std::optional<std::string> version;
    };
    const Case cases[] = {
        {fixture("version-0.177.4.stdout"), "0.177.4"},
        {fixture("version-0.98.0.stdout"), "0.98.0"},
        {"\n  codex-cli 0.99.0-alpha.3  \nsecond line\n", "0.99.0-alpha.3"},
        {"codex 1.2.3\n", "codex 1.2.3"},
        {"codex-cli 1.0\x1b[2J\n", "1.0 [2J"},
        {" \n\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(codex_version_from_output(c.output), c.version);
    }
}

// The parts compare as numbers, not text: 0.100.0 comes after 0.99.0, and 0.9.100 before it. A
// pre-release counts like its release. Anything without three numeric parts is unknown, not
// unsupported.
TEST(CodexVersion, EphemeralFromTheFirstVersionThatHasIt) {
    struct Case {
        std::string version;
        std::optional<bool> has_it;
    };
    const Case cases[] = {
        {"0.98.0", false},
        {"0.99.0", true},
        {"0.100.0", true},
        {"0.177.4", true},
        {"0.99.0-alpha.3", true},
        {"0.9.100", false},
        {"1.0.0", true},
        // What every build from source calls itself: it says nothing.
        {"0.0.0", std::nullopt},
        {"0.0.0-dev", std::nullopt},
        {"codex 1.2.3", std::nullopt},
        {"0.99", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(codex_version_has_ephemeral(c.version), c.has_it);
    }
    // Ties the constant to the table and to the message users see, so changing the first version
    // in one place alone fails here.
    EXPECT_EQ(codex_version_has_ephemeral(kCodexFirstEphemeralVersion), std::optional<bool>(true));
    EXPECT_NE(std::string(kCodexTooOldMessage).find(kCodexFirstEphemeralVersion), std::string::npos);
}

TEST(CodexVersion, TheVersionDecidesAndTheHelpOnlyWhenTheVersionCannot) {
    const std::string help_with = fixture("exec-help-0.177.4.stdout");
    const std::string help_without = fixture("exec-help-0.98.0.stdout");
    // The cases below prove something only if the two help texts really differ in this flag, so
    // that is checked first.
    ASSERT_NE(help_with.find("--ephemeral"), std::string::npos);
    ASSERT_EQ(help_without.find("--ephemeral"), std::string::npos);
    struct Case {
        const char* name;
        std::optional<std::string> version;
        std::optional<std::string> help;  // nothing: it could not be read
        std::optional<bool> supported;
        bool asks_help;
    };
    // Release rows get help that says the opposite of the version, so a wrong priority would flip
    // the result. Blank help counts as unreadable and gives unknown, while help that can be read
    // but lacks the flag gives no.
    const Case cases[] = {
        {"a release that has it, whatever its help says", "0.177.4", help_without, true, false},
        {"the first release that has it", "0.99.0", help_without, true, false},
        {"a release before it, whatever its help says", "0.98.0", help_with, false, false},
        {"a source build whose help lists it", "0.0.0", help_with, true, true},
        {"a source build whose help does not", "0.0.0", help_without, false, true},
        {"a source build whose help cannot be read", "0.0.0", std::nullopt, std::nullopt, true},
        {"a source build whose help is blank", "0.0.0", " \n", std::nullopt, true},
        {"a version that is not a number", "codex 1.2.3", help_with, true, true},
        {"no version", std::nullopt, help_without, false, true},
        {"nothing known", std::nullopt, std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool asked = false;
        // Help is passed as a function so that it is fetched only when needed; asked records
        // whether that happened.
        std::optional<bool> supported = codex_ephemeral_support(c.version, [&] {
            asked = true;
            return c.help;
        });
        EXPECT_EQ(supported, c.supported);
        EXPECT_EQ(asked, c.asks_help);
    }
}

// Found follows from having a path. The searched folders are listed only when nothing was found:
// usable carries them too, but its JSON omits them.
TEST(CodexInstallationReport, TheOperationsResultShapes) {
    CodexInstallationReport missing;
    missing.searched = {"/usr/bin", "/home/me/.local/bin"};
    EXPECT_EQ(to_json(missing), Json::parse(R"({"found":false,"searched":["/usr/bin","/home/me/.local/bin"]})"));

    CodexInstallationReport usable;
    usable.searched = missing.searched;
    usable.path = "/home/me/.npm-global/bin/codex";
    usable.version = "0.177.4";
    // Comparing the dumped text pins the order of the keys as well as their values.
    EXPECT_EQ(
        to_json(usable).dump(),
        R"({"found":true,"path":"/home/me/.npm-global/bin/codex","version":"0.177.4","ephemeralSupported":true})");

    CodexInstallationReport too_old = usable;
    too_old.version = "0.98.0";
    too_old.ephemeral_supported = false;
    too_old.problem = kCodexTooOldMessage;
    Json expected = {{"found", true},
                     {"path", "/home/me/.npm-global/bin/codex"},
                     {"version", "0.98.0"},
                     {"ephemeralSupported", false},
                     {"problem", kCodexTooOldMessage}};
    EXPECT_EQ(to_json(too_old), expected);

    // A CLI that exists but did not run is still found. Its version key is left out, and
    // ephemeralSupported stays true, the value a report starts with.
    CodexInstallationReport silent;
    silent.path = "/usr/bin/codex";
    silent.problem = "The Codex CLI at /usr/bin/codex did not run: exit code 127.";
    EXPECT_EQ(to_json(silent).dump(), R"({"found":true,"path":"/usr/bin/codex","ephemeralSupported":true,)"
                                      R"("problem":"The Codex CLI at /usr/bin/codex did not run: exit code 127."})");
}

}  // namespace
}  // namespace quorvane::ai
