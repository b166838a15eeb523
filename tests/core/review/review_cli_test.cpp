#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include "core/platform/paths.hpp"
#include "core/store/database.hpp"
#include "core/store/store.hpp"
#include "core/util/json.hpp"
#include "tests/core/ai/fake_codex_install.hpp"
#include "tests/core/git/git_fixture.hpp"
#include "tests/core/readmodel/store_fixture.hpp"
#include "tests/fakes/fake_github.hpp"
#include "tests/support/cli_runner.hpp"
#include "tests/support/temp_dir.hpp"

// POSIX leaves it to the program to declare this variable; start_cli walks it to build the child's
// environment.
extern char** environ;

namespace quorvane::review {
namespace {
namespace fs = std::filesystem;
using readmodel::testing::FixtureWriter;
using readmodel::testing::PullRequestSeed;

// The mixed case and the dot are deliberate test data: the mirror status is later expected to
// report this repository as octo-org/hello.world.
const std::string kRepository = "Octo-Org/Hello.World";

// kRepository on the served root: main with app.txt, and pull request 7 that
// changes its second line. Returns the pull request's head commit.
std::string publish_one_change(testing::GitRemote& remote) {
    // The base commit has to be pushed as main before the feature branch changes the file, so that
    // the pull request differs from main by one line. The returned commit is what tests seed as
    // the head, and it must exist on the remote for a mirror to produce the diff.
    remote.create(kRepository);
    remote.write(kRepository, "app.txt", "one\ntwo\nthree\n");
    remote.commit(kRepository, "Base");
    remote.push_branch(kRepository, "main");
    remote.checkout(kRepository, "feature", true);
    remote.write(kRepository, "app.txt", "one\n2\nthree\n");
    std::string head = remote.commit(kRepository, "Change");
    remote.push_pull(kRepository, 7);
    return head;
}

// Opens the database file that the CLI uses for this home, so rows written here are seen by later
// runs. The CLI has already run once by then, and "insert or ignore" keeps any profile or board
// row that is already there. Callers reset the returned pointer before the next CLI run.
std::shared_ptr<store::Database> open_store(const quorvane::testing::TempDir& home) {
    platform::AppPaths paths;
    paths.config_dir = home.path() / ".config" / platform::kApplicationIdentifier;
    auto database = store::Database::open(store::database_path(paths));
    // The profile goes in first because the board row refers to it by id.
    database->execute("insert or ignore into local_profile (id) values ('local')");
    database->execute(
        "insert or ignore into boards (id, profile_id, name, is_default, sort_order) values "
        "('default-board', 'local', 'Default', 1, 0)");
    return database;
}

// Stores a pull request as if it had been synced and puts it on the board, returning the id that
// CLI calls take. Nothing here checks that the head exists in a repository, so tests may pass a
// made-up 40-character value when no mirror is meant to serve it.
std::string seed_pull_request(store::Database& database, const std::string& repository, long long number,
                              const std::string& head) {
    FixtureWriter writer(database);
    PullRequestSeed seed;
    seed.repository = repository;
    seed.number = number;
    seed.head_sha = head;
    std::string id = writer.pull_request(seed);
    // The seed above sets no base branch, so it is written afterwards; main matches the branch
    // that publish_one_change pushes.
    database.execute("update pull_requests set base_ref = 'main' where id = $1", Json::array({id}));
    writer.board_item(id);
    return id;
}

// Both checks are non-fatal, so a failed command is reported together with its output and the test
// carries on with a null value. Parsing is strict, so stray text around the JSON also counts as a
// failure.
Json parse_output(const quorvane::testing::CliResult& result) {
    EXPECT_EQ(result.exit_code, 0) << result.output;
    try {
        return parse_json_strict(result.output);
    } catch (const std::exception&) {
        ADD_FAILURE() << "not JSON: " << result.output;
        return Json();
    }
}

// Follows one home through the life of a mirror: a diff creates it, the status lists it, and a
// delete removes it. Two more pull requests cover the fallback to GitHub's file list and reading a
// large diff in parts.
TEST(ReviewCli, DiffMirrorStatusAndDeleteThroughTheOperations) {
    quorvane::testing::TempDir home;
    quorvane::testing::TempDir github_root;
    fs::path git_log = home.path() / "git.log";
    // The CLI looks programs up in HOME/.local/bin first.
    testing::write_git_wrapper(home.path() / ".local" / "bin", git_log);
    testing::GitRemote remote(github_root.path());
    std::string head = publish_one_change(remote);

    auto fixtures = quorvane::testing::GithubFixtures::load(QUORVANE_FIXTURES_DIR "/github");
    quorvane::testing::FakeGithub fake;
    fake.set_user(fixtures.user);
    auto refused = quorvane::testing::make_fake_pull_request(fixtures, "bad..owner/widgets", 3, "open",
                                                             "2026-12-01T00:00:00Z", "2026-12-10T00:00:00Z");
    // The patch adds two lines to a new file, which agrees with the counts of 2 additions and 0
    // deletions that the diff must repeat.
    refused.files = Json::parse(R"([{"filename":"w.txt","status":"added","additions":2,"deletions":0,
                                     "patch":"@@ -0,0 +1,2 @@\n+a\n+b"}])");
    fake.put_pull_request("bad..owner/widgets", refused);
    // Two patches of 700 KiB: more than one part of a diff read in parts.
    auto large = quorvane::testing::make_fake_pull_request(fixtures, "bad..owner/widgets", 4, "open",
                                                           "2026-12-01T00:00:00Z", "2026-12-10T00:00:00Z");
    // Each patch is 15 bytes of header and marker plus 716,800 bytes of text. One fits in a part,
    // but the two together, about 1.4 million bytes, do not, which is what forces the split
    // checked below.
    const std::string large_patch = "@@ -0,0 +1 @@\n+" + std::string(700 * 1024, 'x');
    large.files = Json::array();
    for (const char* name : {"one.txt", "two.txt"})
        large.files.push_back(
            {{"filename", name}, {"status", "added"}, {"additions", 1}, {"deletions", 0}, {"patch", large_patch}});
    fake.put_pull_request("bad..owner/widgets", large);
    const std::string token = "ghp_cliMirrorSecret42";
    // The trailing space lets a command be appended directly. Both servers are replaced here, so
    // commands given these options reach neither the real API nor the real web host.
    const std::string options =
        "--github-api-base " + fake.base_url() + " --github-web-base file://" + github_root.path().string() + " ";
    // Fatal on failure, because the diff calls below are refused when no GitHub access is
    // configured.
    ASSERT_EQ(quorvane::testing::run_cli(home, options + "call saveDesktopGithubSettings '{\"repositories\":\"" +
                                                   kRepository + "\",\"token\":\"" + token + "\"}'")
                  .exit_code,
              0);

