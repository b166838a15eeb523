// Mirror benchmark: a generated repository of about 2,000 commits and 5,000
// files served over file://, then
//   - a fresh preparation (clone without blobs, fetch of the pull ref and base)
//     beside a repeat preparation of the same pull request (head present: only
//     the base is fetched);
//   - readMirrorDiff of a change of about 5,000 lines beside git's own
//     "git diff" of the same range, so the parser's share shows as a ratio.
// Everything runs in one process on one machine, so the ratios hold on a noisy
// one. Usage: mirror_bench [directory]   (default: the system's temporary directory)
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/git/diff_reader.hpp"
#include "core/git/mirror.hpp"
#include "core/platform/process_runner.hpp"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

constexpr int kCommits = 2000;
constexpr int kFiles = 5000;
constexpr int kChangedFiles = 50;
constexpr int kLinesPerChangedFile = 100;  // 50 × 100 = 5,000 changed lines

std::string run(const std::string& script, const fs::path& directory) {
    platform::SystemProcessRunner runner;
    platform::ProcessRequest request;
    request.program = "sh";
    request.arguments = {"-c", "set -e\n" + script};
    request.search_path = "/usr/bin:/bin";
    request.working_directory = directory;
    request.unset_prefixes = {"GIT_"};
    request.overrides = {{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
    request.time_limit = std::chrono::minutes(30);
    auto result = runner.run(request);
    if (result.exit_code != 0) {
        std::fprintf(stderr, "failed: %s\n%s", script.c_str(), result.stderr_text.c_str());
        std::exit(1);
    }
    return result.stdout_text;
}

// A fast-import stream: the first commit adds every file, each later one
// changes three of them.
void write_history(const fs::path& file) {
    std::ofstream out(file, std::ios::binary);
    auto blob_text = [](int file_index, int version) {
        std::string text;
        for (int line = 0; line < 20; ++line)
            text += "file " + std::to_string(file_index) + " line " + std::to_string(line) + " v" +
                    std::to_string(version) + "\n";
        return text;
    };
    for (int commit = 0; commit < kCommits; ++commit) {
        out << "commit refs/heads/main\n";
        out << "committer Bench <bench@example.com> " << 1700000000 + commit * 60 << " +0000\n";
        std::string message = "Commit " + std::to_string(commit) + "\n";
        out << "data " << message.size() << "\n" << message;
        auto modify = [&](int index, int version) {
            std::string text = blob_text(index, version);
            out << "M 100644 inline src/dir" << index % 50 << "/file" << index << ".txt\ndata " << text.size() << "\n"
                << text;
        };
        if (commit == 0)
            for (int index = 0; index < kFiles; ++index) modify(index, 0);
        else
            for (int k = 0; k < 3; ++k) modify((commit * 7 + k * 1013) % kFiles, commit);
        out << "\n";
    }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return Seconds(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    fs::path parent = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    std::string pattern = (parent / "quorvane-mirror-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    fs::path root = pattern;
    fs::path bare = root / "github" / "bench" / "big.git";
    fs::path work = root / "work";
    fs::create_directories(bare);
    fs::create_directories(work);

    auto started = std::chrono::steady_clock::now();
    write_history(root / "history.fi");
    run("git init -q --bare -b main . && git config uploadpack.allowFilter true && "
        "git config uploadpack.allowAnySHA1InWant true && git fast-import --quiet < '" +
            (root / "history.fi").string() + "'",
        bare);
    // The pull request: 50 files with 100 new lines each on top of main.
    std::string script = "git clone -q '" + bare.string() + "' . && git checkout -q -b feature\n";
    for (int index = 0; index < kChangedFiles; ++index)
        script += "i=0; while [ $i -lt " + std::to_string(kLinesPerChangedFile) +
                  " ]; do echo \"added $i\"; i=$((i+1)); done >> src/dir" + std::to_string(index % 50) + "/file" +
                  std::to_string(index) + ".txt\n";
    script +=
        "git -c user.name=Bench -c user.email=b@example.com commit -qam change && "
        "git push -q origin HEAD:refs/pull/1/head && git rev-parse HEAD";
    std::string head = run(script, work);
    while (!head.empty() && head.back() == '\n') head.pop_back();
    std::printf("generated %d commits, %d files in %.1f s\n", kCommits, kFiles, seconds_since(started));

    platform::AppPaths paths = platform::AppPaths::under_root(root / "app");
    review::Mirrors mirrors(review::ToolRunner(std::make_shared<platform::SystemProcessRunner>(), "/usr/bin:/bin",
                                               paths.data_dir / "mirrors"),
                            paths, "file://" + (root / "github").string());
    review::StoredPullRequest pull_request{"github:bench~big:1", "bench/big", 1, head, "main"};

    started = std::chrono::steady_clock::now();
    auto handle = review::prepare_mirror(mirrors, pull_request, "bench-token", std::nullopt);
    double fresh = seconds_since(started);
    if (!handle || !handle->base_range) {
        std::fprintf(stderr, "preparation failed\n");
        return 1;
    }
    constexpr int kRepeats = 5;
    started = std::chrono::steady_clock::now();
    for (int i = 0; i < kRepeats; ++i) review::prepare_mirror(mirrors, pull_request, "bench-token", std::nullopt);
    double repeat = seconds_since(started) / kRepeats;
    std::printf("preparation: fresh %.3f s, repeat %.3f s (fresh / repeat %.1f)\n", fresh, repeat, fresh / repeat);

    // Warm the blobs once so both sides below read local objects.
    review::read_mirror_diff(mirrors, *handle);
    double ours = 0;
    double gits = 0;
    size_t lines = 0;
    for (int i = 0; i < kRepeats; ++i) {
        started = std::chrono::steady_clock::now();
        auto files = review::read_mirror_diff(mirrors, *handle);
        ours += seconds_since(started);
        lines = 0;
        if (files)
            for (const auto& file : *files) lines += static_cast<size_t>(file.additions + file.deletions);
        started = std::chrono::steady_clock::now();
        run("git diff --find-renames " + *handle->base_range + "..." + head + " > /dev/null", handle->dir);
        gits += seconds_since(started);
    }
    std::printf("readMirrorDiff of %zu changed lines: %.4f s, git diff alone %.4f s (ratio %.2f)\n", lines,
                ours / kRepeats, gits / kRepeats, ours / gits);
    fs::remove_all(root);
    return 0;
}
