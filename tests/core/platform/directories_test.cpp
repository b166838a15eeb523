/*
 * Exercises the path and directory helpers against real files in a temporary root. The fixture
 * derives an AppPaths from that root, and the tests build directories and links there before
 * calling the helper and checking what is left on disk. Refusals are compared by message, so the
 * wording of the errors is part of what is pinned down. The closing Paths test does without the
 * fixture and points the environment variables at its own temporary home.
 */
#include "core/platform/directories.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/util/error.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;

class DirectoriesTest : public ::testing::Test {
protected:
    // Declared before paths because members are initialised in declaration order and the ones
    // below are built from root.path().
    testing::TempDir root;
    AppPaths paths = AppPaths::under_root(root.path());
    // This and the next member are only composed names; a test creates the directories it needs.
    fs::path mirrors = paths.data_dir / "mirrors";
    fs::path worktrees = paths.data_dir / "review-worktrees";

    // Creates missing parents first. The unnamed stream closes at the end of its statement, so the
    // file is on disk when touch returns.
    static void touch(const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    }
    // Turns a thrown Error into its message and a normal return into "", so comparing with ""
    // asserts success. Other exception types pass through and fail the test.
    static std::string error_of(const std::function<void()>& action) {
        try {
            action();
        } catch (const Error& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(DirectoriesTest, MirrorsListedSortedFollowingLinksAndMissingDirIsEmpty) {
    // Both calls run before anything is created under mirrors, so a missing directory has to count
    // as empty rather than as an error.
    EXPECT_TRUE(mirror_dir_names(paths).empty());
    EXPECT_NO_THROW(delete_all_mirrors(paths));

    fs::create_directories(mirrors / "zeta");
    fs::create_directories(mirrors / "alpha");
    touch(mirrors / "file-not-a-mirror");
    fs::create_directories(root.path() / "elsewhere");
    fs::create_directory_symlink(root.path() / "elsewhere", mirrors / "linked");
    EXPECT_EQ(mirror_dir_names(paths), (std::vector<std::string>{"alpha", "linked", "zeta"}));

    delete_all_mirrors(paths);
    EXPECT_FALSE(fs::exists(mirrors));
    EXPECT_TRUE(fs::exists(root.path() / "elsewhere")) << "a link's target is never removed";
}

TEST_F(DirectoriesTest, RemoveMirrorRefusesUnsafeNames) {
    // Covers the empty name, both kinds of separator and the dot names. "x..y" is a plain file
    // name, yet it is refused too: two dots anywhere are enough.
    for (const char* name : {"", "a/b", "a\\b", "..", "x..y", "."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error_of([&] { remove_mirror_dir(paths, name); }),
                  std::string("Refusing to remove unsafe mirror name: ") + name);
    }
    // A NUL ends the path the system sees: "\0" would name "mirrors" itself.
    fs::create_directories(mirrors / "keep__me.git");
    // (The sentence ends where a NUL in the name cuts the C text short.)
    for (const std::string& name : {std::string(1, '\0'), std::string("keep__me.git\0", 13), std::string("a\0b", 3),
                                    std::string("tab\tname"), std::string("line\n")}) {
        // For "a\0b" the expected text ends in "name: a". Names without a NUL make find return
        // npos, and substr then keeps the whole sentence, tab or newline included.
        std::string expected = "Refusing to remove unsafe mirror name: " + name;
        EXPECT_EQ(error_of([&] { remove_mirror_dir(paths, name); }), expected.substr(0, expected.find('\0')));
    }
    EXPECT_TRUE(fs::exists(mirrors / "keep__me.git"));
    // A tilde is allowed in a name, and the nested directory shows that removal is recursive.
    fs::create_directories(mirrors / "owner~repo" / "objects");
    remove_mirror_dir(paths, "owner~repo");
    EXPECT_FALSE(fs::exists(mirrors / "owner~repo"));
    EXPECT_NO_THROW(remove_mirror_dir(paths, "never-existed"));
}

TEST_F(DirectoriesTest, ScratchDirIsCreatedAndStable) {
    // The first call has to create the directory and the second must return the same path while it
    // already exists.
    std::string first = codex_scratch_dir(paths);
    EXPECT_EQ(codex_scratch_dir(paths), first);
    EXPECT_TRUE(fs::is_directory(first));
    EXPECT_TRUE(fs::path(first).is_absolute());
}

TEST_F(DirectoriesTest, WorktreePreparationRemovesTopLevelAgentFilesOnly) {
    fs::path worktree = worktrees / "pr-1";
    touch(worktree / "AGENTS.md");
    fs::create_directories(worktree / ".codex" / "inner");
    // The link's target lies outside the worktree, so the checks can tell removing the link from
    // removing what it points to.
    touch(root.path() / "outside-target.md");
    fs::create_symlink(root.path() / "outside-target.md", worktree / "CLAUDE.md");
    touch(worktree / "src" / "AGENTS.md");

    prepare_review_worktree_for_codex(paths, worktree.string());
    EXPECT_FALSE(fs::exists(worktree / "AGENTS.md"));
    EXPECT_FALSE(fs::exists(worktree / ".codex"));
    // is_symlink looks at the link itself. exists would follow it, and would also report false for
    // a link left dangling.
    EXPECT_FALSE(fs::is_symlink(worktree / "CLAUDE.md"));
    EXPECT_TRUE(fs::exists(root.path() / "outside-target.md"));
    EXPECT_TRUE(fs::exists(worktree / "src" / "AGENTS.md"));
}

TEST_F(DirectoriesTest, WorktreeMustBeInsideReviewWorktreesCanonically) {
    const std::string outside = "Review worktree is outside the app review-worktrees directory.";
    fs::create_directories(worktrees / "inside");
    // Shares the leading text "review-worktrees" with the permitted directory, so a plain string
    // prefix test would wrongly accept it.
    fs::create_directories(paths.data_dir / "review-worktrees-old" / "pr");
    touch(paths.data_dir / "review-worktrees-old" / "pr" / "AGENTS.md");
    fs::create_directories(root.path() / "outside");
    touch(root.path() / "outside" / "AGENTS.md");
    // Two opposite links: "escape" sits inside but resolves outside and must be refused, while
    // "via-link" sits outside but resolves inside and must be accepted.
    fs::create_directory_symlink(root.path() / "outside", worktrees / "escape");
    fs::create_directory_symlink(worktrees, root.path() / "via-link");

    EXPECT_EQ(error_of([&] {
                  prepare_review_worktree_for_codex(paths, (paths.data_dir / "review-worktrees-old" / "pr").string());
              }),
              outside);
    EXPECT_EQ(error_of([&] { prepare_review_worktree_for_codex(paths, (worktrees / "escape").string()); }), outside);
    EXPECT_TRUE(fs::exists(root.path() / "outside" / "AGENTS.md"));
    EXPECT_EQ(
        error_of([&] { prepare_review_worktree_for_codex(paths, (root.path() / "via-link" / "inside").string()); }),
        "");
    // The review-worktrees directory itself passes the check, not just its children.
    EXPECT_EQ(error_of([&] { prepare_review_worktree_for_codex(paths, worktrees.string()); }), "");
    // A missing worktree reports the system's "no such file" error (ENOENT is 2 on Linux) instead
    // of the outside-directory message.
    EXPECT_NE(error_of([&] {
                  prepare_review_worktree_for_codex(paths, (worktrees / "missing").string());
              }).find("(os error 2)"),
              std::string::npos);
}

TEST(Paths, FollowXdgDirectoriesWithHomeFallbacks) {
    testing::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    // The XDG rules require absolute paths, so a relative value counts as unset and config_dir
    // falls back to .config under HOME.
    setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
    AppPaths fallback = AppPaths::from_environment();
    EXPECT_EQ(fallback.data_dir, home.path() / ".local/share/app.quorvane.desktop");
    EXPECT_EQ(fallback.log_dir, home.path() / ".local/share/app.quorvane.desktop/logs");
    EXPECT_EQ(fallback.config_dir, home.path() / ".config/app.quorvane.desktop");
    EXPECT_EQ(download_dir(), home.path() / "Downloads");

    setenv("XDG_DATA_HOME", "/xdg/data", 1);
    setenv("XDG_CONFIG_HOME", (home.path() / "cfg").c_str(), 1);
    fs::create_directories(home.path() / "cfg");
    // The file is looked up in XDG_CONFIG_HOME. Its comment line has to be skipped and the $HOME
    // inside the quotes expanded.
    std::ofstream(home.path() / "cfg" / "user-dirs.dirs") << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n";
    // A second read in the same process must see the changed variables, so the result of the first
    // call cannot be cached.
    AppPaths xdg = AppPaths::from_environment();
    EXPECT_EQ(xdg.data_dir, fs::path("/xdg/data/app.quorvane.desktop"));
    EXPECT_EQ(xdg.config_dir, home.path() / "cfg/app.quorvane.desktop");
    EXPECT_EQ(download_dir(), home.path() / "Telechargements");
}

}  // namespace
}  // namespace quorvane::platform