    auto database = open_store(home);
    std::string id = seed_pull_request(*database, kRepository, 7, head);
    // These heads belong to no commit in the git remote; both pull requests are answered from the
    // fake's file list instead.
    std::string refused_id = seed_pull_request(*database, "bad..owner/widgets", 3, std::string(40, 'a'));
    std::string large_id = seed_pull_request(*database, "bad..owner/widgets", 4, std::string(40, 'c'));
    FixtureWriter writer(*database);
    readmodel::testing::ThreadSeed thread;
    thread.id = "thread-1";
    thread.last_activity_at = "2026-03-02T00:00:00Z";
    thread.file_path = "app.txt";
    thread.line = 2;
    writer.thread(id, thread);
    database->execute("update review_threads set diff_side = 'old', start_line = 1 where id = 'thread-1'");
    writer.review_comment(id, "thread-1", "comment-1", "bob", "2026-03-02T00:00:00Z");
    database->execute(
        "insert into review_comments (id, review_thread_id, pull_request_id, github_node_id, body, file_path, line, "
        "created_at_github) values ('comment-9', null, $1, 'comment-9', 'Stray note', 'app.txt', 3, "
        "'2026-03-03T00:00:00Z')",
        Json::array({id}));
    // Drops the test's handle before other processes work on the file. The writer was built on
    // this database, so it must not be used from here on.
    database.reset();

