// Writes the JSON result of each operation the front end reads, exactly as the
// real quorvane-cli prints it, into OUT_DIR/<name>.json: the front end's result
// schemas are then checked against these files (src/bridge/contract.test.ts).
//
// The data comes from a sync against the fake GitHub (and the fake OpenRouter
// for the AI results, the fake codex for the Codex CLI looks), so the nested
// members of board items are present.
//
// usage: quorvane-bridge-results CLI FIXTURES_DIR OUT_DIR
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/util/json.hpp"
#include "core/util/time.hpp"
#include "tests/fakes/fake_github.hpp"
#include "tests/fakes/fake_openrouter.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using quorvane::Json;
using quorvane::testing::FakeGithub;
using quorvane::testing::FakeOpenRouter;
using quorvane::testing::FakeOpenRouterAnswer;
namespace fs = std::filesystem;

std::string ago(int hours) {
    return quorvane::format_iso_time(std::chrono::system_clock::now() - std::chrono::hours(hours));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Recorder {
public:
    Recorder(std::string cli, fs::path out, std::string options)
        : cli_(std::move(cli)), out_(std::move(out)), options_(std::move(options)) {
        // Where a backup goes; the CLI refuses to make it up.
        fs::create_directories(home_.path() / "Downloads");
    }

    // Runs `call OPERATION` with `arguments` (given on standard input, so no
    // text of them meets the shell) and returns the parsed result. `name`
    // names the file the result is written to; empty means not written.
    Json call(const std::string& operation, const Json& arguments, const std::string& name) {
        const fs::path input = home_.path() / "arguments.json";
        const fs::path errors = home_.path() / "stderr.txt";
        std::ofstream(input) << arguments.dump();
        const std::string path = search_path_.empty() ? "" : "PATH='" + search_path_ + "' ";
        const std::string command = "env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME='" + home_.path().string() + "' " +
                                    path + "'" + cli_ + "' " + options_ + " call " + operation + " - < '" +
                                    input.string() + "' 2>'" + errors.string() + "'";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) throw std::runtime_error("could not start " + cli_);
        std::string output;
        std::array<char, 4096> buffer;
        while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
        const int status = pclose(pipe);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error(operation + " failed: " + read_file(errors) + output);
        Json result = Json::parse(output);
        if (!name.empty()) std::ofstream(out_ / (name + ".json")) << result.dump(2) << '\n';
        return result;
    }

    Json call(const std::string& operation, const Json& arguments = Json::object()) {
        return call(operation, arguments, operation);
    }

    // The HOME every call runs with.
    const fs::path& home() const { return home_.path(); }

    // The PATH of the calls that follow; empty: the one this program inherited.
    void set_search_path(std::string path) { search_path_ = std::move(path); }

private:
    std::string cli_;
    fs::path out_;
    std::string options_;
    std::string search_path_;
    quorvane::testing::TempDir home_;
};

Json user(const std::string& login, const std::string& name) {
    return Json{{"login", login}, {"name", name}, {"avatarUrl", "https://avatars.example/" + login}};
}

