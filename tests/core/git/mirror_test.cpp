#include "core/git/mirror.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "core/git/code_context.hpp"
#include "core/git/commits.hpp"
#include "core/git/diff_reader.hpp"
#include "core/git/git_errors.hpp"
#include "core/git/mirror_name.hpp"
#include "core/git/worktree.hpp"
#include "core/util/error.hpp"
#include "tests/core/git/git_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::review {
namespace {
namespace fs = std::filesystem;
using testing::GitHold;
using testing::read_text;

const std::string kRepository = "Octo-Org/Hello.World";
const std::string kToken = "ghp_mirrorSecret123";

std::string numbered_lines(int count, const std::string& prefix = "line ") {
    std::string text;
    for (int i = 1; i <= count; ++i) text += prefix + std::to_string(i) + "\n";
    return text;
}

// Captures what the core logs while it lives.
class LogCapture {
public:
    LogCapture() : previous_(spdlog::default_logger()) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
    }
    ~LogCapture() { spdlog::set_default_logger(previous_); }
    std::string text() const { return stream_.str(); }

private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::logger> previous_;
};

class MirrorTest : public ::testing::Test {
protected:
    quorvane::testing::TempDir root;
    fs::path wrapper_dir = root.path() / "bin";
    fs::path git_log = root.path() / "git.log";
    testing::GitRemote remote{root.path() / "github"};
    platform::AppPaths paths = platform::AppPaths::under_root(root.path() / "app");
    Mirrors mirrors{ToolRunner(std::make_shared<platform::SystemProcessRunner>(),
                               wrapper_dir.string() + ":/usr/bin:/bin", paths.data_dir / "mirrors"),
                    paths, remote.web_base()};
    std::string base_sha;
    std::string head_sha;

    void SetUp() override {
        testing::write_git_wrapper(wrapper_dir, git_log);
        remote.create(kRepository);
        remote.write(kRepository, "big.txt", numbered_lines(500));
        remote.write(kRepository, "small.txt", "one\n\ntwo\n");
        remote.write(kRepository, "old-name.txt", numbered_lines(20, "stay "));
        remote.write(kRepository, "gone.txt", numbered_lines(120, "gone "));
        base_sha = remote.commit(kRepository, "Base");
        remote.push_branch(kRepository, "main");
        remote.checkout(kRepository, "feature", true);
        std::string big = numbered_lines(500);
        big.replace(big.find("line 100\n"), 9, "line one hundred\n");
        remote.write(kRepository, "big.txt", big);
        remote.write(kRepository, "small.txt", "one\n\nTWO\n");
        testing::sh("git mv old-name.txt new-name.txt && git rm -q gone.txt && ln -s /etc/passwd link",
                    remote.work(kRepository));
        remote.write(kRepository, "dir/new file.txt", "fresh\n");
        head_sha = remote.commit(kRepository, "Feature work\n\nWith a body.");
        remote.push_pull(kRepository, 7);
    }

    StoredPullRequest pull_request(std::optional<std::string> base = "main") const {
        return StoredPullRequest{"github:Octo-Org~Hello.World:7", kRepository, 7, head_sha, std::move(base)};
    }