    Json diff = parse_output(quorvane::testing::run_cli(
        home, options + "call getDesktopPullRequestDiff '{\"pullRequestId\":\"" + id + "\"}'"));
    EXPECT_EQ(diff["headSha"], head);
    // Replacing "two" with "2" in a three-line file counts as one deletion and one addition, and
    // the hunk spans all three lines on both sides.
    EXPECT_EQ(diff["files"], Json::parse(R"([{"path":"app.txt","status":"modified","additions":1,"deletions":1,
                                             "patch":"@@ -1,3 +1,3 @@\n one\n-two\n+2\n three"}])"));
    // The stored thread is expected first and the wrapped stray comment after it. The size check
    // is fatal so that the indexing below stays within the array.
    ASSERT_EQ(diff["reviewThreads"].size(), 2u);
    const Json& stored = diff["reviewThreads"][0];
    EXPECT_EQ(stored["id"], "thread-1");
    EXPECT_EQ(stored["side"], "old");
    EXPECT_EQ(stored["startLine"], 1);
    EXPECT_EQ(stored["isResolved"], false);
    ASSERT_EQ(stored["comments"].size(), 1u);
    EXPECT_EQ(stored["comments"][0]["authorLogin"], "bob");
    EXPECT_EQ(stored["comments"][0]["body"], "Looks odd here.");
    const Json& orphan = diff["reviewThreads"][1];
    EXPECT_EQ(orphan["id"], "orphan:comment-9");
    EXPECT_EQ(orphan["side"], "new");
    EXPECT_EQ(orphan["line"], 3);
    EXPECT_EQ(orphan["comments"][0]["body"], "Stray note");

    // A name the mirrors refuse falls back to GitHub's file list.
    Json fallback = parse_output(quorvane::testing::run_cli(
        home, options + "call getDesktopPullRequestDiff '{\"pullRequestId\":\"" + refused_id + "\"}'",
        quorvane::testing::Streams::StdoutOnly));
    EXPECT_EQ(fallback["headSha"], std::string(40, 'a'));
    EXPECT_EQ(fallback["files"], Json::parse(R"([{"path":"w.txt","status":"added","additions":2,"deletions":0,
                                                 "patch":"@@ -0,0 +1,2 @@\n+a\n+b"}])"));
    // A pull request with no comments gives an empty array, not null or a missing key.
    EXPECT_EQ(fallback["reviewThreads"], Json::array());

    // Read in parts, the same diff comes one file at a time here, each part
    // naming where the next starts; the threads come with the first.
    auto part = [&](const std::string& pull_request, int from) {
        return parse_output(
            quorvane::testing::run_cli(home,
                                       options + "call getDesktopPullRequestDiff '{\"pullRequestId\":\"" +
                                           pull_request + "\",\"fromFile\":" + std::to_string(from) + "}'",
                                       quorvane::testing::Streams::StdoutOnly));
    };
    // The small diff fits in a single part, so asking from file 0 gives exactly the same answer as
    // the call without fromFile.
    Json whole_part = part(id, 0);
    EXPECT_EQ(whole_part, diff);
    // Starting at 0 returns one.txt and nextFile 1; passing that 1 back returns two.txt without
    // nextFile, which marks the end. The equal headSha shows that both parts describe the same
    // commit.
    Json first = part(large_id, 0);
    Json second = part(large_id, 1);
    ASSERT_EQ(first["files"].size(), 1u);
    EXPECT_EQ(first["files"][0]["path"], "one.txt");
    EXPECT_EQ(first["nextFile"], 1);
    ASSERT_EQ(second["files"].size(), 1u);
    EXPECT_EQ(second["files"][0]["path"], "two.txt");
    EXPECT_EQ(second["files"][0]["patch"], large_patch);
    EXPECT_FALSE(second.contains("nextFile"));
    EXPECT_EQ(second["headSha"], first["headSha"]);

    // The id was never seeded, so this is a failure at run time with exit code 1, unlike a badly
    // formed command line, which gives 2.
    auto unknown = quorvane::testing::run_cli(
        home, options + "call getDesktopPullRequestDiff '{\"pullRequestId\":\"github:x~y:1\"}'");
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.output, "Pull request not found.\n");

    // Status and delete run without the server options. One mirror is expected although three pull
    // requests were read, since the other two share a repository name that cannot be mirrored.
    Json status = parse_output(quorvane::testing::run_cli(home, "call getDesktopMirrorStatus"));
    EXPECT_EQ(status["gitAvailable"], true);
    EXPECT_EQ(status["mirrors"].size(), 1u);
    EXPECT_EQ(status["mirrors"][0]["repository"], "octo-org/hello.world");

    // An operation without a result still prints valid JSON, here null and a newline.
    auto deleted = quorvane::testing::run_cli(home, "call deleteDesktopMirrors");
    EXPECT_EQ(deleted.exit_code, 0) << deleted.output;
    EXPECT_EQ(deleted.output, "null\n");
    EXPECT_EQ(parse_output(quorvane::testing::run_cli(home, "call getDesktopMirrorStatus"))["mirrors"], Json::array());

    // Finding a clone first proves that the wrapper recorded git calls, so the token check below
    // has lines to look at.
    std::string log = testing::read_text(git_log);
    EXPECT_NE(log.find("ARGV [clone]"), std::string::npos);
    std::istringstream lines(log);
    // Just the ARGV lines are checked: command-line arguments can be seen by other processes on
    // the machine, so the token must not be among them.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("ARGV", 0) == 0) {
            EXPECT_EQ(line.find(token), std::string::npos) << line;
        }
}