// #1: the viewer's review is requested; the template's labels, checks,
// comment and review thread stay as recorded.
// #2: the viewer asked for changes on an older commit, the author pushed
// again and replied in the thread the viewer started.
// #3: merged, so it lies among the inactive items.
void seed(FakeGithub& github, const quorvane::testing::GithubFixtures& fixtures) {
    const std::string repository = "octo/widgets";
    github.set_user(fixtures.user);

    auto first = quorvane::testing::make_fake_pull_request(fixtures, repository, 1, "open", ago(50), ago(3));
    first.node["reviewRequests"]["nodes"].push_back(Json{{"requestedReviewer", user("octocat", "The Octocat")}});
    first.node["timelineItems"]["nodes"].push_back(
        Json{{"createdAt", ago(49)}, {"requestedReviewer", Json{{"login", "octocat"}}}});
    first.item["requested_reviewers"] = Json::array({Json{{"login", "octocat"}, {"id", 1}, {"type", "User"}}});
    first.files =
        Json::array({Json{{"filename", "src/app.cpp"},
                          {"status", "modified"},
                          {"additions", 2},
                          {"deletions", 1},
                          {"patch", "@@ -10,3 +10,4 @@\n a\n-b\n+c\n+d\n e"}},
                     Json{{"filename", "docs/new.md"}, {"status", "added"}, {"additions", 1}, {"deletions", 0}}});
    github.put_pull_request(repository, first);

    auto second = quorvane::testing::make_fake_pull_request(fixtures, repository, 2, "open", ago(120), ago(2));
    const std::string old_head = std::string(40, 'a');
    const std::string new_head = second.node["headRefOid"].get<std::string>();
    second.node["reviews"]["nodes"] = Json::array({Json{{"databaseId", 201},
                                                        {"id", "PRR_201"},
                                                        {"state", "CHANGES_REQUESTED"},
                                                        {"submittedAt", ago(30)},
                                                        {"author", user("octocat", "The Octocat")},
                                                        {"commit", Json{{"oid", old_head}}}}});
    second.node["reviews"]["totalCount"] = 1;
    second.node["recentCommits"]["nodes"] =
        Json::array({Json{{"commit", Json{{"oid", old_head},
                                          {"committedDate", ago(40)},
                                          {"messageHeadline", "First try"},
                                          {"author", Json{{"user", Json{{"login", "mona"}}}}}}}},
                     Json{{"commit", Json{{"oid", new_head},
                                          {"committedDate", ago(4)},
                                          {"messageHeadline", "Address the review"},
                                          {"author", Json{{"user", Json{{"login", "mona"}}}}}}}}});
    Json& thread = second.node["reviewThreads"]["nodes"][0];
    thread["comments"]["nodes"] =
        Json::array({Json{{"id", "PRRC_201"},
                          {"author", user("octocat", "The Octocat")},
                          {"body", "Please add a test."},
                          {"path", "src/app.cpp"},
                          {"line", 12},
                          {"createdAt", ago(30)},
                          {"updatedAt", ago(30)},
                          {"url", "https://github.com/octo/widgets/pull/2#discussion_r201"}},
                     Json{{"id", "PRRC_202"},
                          {"author", user("mona", "Mona Lisa")},
                          {"body", "Added one."},
                          {"path", "src/app.cpp"},
                          {"line", 12},
                          {"createdAt", ago(4)},
                          {"updatedAt", ago(4)},
                          {"url", "https://github.com/octo/widgets/pull/2#discussion_r202"}}});
    github.put_pull_request(repository, second);

    github.put_pull_request(
        repository, quorvane::testing::make_fake_pull_request(fixtures, repository, 3, "merged", ago(200), ago(20)));
}

// The fake codex installed as npm installs it under the user's prefix, answering
// the version and help probes with what a real CLI of `version` printed.
void install_fake_codex(const fs::path& home, const fs::path& fixtures_dir, const std::string& version) {
    const fs::path bin = home / ".npm-global/bin";
    fs::create_directories(bin);
    fs::copy_file(QUORVANE_FAKE_CODEX_PATH, bin / "codex", fs::copy_options::overwrite_existing);
    Json help = Json::array();
    std::ifstream printed(fixtures_dir / "codex" / ("exec-help-" + version + ".stdout"));
    for (std::string line; std::getline(printed, line);) help.push_back(line);
    if (help.empty()) throw std::runtime_error("no recorded `codex exec --help` of " + version);
    const Json answers{{"--version", {{"stdoutLines", Json::array({"codex-cli " + version})}}},
                       {"exec --help", {{"stdoutLines", help}}}};
    std::ofstream(bin / "codex-scenario.json") << Json{{"answers", answers}}.dump();
}