    // The pull request's diff read with HOME (and XDG_CONFIG_HOME when given)
    // pointing at a user's own git set-up; by path, empty when it failed.
    std::map<std::string, ChangedFile> diff_under_home(const fs::path& home, const std::optional<fs::path>& xdg) {
        std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", home.c_str(), 1);
        if (xdg)
            ::setenv("XDG_CONFIG_HOME", xdg->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        auto handle = prepare_mirror(mirrors, pull_request(), kToken, std::nullopt);
        std::optional<std::vector<ChangedFile>> files;
        if (handle) files = read_mirror_diff(mirrors, *handle);
        ::setenv("HOME", saved_home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        std::map<std::string, ChangedFile> by_path;
        if (files)
            for (auto& file : *files) by_path[file.path] = file;
        return by_path;
    }

    size_t count_in_log(const std::string& text) const {
        std::string log = read_text(git_log);
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }
};

TEST_F(MirrorTest, PreparesAMirrorAndReadsDiffCommitsAndCodeContext) {
    auto handle = prepare_mirror(mirrors, pull_request(), kToken, std::nullopt);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->dir, paths.data_dir / "mirrors" / "octo-org__hello.world.git");
    EXPECT_EQ(handle->head_sha, head_sha);
    EXPECT_EQ(handle->base_range, "refs/remotes/origin/main");
    EXPECT_EQ(testing::trimmed(testing::sh("git config core.symlinks", handle->dir)), "false");
    // The pull-ref fetch brought the base along, so the base is not fetched twice.
    EXPECT_EQ(count_in_log("[fetch]"), 1u);

    auto files = read_mirror_diff(mirrors, *handle);
    ASSERT_TRUE(files);
    std::map<std::string, ChangedFile> by_path;
    for (auto& file : *files) by_path[file.path] = file;
    struct Expected {
        const char* path;
        const char* status;
        long long additions, deletions;
        bool patch;
    };
    const Expected expected[] = {
        {"big.txt", "modified", 1, 1, true},       {"small.txt", "modified", 1, 1, true},
        {"new-name.txt", "renamed", 0, 0, false},  {"gone.txt", "removed", 0, 120, true},
        {"dir/new file.txt", "added", 1, 0, true}, {"link", "added", 1, 0, true},
    };
    EXPECT_EQ(files->size(), std::size(expected));
    for (const auto& e : expected) {
        SCOPED_TRACE(e.path);
        ASSERT_TRUE(by_path.count(e.path));
        const ChangedFile& file = by_path[e.path];
        EXPECT_EQ(file.status, e.status);
        EXPECT_EQ(file.additions, e.additions);
        EXPECT_EQ(file.deletions, e.deletions);
        EXPECT_EQ(file.patch.has_value(), e.patch);
    }
    // The blank line between the hunk's changes stays a context line.
    EXPECT_EQ(by_path["small.txt"].patch, "@@ -1,3 +1,3 @@\n one\n \n-two\n+TWO");

    auto commits = read_mirror_commits(mirrors, *handle);
    ASSERT_TRUE(commits);
    ASSERT_EQ(commits->size(), 1u);
    EXPECT_EQ((*commits)[0].sha, head_sha);
    EXPECT_EQ((*commits)[0].author, "Ada Author");
    EXPECT_EQ((*commits)[0].date, "2026-03-01T10:00:00+00:00");
    EXPECT_EQ((*commits)[0].subject, "Feature work");
    EXPECT_EQ((*commits)[0].body, "With a body.");

    std::vector<ThreadLocation> threads = {
        {false, "big.txt", 100}, {false, "big.txt", 10},  {true, "big.txt", 300},  // resolved: skipped
        {false, "big.txt", 100},                                                   // repeated: skipped
        {false, "gone.txt", 5},  {false, "small.txt", 2}, {false, std::nullopt, 3},
    };
    auto context = read_thread_code_context(mirrors, *handle, threads);
    ASSERT_TRUE(context);
    ASSERT_EQ(context->size(), 4u);
    EXPECT_EQ((*context)[0].start_line, 70);
    EXPECT_EQ((*context)[0].content->substr(0, 8), "line 70\n");
    EXPECT_NE((*context)[0].content->find("line one hundred"), std::string::npos);
    EXPECT_EQ((*context)[0].content->substr((*context)[0].content->rfind('\n') + 1), "line 130");
    EXPECT_EQ((*context)[1].start_line, 1);
    EXPECT_EQ((*context)[1].content->substr((*context)[1].content->rfind('\n') + 1), "line 40");
    EXPECT_EQ(to_json((*context)[2]), (Json{{"file", "gone.txt"}, {"line", 5}, {"content", nullptr}}));
    EXPECT_EQ((*context)[3].start_line, 1);
    EXPECT_EQ((*context)[3].content, "one\n\nTWO\n");
}

TEST_F(MirrorTest, TheTokenTravelsOnlyInUrlScopedConfigurationOfTheChildEnvironment) {
    // Leaked into git, these would point it at another repository or prompt.
    ::setenv("GIT_DIR", "/nonexistent", 1);
    ::setenv("GIT_ASKPASS", "/bin/false", 1);
    ::setenv("SSH_ASKPASS", "/bin/false", 1);
    LogCapture log;
    auto handle = prepare_mirror(mirrors, pull_request("no-such-branch"), kToken, std::nullopt);
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_ASKPASS");
    ::unsetenv("SSH_ASKPASS");
    ASSERT_TRUE(handle);
    EXPECT_FALSE(handle->base_range);
    ASSERT_TRUE(read_thread_code_context(mirrors, *handle, {{false, "big.txt", 1}}));

    const std::string header = authorization_header(kToken);
    const std::string encoded = header.substr(std::string("Authorization: Basic ").size());
    std::istringstream lines(read_text(git_log));
    size_t header_lines = 0;
    for (std::string line; std::getline(lines, line);) {
        SCOPED_TRACE(line);
        bool secret = line.find(kToken) != std::string::npos || line.find(encoded) != std::string::npos;
        if (line.rfind("ARGV", 0) == 0) {
            EXPECT_FALSE(secret) << "a secret in argv";
        }
        if (line.rfind("ENV ", 0) == 0 && secret) {
            EXPECT_EQ(line.rfind("ENV GIT_CONFIG_VALUE_", 0), 0u);
            EXPECT_NE(line.find("=" + header), std::string::npos);
            ++header_lines;
        }
        EXPECT_EQ(line.find("ENV GIT_DIR="), std::string::npos);
        EXPECT_EQ(line.find("GIT_ASKPASS"), std::string::npos);
        EXPECT_EQ(line.find("SSH_ASKPASS"), std::string::npos);
    }
    EXPECT_GT(header_lines, 0u);
    // The header is scoped to the web host's address, nothing wider.
    EXPECT_GT(count_in_log("=http." + remote.web_base() + "/.extraHeader"), 0u);
    for (const char* fixed :
         {"ENV GIT_TERMINAL_PROMPT=0", "ENV LC_ALL=C", "ENV GIT_CONFIG_NOSYSTEM=1", "ENV GIT_CONFIG_GLOBAL=/dev/null"})
        EXPECT_GT(count_in_log(fixed), 0u) << fixed;
    EXPECT_GT(count_in_log("ENV GIT_CEILING_DIRECTORIES=" + (paths.data_dir / "mirrors").string()), 0u);

    for (const auto& entry : fs::recursive_directory_iterator(paths.data_dir)) {
        if (!entry.is_regular_file()) continue;
        std::string content = read_text(entry.path());
        EXPECT_EQ(content.find(kToken), std::string::npos) << entry.path();
        EXPECT_EQ(content.find(encoded), std::string::npos) << entry.path();
    }
    EXPECT_EQ(log.text().find(kToken), std::string::npos);
    EXPECT_NE(log.text().find("Skipping base ref for local mirror:"), std::string::npos) << log.text();
}

TEST_F(MirrorTest, TheUsersGitConfigurationChangesNothing) {
    quorvane::testing::TempDir home;
    testing::write_text(home.path() / ".gitconfig",
                        "[diff]\n\tnoprefix = true\n\tsuppressBlankEmpty = true\n\trenames = false\n"
                        "[core]\n\tquotePath = true\n[log]\n\tshowSignature = true\n");
    auto by_path = diff_under_home(home.path(), home.path());
    ASSERT_FALSE(by_path.empty());
    EXPECT_EQ(by_path["small.txt"].patch, "@@ -1,3 +1,3 @@\n one\n \n-two\n+TWO");
    EXPECT_EQ(by_path["new-name.txt"].status, "renamed");
    EXPECT_TRUE(by_path.count("dir/new file.txt"));
}

TEST_F(MirrorTest, TheUsersGitAttributesChangeNothing) {
    // Marked binary there, every file would "differ" without a patch, and
    // validation would accept a finding on any of its lines.
    const char* hostile = "* -diff\n*.txt binary\n";
    for (bool xdg : {true, false}) {
        SCOPED_TRACE(xdg ? "$XDG_CONFIG_HOME/git/attributes" : "~/.config/git/attributes");
        quorvane::testing::TempDir home;
        testing::write_text(
            xdg ? home.path() / "xdg" / "git" / "attributes" : home.path() / ".config" / "git" / "attributes", hostile);
        auto by_path = diff_under_home(home.path(), xdg ? std::optional<fs::path>(home.path() / "xdg") : std::nullopt);
        ASSERT_FALSE(by_path.empty());
        EXPECT_EQ(by_path["small.txt"].patch, "@@ -1,3 +1,3 @@\n one\n \n-two\n+TWO");
        EXPECT_TRUE(by_path["big.txt"].patch);
    }
    EXPECT_GT(count_in_log("ENV GIT_ATTR_NOSYSTEM=1"), 0u);
}

TEST_F(MirrorTest, RefusedNamesAndHeadsMakeNoMirror) {
    struct NameCase {
        std::string full_name;
        std::optional<std::string> mirror;
    };
    const NameCase names[] = {
        {"Octo-Org/Hello.World", "octo-org__hello.world.git"},
        {"a_b/c-d.e", "a_b__c-d.e.git"},
        {"a/b/c", std::nullopt},
        {"owner/with blank", std::nullopt},
        {"", std::nullopt},
        {"/repo", std::nullopt},
        {"owner/", std::nullopt},
        {"owner/..", std::nullopt},
        {"..owner/repo", std::nullopt},
        {"own..er/repo", std::nullopt},
        {"owner/ré", std::nullopt},
        // The first "__" is always the separator: these pairs would collide.
        {"a__b/c", std::nullopt},
        {"a/b__c", "a__b__c.git"},
        {"a_/b", std::nullopt},
        {"a/_b", "a___b.git"},
        {"_a/b", "_a__b.git"},
    };
    for (const auto& c : names) {
        SCOPED_TRACE(c.full_name);
        auto name = mirror_name(c.full_name);
        if (c.mirror)
            EXPECT_EQ(std::get<std::string>(name), *c.mirror);
        else
            EXPECT_TRUE(std::holds_alternative<MirrorNameRefusal>(name));
    }
    EXPECT_EQ(repository_from_mirror_name("octo-org__hello.world.git"), "octo-org/hello.world");
    EXPECT_EQ(repository_from_mirror_name("a___b.git"), "a/_b");

    for (const std::string& head : {std::string("HEAD"), std::string("main"), head_sha.substr(0, 12),
                                    std::string(40, 'A'), std::string("--upload-pack=evil") + std::string(22, 'a')}) {
        StoredPullRequest bad = pull_request();
        bad.head_sha = head;
        EXPECT_FALSE(prepare_mirror(mirrors, bad, kToken, std::nullopt)) << head;
    }
    StoredPullRequest no_head = pull_request();
    no_head.head_sha.reset();
    EXPECT_FALSE(prepare_mirror(mirrors, no_head, kToken, std::nullopt));
    StoredPullRequest refused = pull_request();
    refused.repository = "a/b/c";
    EXPECT_FALSE(prepare_mirror(mirrors, refused, kToken, std::nullopt));
    EXPECT_FALSE(fs::exists(git_log)) << "git ran for a refused pull request";
    EXPECT_TRUE(is_full_commit_id(std::string(64, 'f')));
}

TEST_F(MirrorTest, CloneAddressFollowsTheConfiguredHost) {
    EXPECT_EQ(web_base_for(std::nullopt, ""), "https://github.com");
    EXPECT_EQ(web_base_for(std::string("https://api.github.com"), ""), "https://github.com");
    EXPECT_EQ(web_base_for(std::string("https://github.example.com/api/v3"), ""), "https://github.example.com");
    EXPECT_EQ(web_base_for(std::string("https://github.example.com/api/v3"), "file:///srv/repos/"),
              "file:///srv/repos");
    EXPECT_EQ(clone_address("https://github.com", "Octo-Org/Hello.World"),
              "https://github.com/Octo-Org/Hello.World.git");
}

TEST_F(MirrorTest, WhatAnInterruptedCloneLeftIsReplacedByOneClone) {
    const fs::path dir = paths.data_dir / "mirrors" / "octo-org__hello.world.git";
    struct Case {
        const char* name;
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"a directory that is no repository", [&] { testing::write_text(dir / "junk.txt", "not a repository"); }},
        {"an initialised bare repository",
         [&] {
             fs::create_directories(dir);
             testing::sh("git init -q --bare . && touch junk.txt", dir);
         }},
        // What a clone killed just before its configuration, or an older
        // version of the app, left: complete, but with core.symlinks unset.
        {"a whole clone never configured",
         [&] {
             testing::sh("git clone -q --bare '" + remote.bare(kRepository).string() + "' '" + dir.string() + "'");
             testing::write_text(dir / "junk.txt", "x");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(paths.data_dir / "mirrors");
        c.leave();
        const size_t clones = count_in_log("ARGV [clone]");
        auto handle = prepare_mirror(mirrors, pull_request(), kToken, std::nullopt);
        ASSERT_TRUE(handle);
        EXPECT_EQ(count_in_log("ARGV [clone]"), clones + 1);
        EXPECT_FALSE(fs::exists(dir / "junk.txt"));
        EXPECT_TRUE(fs::exists(dir / kMirrorCompleteMark));
        EXPECT_EQ(testing::trimmed(testing::sh("git config core.symlinks", dir)), "false");
        // Prepared again: nothing is cloned.
        ASSERT_TRUE(prepare_mirror(mirrors, pull_request(), kToken, std::nullopt));
        EXPECT_EQ(count_in_log("ARGV [clone]"), clones + 1);
    }
}

TEST_F(MirrorTest, AKilledCloneOrConfigurationLeavesNoMirrorAndTheNextPreparationClonesAfresh) {
    const fs::path dir = paths.data_dir / "mirrors" / "octo-org__hello.world.git";
    for (const std::string step : {"clone", "config"}) {
        SCOPED_TRACE(step);
        fs::remove_all(paths.data_dir / "mirrors");
        testing::write_text(wrapper_dir / ("kill-after-" + step), "");
        LogCapture log;
        EXPECT_FALSE(prepare_mirror(mirrors, pull_request(), kToken, std::nullopt));
        EXPECT_NE(log.text().find("Skipping local mirror for Octo-Org/Hello.World#7:"), std::string::npos);
        EXPECT_FALSE(fs::exists(dir)) << "a half mirror took the mirror's name";
        EXPECT_FALSE(fs::exists(mirrors.incoming_dir() / "octo-org__hello.world.git"));

        const size_t clones = count_in_log("ARGV [clone]");
        auto handle = prepare_mirror(mirrors, pull_request(), kToken, std::nullopt);
        ASSERT_TRUE(handle);
        EXPECT_EQ(count_in_log("ARGV [clone]"), clones + 1);
        fs::path path = review_worktree_path(mirrors, *handle, 7);
        add_review_worktree(mirrors, *handle, path);
        EXPECT_FALSE(fs::is_symlink(path / "link"));
        EXPECT_EQ(read_text(path / "link"), "/etc/passwd");
        remove_review_worktree(mirrors, *handle, path);
    }
}

TEST_F(MirrorTest, ASlowTransferRunsPastTheLocalLimitALocalCommandDoesNot) {
    // A git whose clone and fetch trickle progress for twice the limit of
    // local commands, and whose diff never ends.
    const fs::path slow_bin = root.path() / "slow-bin";
    fs::create_directories(slow_bin);
    fs::copy_file(fs::path(QUORVANE_FIXTURES_DIR).parent_path() / "fakes" / "slow_git" / "git", slow_bin / "git");
    fs::permissions(slow_bin / "git", fs::perms::owner_all);
    testing::write_text(slow_bin / "trickle-ms", "400");
    Mirrors slow{ToolRunner(std::make_shared<platform::SystemProcessRunner>(), slow_bin.string() + ":/usr/bin:/bin",
                            paths.data_dir / "mirrors", std::chrono::milliseconds(200)),
                 paths, remote.web_base()};
    LogCapture log;
    auto handle = prepare_mirror(slow, pull_request(), kToken, std::nullopt);
    ASSERT_TRUE(handle) << log.text();
    EXPECT_EQ(handle->base_range, "refs/remotes/origin/main");
    EXPECT_FALSE(read_mirror_diff(slow, *handle));
    EXPECT_NE(log.text().find("Falling back to the GitHub diff: git did not finish within 1 second."),
              std::string::npos)
        << log.text();
}

TEST_F(MirrorTest, GitOlderThanTwoThirtyTwoServesNoMirror) {
    const fs::path old_bin = root.path() / "old-bin";
    testing::write_text(old_bin / "git",
                        "#!/bin/sh\n"
                        "if [ \"$1\" = --version ]; then echo 'git version 2.31.8'; exit 0; fi\n"
                        "exec /usr/bin/git \"$@\"\n");
    fs::permissions(old_bin / "git", fs::perms::owner_all);
    Mirrors old{ToolRunner(std::make_shared<platform::SystemProcessRunner>(), old_bin.string() + ":/usr/bin:/bin",
                           paths.data_dir / "mirrors"),
                paths, remote.web_base()};
    std::string cause;
    EXPECT_FALSE(prepare_mirror(old, pull_request(), kToken, std::nullopt, &cause));
    EXPECT_EQ(cause, "Install git 2.32 or newer to enable local repository mirrors.");
    EXPECT_FALSE(fs::exists(paths.data_dir / "mirrors"));
    EXPECT_EQ(mirror_status(old),
              (Json{{"gitAvailable", false}, {"gitVersion", "git version 2.31.8"}, {"mirrors", Json::array()}}));

    const std::pair<const char*, bool> versions[] = {
        {"git version 2.39.5", true},
        {"git version 2.32.0", true},
        {"git version 3.0.1", true},
        {"git version 2.40.1 (Apple Git-143)", true},
        {"git version 2.32.0.windows.1", true},
        {"git version 2.31.8", false},
        {"git version 1.99.9", false},
        {"git version 2", false},
        {"git version 2.", false},
        {"git version x.y", false},
        {"hub version 2.40.0", false},
        {"", false},
    };
    for (const auto& [text, supported] : versions) EXPECT_EQ(is_supported_git_version(text), supported) << text;
}

TEST_F(MirrorTest, AForcePushedHeadThatIsGoneGivesNoMirror) {
    remote.checkout(kRepository, "main");
    remote.checkout(kRepository, "doomed", true);
    remote.write(kRepository, "doomed.txt", "soon gone\n");
    std::string doomed = remote.commit(kRepository, "Doomed");
    remote.push_pull(kRepository, 8);
    remote.checkout(kRepository, "main");
    remote.push_pull(kRepository, 8);  // force-pushed back to main
    remote.collect_garbage(kRepository);

    LogCapture log;
    StoredPullRequest stale{"github:Octo-Org~Hello.World:8", kRepository, 8, doomed, "main"};
    EXPECT_FALSE(prepare_mirror(mirrors, stale, kToken, std::nullopt));
    EXPECT_NE(
        log.text().find("Skipping local mirror for Octo-Org/Hello.World#8: The pull request head commit " + doomed +
                        " is still missing after fetching. GitHub may have garbage-collected a "
                        "force-pushed commit."),
        std::string::npos)
        << log.text();
    // One fetch of the pull ref, then one of the head by its id.
    EXPECT_EQ(count_in_log("[origin] [" + doomed + "]"), 1u);
}

TEST_F(MirrorTest, ADeletedBaseLeavesNoBaseRangeSoDiffAndCommitsFallBack) {
    auto handle = prepare_mirror(mirrors, pull_request("deleted-branch"), kToken, std::nullopt);
    ASSERT_TRUE(handle);
    EXPECT_FALSE(handle->base_range);
    EXPECT_FALSE(read_mirror_diff(mirrors, *handle));
    EXPECT_FALSE(read_mirror_commits(mirrors, *handle));
}

TEST_F(MirrorTest, TwoConcurrentPreparationsCloneOnce) {
    std::optional<MirrorHandle> first;
    std::optional<MirrorHandle> second;
    {
        GitHold hold(wrapper_dir, "clone");
        std::thread a([&] { first = prepare_mirror(mirrors, pull_request(), kToken, std::nullopt); });
        testing::wait_for_text(git_log, "HELD clone");
        std::thread b([&] { second = prepare_mirror(mirrors, pull_request(), kToken, std::nullopt); });
        testing::wait_for_blocked_lock();
        hold.release();
        a.join();
        b.join();
    }
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(count_in_log("ARGV [clone]"), 1u);
    EXPECT_TRUE(read_mirror_diff(mirrors, *second));
}

TEST_F(MirrorTest, DeletingDuringAFetchIsRefusedAndTheMirrorStaysIntact) {
    ASSERT_TRUE(prepare_mirror(mirrors, pull_request(), kToken, std::nullopt));
    remote.write(kRepository, "later.txt", "later\n");
    head_sha = remote.commit(kRepository, "Later");
    remote.push_pull(kRepository, 7);
    std::optional<MirrorHandle> handle;
    {
        GitHold hold(wrapper_dir, "fetch");
        std::thread preparing([&] { handle = prepare_mirror(mirrors, pull_request(), kToken, std::nullopt); });
        testing::wait_for_text(git_log, "HELD fetch");
        try {
            delete_mirrors(mirrors);
            ADD_FAILURE() << "deleted during a fetch";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), "Mirrors are in use by a running diff or review. Try again when it finishes.");
        }
        hold.release();
        preparing.join();
    }
    ASSERT_TRUE(handle);
    EXPECT_TRUE(read_mirror_diff(mirrors, *handle));
    // What a killed run and a killed clone left goes with the mirrors.
    add_review_worktree(mirrors, *handle, review_worktree_path(mirrors, *handle, 7));
    testing::write_text(mirrors.incoming_dir() / "octo-org__hello.world.git" / "HEAD", "ref: refs/heads/main\n");
    delete_mirrors(mirrors);
    EXPECT_FALSE(fs::exists(paths.data_dir / "mirrors"));
    EXPECT_FALSE(fs::exists(mirrors.review_worktrees_dir()));
    EXPECT_FALSE(fs::exists(mirrors.incoming_dir()));
    EXPECT_EQ(mirror_status(mirrors)["mirrors"], Json::array());
}