// No settings are saved here, so a known pull request still yields an explanation instead of a
// diff.
TEST(ReviewCli, DiffWithoutGithubAccessSaysSo) {
    quorvane::testing::TempDir home;
    // Stands in for the settings call with which the other tests begin: one CLI run in the fresh
    // home before the database is opened directly.
    ASSERT_EQ(quorvane::testing::run_cli(home, "call getDesktopBoardState").exit_code, 0);
    auto database = open_store(home);
    std::string id = seed_pull_request(*database, kRepository, 7, std::string(40, 'b'));
    database.reset();
    auto result =
        quorvane::testing::run_cli(home, "call getDesktopPullRequestDiff '{\"pullRequestId\":\"" + id + "\"}'");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, "Viewing the diff needs GitHub access. Configure GitHub in Settings first.\n");
    // The address is rejected while options are parsed, before the otherwise valid status call,
    // hence exit code 2 where the refused diff above gave 1.
    auto web_base = quorvane::testing::run_cli(home, "--github-web-base ftp://x call getDesktopMirrorStatus");
    EXPECT_EQ(web_base.exit_code, 2);  // a command-line mistake
    EXPECT_EQ(web_base.output,
              "The option --github-web-base accepts only http://127.0.0.1:PORT or an https address (or a file:// "
              "root).\n");
}