void record(const std::string& cli, const fs::path& fixtures_dir, const fs::path& out) {
    auto fixtures = quorvane::testing::GithubFixtures::load(fixtures_dir / "github");
    FakeGithub github;
    FakeOpenRouter openrouter;
    seed(github, fixtures);
    // A git web base on the fake: no mirror can be made there, so the diff
    // comes from GitHub's file list, as it does when git cannot fetch.
    const std::string options = "--github-api-base " + github.base_url() + " --github-web-base " + github.base_url() +
                                "/ --openrouter-base " + openrouter.base_url();
    Recorder cli_calls(cli, out, options);

    cli_calls.call("getDesktopSyncStatus", Json::object(), "getDesktopSyncStatus-never");
    cli_calls.call("saveDesktopGithubSettings", Json{{"repositories", "octo/widgets"}, {"token", "ghp_contract"}});
    cli_calls.call("getDesktopGithubSettingsStatus");
    cli_calls.call("syncDesktopGithubData");
    cli_calls.call("getDesktopSyncStatus");
    cli_calls.call("syncDesktopNow");

    cli_calls.call("getDesktopPreferences");
    cli_calls.call("handOverDesktopPreferences",
                   Json{{"runInBackground", false}, {"previews", {{"pullRequestDetail", true}, {"boardChat", true}}}});
    cli_calls.call("saveDesktopPreferences", Json{{"runInBackground", true}});

    Json board = cli_calls.call("getDesktopBoard");
    cli_calls.call("getDesktopBoard", Json{{"sinceVisitLabel", "2 days ago"}}, "getDesktopBoard-since-visit");
    if (board["items"].empty()) throw std::runtime_error("the sync left the board empty");
    const Json digest = board["digest"];
    const std::string id = board["items"][0]["id"].get<std::string>();
    const Json scoped{{"pullRequestId", id}};

    cli_calls.call("getDesktopPullRequest", scoped);
    cli_calls.call("getDesktopPullRequestNotes", scoped);
    cli_calls.call("saveDesktopPullRequestNotes", Json{{"pullRequestId", id}, {"notes", "Ask about the test."}});
    // Snoozed and woken again at once, so the calls below see the board as synced.
    cli_calls.call(
        "snoozeDesktopPullRequest",
        Json{{"pullRequestId", id},
             {"wakesAt", quorvane::format_iso_time(std::chrono::system_clock::now() + std::chrono::hours(48))}});
    cli_calls.call("getDesktopBoard", Json::object(), "getDesktopBoard-snoozed");
    cli_calls.call("getDesktopPullRequest", scoped, "getDesktopPullRequest-snoozed");
    cli_calls.call("getDesktopSnoozedPullRequests");
    cli_calls.call("wakeDesktopPullRequest", scoped, "");
    cli_calls.call("getDesktopStatusReport");
    cli_calls.call("getDesktopPullRequestDiff", scoped);
    Json first_part = scoped;
    first_part["fromFile"] = 0;
    cli_calls.call("getDesktopPullRequestDiff", first_part, "getDesktopPullRequestDiff-part");
    cli_calls.call("listDesktopAiReviews", scoped);
    // Idle in a process of its own: the shape is what is checked.
    cli_calls.call("getDesktopAiReviewStatus", scoped);
    cli_calls.call("getDesktopAiCallStatus");
    cli_calls.call("getDesktopMirrorStatus");

    cli_calls.call("getDesktopAttentionSettings");
    cli_calls.call("saveDesktopAttentionSettings", Json{{"elevatedAfterHours", 12}, {"overdueAfterHours", 48}});
    cli_calls.call("getDesktopOnboardingState");
    cli_calls.call("saveDesktopOnboardingState", Json{{"version", 1}, {"completedAt", ago(1)}});
    cli_calls.call("getDesktopReviewSettings");
    cli_calls.call("saveDesktopReviewSettings", Json{{"model", "gpt-5-codex"}, {"effort", "high"}});
    cli_calls.call("createDesktopSqliteBackup");

    // AI off: nothing stored, nothing asked of a model.
    cli_calls.call("getDesktopAiSettings");
    cli_calls.call("getDesktopAiDashboard", Json{{"digest", digest}});
    cli_calls.call("getDesktopAiFreshness", Json{{"digest", digest}});
    cli_calls.call("getDesktopAiPrBrief", scoped);
    cli_calls.call("getDesktopChatThread", Json{{"boardFingerprint", "contract"}}, "getDesktopChatThread-empty");

    // AI on, answered by the fake OpenRouter.
    cli_calls.call("saveDesktopAiSettings",
                   Json{{"apiKey", "sk-or-contract"}, {"provider", "openrouter"}, {"enabled", true}});
    // A verdict for every open item, so the dashboard asks the model once.
    Json turns = Json::array();
    for (const Json& item : digest["items"])
        turns.push_back(Json{{"pullRequestId", item["id"]},
                             {"owner", "author"},
                             {"rationale", "Mona still owes the test."},
                             {"evidence", Json::array({item["id"]})},
                             {"confidence", "high"}});
    openrouter.push_answer(FakeOpenRouterAnswer::completion(Json{{"turns", turns}}.dump()));
    cli_calls.call("inferTurnVerdicts", Json{{"digest", digest}}, "");
    const Json inferred = cli_calls.call("getDesktopBoard", Json::object(), "getDesktopBoard-turn-inferred");
    const Json inferred_digest = inferred["digest"];

    Json cards = Json::array();
    for (const Json& item : inferred_digest["items"])
        cards.push_back(Json{{"pullRequestId", item["id"]},
                             {"summary", "Adds retries."},
                             {"sinceYouLooked", "Mona pushed."},
                             {"nextAction", "Check the test."},
                             {"machineSummary", "Retries for the fetcher."}});
    const Json dashboard{
        {"startHere",
         {{"headline", "Start with the retries."},
          {"entries", Json::array({Json{{"pullRequestId", id}, {"kind", "first_pass"}, {"why", "New to you."}}})}}},
        {"whatMoved",
         {{"entries", Json::array({Json{{"pullRequestId", id},
                                        {"actor", "mona"},
                                        {"headline", "Pushed a fix."},
                                        {"consequence", "Ready again."}}})}}},
        {"cards", cards}};
    openrouter.push_answer(FakeOpenRouterAnswer::completion(dashboard.dump()));
    cli_calls.call("generateDesktopAiDashboard", Json{{"digest", inferred_digest}});
    cli_calls.call("getDesktopAiDashboard", Json{{"digest", inferred_digest}}, "getDesktopAiDashboard-stored");
    cli_calls.call("getDesktopAiFreshness", Json{{"digest", inferred_digest}}, "getDesktopAiFreshness-stored");

    const Json brief{{"yourMove", "Look at the retry loop first."},
                     {"whatThisDoes", {{"overview", "Adds retries to the widget fetcher."}}},
                     {"conversation", {{"overview", "One open question."}, {"threads", Json::array()}}},
                     {"sinceYouLooked", Json::array({Json{{"kind", "commit"}, {"text", "Mona pushed a fix."}}})}};
    openrouter.push_answer(FakeOpenRouterAnswer::completion(brief.dump()));
    cli_calls.call("generateDesktopAiPrBrief", scoped);
    cli_calls.call("getDesktopAiPrBrief", scoped, "getDesktopAiPrBrief-stored");

    openrouter.push_answer(FakeOpenRouterAnswer::completion("Start with octo/widgets#1."));
    cli_calls.call("sendDesktopChatMessage",
                   Json{{"boardFingerprint", "contract"}, {"message", "What first?"}, {"dashboardInput", digest}});
    cli_calls.call("getDesktopChatThread", Json{{"boardFingerprint", "contract"}});
    cli_calls.call("clearDesktopChatThread", Json{{"boardFingerprint", "contract"}});
    cli_calls.call("clearDesktopOpenRouterKey");

    // PATH names a folder without programs, so the Codex found is the one
    // installed here, never this machine's own.
    cli_calls.set_search_path((cli_calls.home() / "no-programs").string());
    install_fake_codex(cli_calls.home(), fixtures_dir, "0.177.4");
    cli_calls.call("getDesktopCodexInstallation", Json{{"refresh", true}});
    install_fake_codex(cli_calls.home(), fixtures_dir, "0.98.0");
    cli_calls.call("getDesktopCodexInstallation", Json{{"refresh", true}}, "getDesktopCodexInstallation-too-old");
    fs::remove_all(cli_calls.home() / ".npm-global");
    cli_calls.call("getDesktopCodexInstallation", Json{{"refresh", true}}, "getDesktopCodexInstallation-missing");
    cli_calls.set_search_path("");

    cli_calls.call("clearDesktopGithubToken");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: quorvane-bridge-results CLI FIXTURES_DIR OUT_DIR\n";
        return 2;
    }
    try {
        const fs::path out = argv[3];
        fs::remove_all(out);
        fs::create_directories(out);
        record(argv[1], argv[2], out);
    } catch (const std::exception& failure) {
        std::cerr << "quorvane-bridge-results: " << failure.what() << "\n";
        return 1;
    }
    return 0;
}
