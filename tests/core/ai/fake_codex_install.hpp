#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/util/json.hpp"

// Puts the fake codex program where a test's search path finds it, and reads
// back what it recorded.
namespace quorvane::ai::testing {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A run the real CLI printed (tests/fixtures/codex/NAME.stdout and
// NAME.stderr, either may be absent) as a scenario that ends with `exit_code`.
inline Json recorded_codex_run(const std::string& name, int exit_code) {
    const std::filesystem::path base = std::filesystem::path(QUORVANE_FIXTURES_DIR) / "codex";
    Json lines = Json::array();
    std::ifstream out(base / (name + ".stdout"));
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    Json scenario = {{"stdoutLines", lines}, {"exitCode", exit_code}};
    if (std::filesystem::exists(base / (name + ".stderr"))) scenario["stderr"] = read_file(base / (name + ".stderr"));
    return scenario;
}

class FakeCodexInstall {
public:
    // Copies the program to `bin_dir`/`name` (a copy, not a link: it finds
    // its scenario beside its own file). Installed as "node", it stands in
    // for the node a codex script starts.
    explicit FakeCodexInstall(std::filesystem::path bin_dir, const std::string& name = "codex")
        : bin_dir_(std::move(bin_dir)), program_(bin_dir_ / name) {
        std::filesystem::create_directories(bin_dir_);
        install();
    }

    const std::filesystem::path& bin_dir() const { return bin_dir_; }
    const std::filesystem::path& program() const { return program_; }

    // Replaces the program with a fresh copy, as an upgrade replaces a file.
    void install() const {
        std::filesystem::path fresh = program_;
        fresh += ".new";
        std::filesystem::copy_file(QUORVANE_FAKE_CODEX_PATH, fresh, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(fresh, program_);
    }

    void set_scenario(const Json& scenario) const {
        std::ofstream out(bin_dir_ / "codex-scenario.json", std::ios::trunc);
        out << scenario.dump();
    }

    // One record per start: argv, cwd, environment, pid.
    // The calls recorded so far. A start may be writing its line while this
    // reads: only lines already ended count.
    std::vector<Json> calls() const {
        std::vector<Json> records;
        std::ifstream in(bin_dir_ / "codex-calls.jsonl", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            if (end > start) records.push_back(Json::parse(text.substr(start, end - start)));
        return records;
    }

    std::vector<std::string> child_pids() const {
        std::vector<std::string> pids;
        std::ifstream in(bin_dir_ / "codex-children.txt");
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) pids.push_back(line);
        return pids;
    }

private:
    std::filesystem::path bin_dir_;
    std::filesystem::path program_;
};

// Whether a process is gone, or only waits to be reaped by whoever adopted it.
inline bool process_gone(const std::string& pid) {
    for (int attempt = 0; attempt < 100000; ++attempt) {
        std::ifstream stat("/proc/" + pid + "/stat");
        if (!stat) return true;
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        auto close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && (text[close + 2] == 'Z' || text[close + 2] == 'X'))
            return true;
        std::this_thread::yield();
    }
    return false;
}

}  // namespace quorvane::ai::testing