// Covers saving review settings, then two successful reviews, a failing agent and a missing
// argument. The model and effort saved early on must reappear in the later run's record.
TEST(ReviewCli, ReviewSettingsAndARunThroughTheOperations) {
    quorvane::testing::TempDir home;
    quorvane::testing::TempDir github_root;
    // Installed in the directory that the CLI searches first, so the fake is found ahead of a real
    // installation on the machine.
    ai::testing::FakeCodexInstall codex(home.path() / ".local" / "bin");
    testing::GitRemote remote(github_root.path());
    std::string head = publish_one_change(remote);

    quorvane::testing::FakeGithub fake;
    const std::string options =
        "--github-api-base " + fake.base_url() + " --github-web-base file://" + github_root.path().string() + " ";
    ASSERT_EQ(quorvane::testing::run_cli(home, options + "call saveDesktopGithubSettings '{\"repositories\":\"" +
                                                   kRepository + "\",\"token\":\"ghp_cliReview1\"}'")
                  .exit_code,
              0);
    auto database = open_store(home);
    std::string id = seed_pull_request(*database, kRepository, 7, head);
    database.reset();

    // Nothing has been saved yet, so these are the defaults.
    EXPECT_EQ(parse_output(quorvane::testing::run_cli(home, "call getDesktopReviewSettings")),
              Json::parse(R"({"model":"gpt-5.5","effort":"high"})"));
    // The dash is on the list of permitted characters, yet a name that starts with one is refused;
    // on a command line it would read as an option.
    auto refused = quorvane::testing::run_cli(home, "call saveDesktopReviewSettings '{\"model\":\"-c\"}'");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.output, "The review model may only contain letters, digits and . _ - : /.\n");
    // The spaces around the model name are trimmed before it is stored, so " o3 " comes back as
    // "o3".
    EXPECT_EQ(parse_output(quorvane::testing::run_cli(
                  home, "call saveDesktopReviewSettings '{\"model\":\" o3 \",\"effort\":\"low\"}'")),
              Json::parse(R"({"model":"o3","effort":"low"})"));

    // The first title carries an escape sequence that would clear a terminal. The second finding
    // leaves out priority, category and confidence and has a null location, to exercise the
    // defaults.
    Json answer = {{"overallCorrectness", "incorrect"},
                   {"overallExplanation", "Two became a digit."},
                   {"overallConfidence", 0.8},
                   {"findings", Json::array({{{"title", "Digit\u001b[2J"},
                                              {"body", "b"},
                                              {"priority", "high"},
                                              {"confidence", 0.9},
                                              {"category", "bug"},
                                              {"location", {{"filePath", "app.txt"}, {"lineStart", 2}}}},
                                             {{"title", "Overall"}, {"body", "b"}, {"location", nullptr}}})}};
    // The answer is serialized to a string inside the event, and the event is serialized again as
    // one line of output, so the reader has to decode JSON twice.
    Json event = {{"type", "item.completed"}, {"item", {{"type", "agent_message"}, {"text", answer.dump()}}}};
    codex.set_scenario({{"stdoutLines", Json::array({event.dump()})}});

    auto rendered = quorvane::testing::run_cli(home, options + "review " + id, quorvane::testing::Streams::StdoutOnly);
    EXPECT_EQ(rendered.exit_code, 0) << rendered.output;
    // 0.8 is shown as 80%. The escape byte is gone from the title, leaving "[2J" as harmless text,
    // and the incomplete finding is shown as medium, other and "(no location)".
    EXPECT_EQ(rendered.output,
              "Verdict: incorrect (80% confidence)\napp.txt:2  high  bug  Digit[2J\n(no location)  medium  other  "
              "Overall\n");
    Json run = parse_output(
        quorvane::testing::run_cli(home, options + "review " + id + " --json", quorvane::testing::Streams::StdoutOnly));
    EXPECT_EQ(run["model"], "o3");
    EXPECT_EQ(run["effort"], "low");
    EXPECT_EQ(run["headSha"], head);
    // One agent call for the text run and one for the --json run: the second review of the same
    // commit starts the agent again.
    EXPECT_EQ(codex.calls().size(), 2u);
    Json listed = parse_output(
        quorvane::testing::run_cli(home, options + "call listDesktopAiReviews '{\"pullRequestId\":\"" + id + "\"}'"));
    // Two reviews of the same head leave one entry in the list, and it equals the later run.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], run);

    // An agent that exits with an error makes the command fail with 1, and something must be
    // printed to explain it. Leaving out the pull request id is a usage error and gives 2.
    codex.set_scenario({{"exitCode", 1}, {"stderr", "boom\n"}});
    auto failed = quorvane::testing::run_cli(home, options + "review " + id);
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_FALSE(failed.output.empty());
    auto missing = quorvane::testing::run_cli(home, options + "review");
    EXPECT_EQ(missing.exit_code, 2);
}