TEST_F(MirrorTest, WorktreesAreAddedDetachedAndAStaleDirectoryGoes) {
    auto handle = prepare_mirror(mirrors, pull_request(), kToken, std::nullopt);
    ASSERT_TRUE(handle);
    fs::path path = review_worktree_path(mirrors, *handle, 7);
    EXPECT_EQ(path, paths.data_dir / "review-worktrees" / ("octo-org__hello.world__7__" + head_sha));

    add_review_worktree(mirrors, *handle, path);
    EXPECT_EQ(read_text(path / "dir" / "new file.txt"), "fresh\n");
    // Links are checked out as plain files holding the target's name.
    EXPECT_FALSE(fs::is_symlink(path / "link"));
    EXPECT_EQ(read_text(path / "link"), "/etc/passwd");
    EXPECT_THROW(add_review_worktree(mirrors, *handle, path), Error) << "a second add over a live worktree";

    ToolRunResult removed = remove_review_worktree(mirrors, *handle, path);
    EXPECT_EQ(removed.code, 0) << removed.stderr_text;
    EXPECT_FALSE(fs::exists(path));

    // A directory left behind by a crash, which git no longer knows.
    testing::write_text(path / "leftover.txt", "x");
    add_review_worktree(mirrors, *handle, path);
    EXPECT_FALSE(fs::exists(path / "leftover.txt"));
    EXPECT_TRUE(fs::exists(path / "big.txt"));
    fs::remove_all(path / ".git");  // git's link to the mirror is broken
    remove_review_worktree(mirrors, *handle, path);
    EXPECT_FALSE(fs::exists(path));

    // Nothing outside review-worktrees is ever removed.
    fs::path outside = root.path() / "precious";
    testing::write_text(outside / "keep.txt", "keep");
    remove_review_worktree(mirrors, *handle, outside);
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    fs::create_directories(paths.data_dir / "review-worktrees");
    fs::create_directory_symlink(outside, paths.data_dir / "review-worktrees" / "sneaky");
    remove_review_worktree(mirrors, *handle, paths.data_dir / "review-worktrees" / "sneaky");
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST_F(MirrorTest, CommitTextsMayHoldAnyByteButNul) {
    // The separators an earlier log format used, in a subject and a body.
    const std::string subject = "Split \x1e here \x1f and there";
    testing::sh("git commit -q --allow-empty --author='Eve \x1f Evil <eve@example.com>' -m '" + subject +
                    "' -m 'Body \x1e\x1f end'",
                remote.work(kRepository));
    head_sha = testing::trimmed(testing::sh("git rev-parse HEAD", remote.work(kRepository)));
    remote.push_pull(kRepository, 7);
    auto handle = prepare_mirror(mirrors, pull_request(), kToken, std::nullopt);
    ASSERT_TRUE(handle);
    auto commits = read_mirror_commits(mirrors, *handle);
    ASSERT_TRUE(commits);
    ASSERT_EQ(commits->size(), 2u);
    EXPECT_EQ((*commits)[0].subject, "Feature work");
    EXPECT_EQ((*commits)[1].sha, head_sha);
    EXPECT_EQ((*commits)[1].author, "Eve \x1f Evil");
    EXPECT_EQ((*commits)[1].date, "2026-03-01T10:00:00+00:00");
    EXPECT_EQ((*commits)[1].subject, subject);
    EXPECT_EQ((*commits)[1].body, "Body \x1e\x1f end");

    using namespace std::string_literals;
    const std::string sha(40, 'a');
    const std::string date = "2026-03-01T10:00:00+00:00";
    struct Case {
        const char* name;
        std::string output;
        std::vector<std::string> subjects;
    };
    const Case cases[] = {
        {"two commits",
         sha + "\0"s + date + "\0Ada\0One\0\0\n"s + sha + "\0"s + date + "\0Ada\0Two\0Body\n\0\n"s,
         {"One", "Two"}},
        {"an abbreviated id", sha.substr(0, 12) + "\0"s + date + "\0Ada\0One\0\0\n"s, {}},
        {"upper-case hex", std::string(40, 'A') + "\0"s + date + "\0Ada\0One\0\0\n"s, {}},
        {"no date", sha + "\0yesterday\0Ada\0One\0\0\n"s, {}},
        {"a record cut short", sha + "\0"s + date + "\0Ada\0"s, {}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> subjects;
        for (const MirrorCommit& commit : parse_commit_log(c.output)) subjects.push_back(commit.subject);
        EXPECT_EQ(subjects, c.subjects);
    }
}

TEST_F(MirrorTest, CodeContextSkipsFilesOverTwoMebibytes) {
    remote.write(kRepository, "huge.txt", std::string(3 * 1024 * 1024, 'x') + "\n");
    head_sha = remote.commit(kRepository, "Huge");
    remote.push_pull(kRepository, 7);
    auto handle = prepare_mirror(mirrors, pull_request(), kToken, std::nullopt);
    ASSERT_TRUE(handle);
    auto context = read_thread_code_context(mirrors, *handle, {{false, "huge.txt", 1}, {false, "small.txt", 1}});
    ASSERT_TRUE(context);
    ASSERT_EQ(context->size(), 1u);
    EXPECT_EQ((*context)[0].file, "small.txt");
    EXPECT_FALSE(read_thread_code_context(mirrors, *handle, {{false, "huge.txt", 1}}));
    EXPECT_FALSE(read_thread_code_context(mirrors, *handle, {{true, "small.txt", 1}}));
}

TEST_F(MirrorTest, StatusReportsGitAndEachMirrorsSize) {
    ASSERT_TRUE(prepare_mirror(mirrors, pull_request(), kToken, std::nullopt));
    Json status = mirror_status(mirrors);
    EXPECT_EQ(status["gitAvailable"], true);
    EXPECT_EQ(status["gitVersion"].get<std::string>().rfind("git version ", 0), 0u);
    ASSERT_EQ(status["mirrors"].size(), 1u);
    EXPECT_EQ(status["mirrors"][0]["repository"], "octo-org/hello.world");
    EXPECT_NE(status["mirrors"][0]["size"], "unknown");

    struct SizeCase {
        const char* output;
        std::optional<long long> kibibytes;
    };
    const SizeCase sizes[] = {
        {"count: 3\nsize: 12\nin-pack: 9\npacks: 1\nsize-pack: 1011\nprune-packable: 0\n", 1023},
        {"size: 0\nsize-pack: 1536\n", 1536},
        {"size-pack: 7\n", 7},
        {"count: 3\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : sizes) EXPECT_EQ(count_objects_kibibytes(c.output), c.kibibytes) << c.output;
    EXPECT_EQ(format_mirror_size(1023), "1023 KiB");
    EXPECT_EQ(format_mirror_size(1536), "1.50 MiB");
    EXPECT_EQ(format_mirror_size(0), "0 KiB");
    EXPECT_EQ(format_mirror_size(1024), "1.00 MiB");

    Mirrors without_git{
        ToolRunner(std::make_shared<platform::SystemProcessRunner>(), root.path().string(), paths.data_dir / "mirrors"),
        paths};
    EXPECT_EQ(mirror_status(without_git), (Json{{"gitAvailable", false}, {"mirrors", Json::array()}}));
    EXPECT_FALSE(probe_git_version(without_git.tools()));
}

TEST(GitErrors, WordingByStandardError) {
    const std::pair<const char*, const char*> cases[] = {
        {"fatal: Authentication failed for 'https://github.com/a/b.git/'",
         "git could not access the repository. Check that your GitHub token has access to it."},
        {"remote: Repository not found.\nfatal: repository 'x' not found",
         "git could not access the repository. Check that your GitHub token has access to it."},
        {"fatal: could not read Username for 'https://github.com': terminal prompts disabled",
         "git could not access the repository. Check that your GitHub token has access to it."},
        {"fatal: unable to access 'https://github.com/': Could not resolve host: github.com",
         "git could not reach GitHub. Check your connection and try again."},
        {"git timed out.", "git could not reach GitHub. Check your connection and try again."},
        // git's own stall limit: slower than 1 KB/s for a minute.
        {"error: RPC failed; curl 28 Operation too slow. Less than 1000 bytes/sec transferred the last 60 seconds",
         "git could not reach GitHub. Check your connection and try again."},
        // The runner's limit, reported as what it is.
        {"git did not finish within 10 minutes.", "git did not finish within 10 minutes."},
        {"Could not start git: command not found.", "Install git to enable local repository mirrors."},
        {"spawn git ENOENT", "Install git to enable local repository mirrors."},
        {"  fatal: bad object deadbeef \n", "git failed: fatal: bad object deadbeef"},
        {" \n", "git failed without an error message."},
    };
    for (const auto& [standard_error, message] : cases) EXPECT_EQ(git_error_message(standard_error), message);
}

TEST(ToolRunner, RunsOnlyGitAndCodexAndRedactsSecrets) {
    ToolRunner tools(std::make_shared<platform::SystemProcessRunner>(), "/usr/bin:/bin", "/nonexistent/mirrors");
    EXPECT_THROW(tools.run_tool("sh", {"-c", "true"}), Error);
    EXPECT_EQ(tools.run_tool("git", {"--version"}).code, 0);
    EXPECT_EQ(to_json(ToolRunResult{3, "out", "err"}), (Json{{"code", 3}, {"stdout", "out"}, {"stderr", "err"}}));
    GitAuthorization authorization{"https://github.com/", authorization_header("tok"), "tok"};
    EXPECT_EQ(authorization.header, "Authorization: Basic eC1hY2Nlc3MtdG9rZW46dG9r");
    EXPECT_EQ(redact_secrets("sent Authorization: Basic eC1hY2Nlc3MtdG9rZW46dG9r and tok", &authorization),
              "sent [redacted] and [redacted]");

    const std::pair<std::chrono::milliseconds, const char*> limits[] = {
        {std::chrono::minutes(10), "10 minutes"},
        {std::chrono::minutes(1), "1 minute"},
        {std::chrono::seconds(90), "90 seconds"},
        {std::chrono::milliseconds(200), "1 second"},
    };
    for (const auto& [limit, text] : limits) EXPECT_EQ(time_limit_text(limit), text);
}

TEST(ToolSearch, TheInheritedPathThenLinuxUsersInstallersThenTheSystem) {
    struct Case {
        std::string inherited;
        std::vector<std::string> first;  // what comes before the user's own directories
    };
    const Case cases[] = {
        {"", {}},
        {"/opt/git/bin:/usr/bin", {"/opt/git/bin", "/usr/bin"}},
        // Relative and empty entries are never searched; repeats and
        // trailing slashes collapse.
        {"::bin:./tools:/opt/x/:/opt/x:/home/me/.cargo/bin", {"/opt/x", "/home/me/.cargo/bin"}},
    };
    const std::vector<std::string> user = {"/home/me/.local/bin",
                                           "/home/me/.npm-global/bin",
                                           "/home/me/.volta/bin",
                                           "/home/me/.local/share/pnpm",
                                           "/home/me/.bun/bin",
                                           "/home/me/.cargo/bin",
                                           "/home/linuxbrew/.linuxbrew/bin",
                                           "/usr/local/bin",
                                           "/usr/bin",
                                           "/bin"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inherited);
        std::vector<std::string> expected = c.first;
        for (const std::string& directory : user)
            if (std::find(expected.begin(), expected.end(), directory) == expected.end()) expected.push_back(directory);
        EXPECT_EQ(tool_search_directories("/home/me", c.inherited), expected);
        EXPECT_EQ(search_path_directories(tool_search_path("/home/me", c.inherited)), expected);
    }
}

TEST(ToolSearch, NvmsDefaultNodeSitsBetweenTheUsersDirectoriesAndTheSystems) {
    quorvane::testing::TempDir home;
    const fs::path nvm = home.path() / ".nvm";
    for (const char* version : {"v20.1.0", "v22.3.0", "v22.11.0", "v9.0.0"})
        fs::create_directories(nvm / "versions/node" / version / "bin");
    fs::create_directories(nvm / "versions/node/v23.0.0");  // no bin: not a usable install
    fs::create_directories(nvm / "alias/lts");
    testing::write_text(nvm / "alias/lts/jod", "v22.3.0\n");
    testing::write_text(nvm / "alias/lts/*", "lts/jod\n");
    testing::write_text(nvm / "alias/loop", "loop\n");
    struct Case {
        std::string alias;
        std::optional<std::string> version;
    };
    const Case cases[] = {
        {"v20.1.0\n", "v20.1.0"},  {"20.1.0", "v20.1.0"},    {"22", "v22.11.0"},     {"22.3", "v22.3.0"},
        {"2", std::nullopt},       {"node", "v22.11.0"},     {"stable", "v22.11.0"}, {"lts/*", "v22.3.0"},
        {"v18.0.0", std::nullopt}, {"system", std::nullopt}, {"loop", std::nullopt}, {"../../etc", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alias);
        testing::write_text(nvm / "alias/default", c.alias);
        std::optional<fs::path> expected;
        if (c.version) expected = nvm / "versions/node" / *c.version / "bin";
        EXPECT_EQ(nvm_default_node_bin(home.path()), expected);
    }
    testing::write_text(nvm / "alias/default", "22");
    std::vector<std::string> directories = tool_search_directories(home.path(), "/usr/bin");
    auto node_bin = std::find(directories.begin(), directories.end(), (nvm / "versions/node/v22.11.0/bin").string());
    ASSERT_NE(node_bin, directories.end());
    EXPECT_EQ(*(node_bin - 1), (home.path() / ".cargo/bin").string());
    EXPECT_EQ(*(node_bin + 1), "/home/linuxbrew/.linuxbrew/bin");
    fs::remove(nvm / "alias/default");
    EXPECT_FALSE(nvm_default_node_bin(home.path()).has_value());
}

}  // namespace
}  // namespace quorvane::review