// quorvane-cli started as run_cli starts it, without waiting for it; its
// output goes to `output`.
pid_t start_cli(const quorvane::testing::TempDir& home, const std::vector<std::string>& arguments,
                const fs::path& output) {
    // The child inherits the test's environment except for four names. HOME and PATH are added
    // back below with the test's values, while the XDG variables stay out so that they cannot
    // point the CLI at directories outside this home.
    std::vector<std::string> environment;
    const char* inherited_path = std::getenv("PATH");
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        if (name != "XDG_DATA_HOME" && name != "XDG_CONFIG_HOME" && name != "HOME" && name != "PATH")
            environment.push_back(text);
    }
    environment.push_back("HOME=" + home.path().string());
    // The home's own programs come first, so the git wrapper and the fake agent win over installed
    // ones. The fallback covers a test started without PATH.
    environment.push_back("PATH=" + (home.path() / ".local" / "bin").string() + ":" +
                          (inherited_path ? inherited_path : "/usr/bin:/bin"));
    std::vector<std::string> argv_texts = {QUORVANE_CLI_PATH};
    argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
    // Builds the null-terminated array that posix_spawn expects. The pointers refer to the
    // strings' own buffers, so the two vectors must stay alive and unchanged until the spawn call
    // returns.
    auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> result;
        for (auto& text : texts) result.push_back(text.data());
        result.push_back(nullptr);
        return result;
    };
    std::vector<char*> argv = pointers(argv_texts);
    std::vector<char*> envp = pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order they were added, so descriptor 1 is already the output file
    // when 2 is made a copy of it; errors then land in the same file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // posix_spawn returns an error number directly instead of setting errno. On success the caller
    // owns the process and has to wait for it.
    int failure = ::posix_spawn(&pid, QUORVANE_CLI_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failure == 0 ? pid : -1;
}

// Interrupts a hanging review in four ways and checks after each which processes are gone. A
// fifth, normal review then shows that the interrupted ones left a mirror that can be reused and
// no leftover worktrees.
TEST(ReviewCli, AnInterruptedReviewLeavesNoProcessAndTheNextRunUsesTheMirror) {
    quorvane::testing::TempDir home;
    quorvane::testing::TempDir github_root;
    const fs::path bin = home.path() / ".local" / "bin";
    const fs::path git_log = home.path() / "git.log";
    testing::write_git_wrapper(bin, git_log);
    ai::testing::FakeCodexInstall codex(bin);
    testing::GitRemote remote(github_root.path());
    std::string head = publish_one_change(remote);
    quorvane::testing::FakeGithub fake;
    const std::vector<std::string> options = {"--github-api-base", fake.base_url(), "--github-web-base",
                                              "file://" + github_root.path().string()};
    ASSERT_EQ(quorvane::testing::run_cli(home, "call saveDesktopGithubSettings '{\"repositories\":\"" + kRepository +
                                                   "\",\"token\":\"ghp_cliInterrupted1\"}'")
                  .exit_code,
              0);
    auto database = open_store(home);
    std::string id = seed_pull_request(*database, kRepository, 7, head);
    database.reset();
    std::vector<std::string> review = options;
    review.insert(review.end(), {"review", id});

    struct Case {
        const char* name;
        int signal_number;
        // A killed CLI cannot end the agent's group; the agent itself still
        // dies with it.
        bool whole_group;
    };
    const Case cases[] = {
        {"Ctrl-C", SIGINT, true},
        {"SIGTERM", SIGTERM, true},
        {"SIGHUP", SIGHUP, true},
        {"SIGKILL", SIGKILL, false},
    };
    // The agent hangs and starts a child that hangs too.
    codex.set_scenario({{"hang", true}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorded child pids pile up across the cases, so a new run is recognized by the
        // count growing beyond this value.
        const size_t started = codex.child_pids().size();
        pid_t cli = start_cli(home, review, home.path() / "cli-output.txt");
        ASSERT_GT(cli, 0);
        int status = 0;
        bool ended_early = false;
        // A new child pid means that the agent and its child are both running, so the signal
        // arrives in the middle of the review. The non-blocking wait ends the loop if the CLI
        // exits first, since no pid would then ever appear.
        while (codex.child_pids().size() == started)
            if (::waitpid(cli, &status, WNOHANG) == cli) {
                ended_early = true;
                break;
            }
        ASSERT_FALSE(ended_early) << testing::read_text(home.path() / "cli-output.txt");
        const std::string agent = std::to_string(codex.calls().back()["pid"].get<long>());
        const std::string agent_child = codex.child_pids().back();

        ASSERT_EQ(::kill(cli, c.signal_number), 0);
        ASSERT_EQ(::waitpid(cli, &status, 0), cli);
        // SIGKILL cannot be caught, so the process is reported as killed by a signal. For the
        // others the CLI must end by itself with 128 plus the signal number: 130 for SIGINT, 143
        // for SIGTERM and 129 for SIGHUP.
        if (c.signal_number == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(status));
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.signal_number) << status;
        }
        EXPECT_TRUE(ai::testing::process_gone(agent)) << "the agent outlived the CLI";
        if (c.whole_group) {
            EXPECT_TRUE(ai::testing::process_gone(agent_child)) << "the agent's child outlived the CLI";
        }
        // Cleans up what may still be running, above all the agent's child after SIGKILL. The
        // result is ignored because the call simply fails for a process that is already gone.
        for (const std::string& pid : {agent, agent_child}) ::kill(std::stoi(pid), SIGKILL);
    }

    // An answer without findings must still print a verdict, followed by a line saying that there
    // are none.
    Json answer = {{"overallCorrectness", "correct"},
                   {"overallExplanation", "Fine."},
                   {"overallConfidence", 0.8},
                   {"findings", Json::array()}};
    Json event = {{"type", "item.completed"}, {"item", {{"type", "agent_message"}, {"text", answer.dump()}}}};
    codex.set_scenario({{"stdoutLines", Json::array({event.dump()})}});
    auto rendered = quorvane::testing::run_cli(home,
                                               "--github-api-base " + fake.base_url() + " --github-web-base file://" +
                                                   github_root.path().string() + " review " + id,
                                               quorvane::testing::Streams::StdoutOnly);
    EXPECT_EQ(rendered.exit_code, 0) << rendered.output;
    EXPECT_EQ(rendered.output, "Verdict: correct (80% confidence)\nNo grounded issues found.\n");
    // One clone for all five runs: the interrupted ones left a whole mirror.
    std::string log = testing::read_text(git_log);
    size_t clones = 0;
    // Each search starts one character past the last match, so every clone is counted once and the
    // loop ends when none is left.
    for (size_t at = log.find("ARGV [clone]"); at != std::string::npos; at = log.find("ARGV [clone]", at + 1)) ++clones;
    EXPECT_EQ(clones, 1u);
    // A killed CLI has no chance to tidy up, so this also checks that its worktree is gone once a
    // later review has finished. A directory that was never created counts as empty.
    const fs::path worktrees = home.path() / ".local" / "share" / platform::kApplicationIdentifier / "review-worktrees";
    EXPECT_TRUE(!fs::exists(worktrees) || fs::is_empty(worktrees));
}

}  // namespace
}  // namespace quorvane::review
