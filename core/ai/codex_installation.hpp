#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/git/tool_runner.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::ai {

// `codex --version` and `codex exec --help` each get this long.
inline constexpr Milliseconds kCodexProbeTimeLimit{10'000};

// Runs codex through `tools` the way every Codex run of the app goes: with
// Rust backtraces off, so a failure ends with the CLI's own "Error: …" line
// rather than a frame number.
review::ToolRunResult run_codex_program(const review::ToolRunner& tools, const std::vector<std::string>& arguments,
                                        review::ToolRunOptions options = {});

// What the app knows of the Codex CLI it would run.
struct CodexInstallationReport {
    std::vector<std::string> searched;          // the search path's directories, in order
    std::optional<std::filesystem::path> path;  // where codex was found; absent: not found
    std::optional<std::string> version;         // e.g. "0.177.4"; absent when it did not say
    bool ephemeral_supported = true;            // false: every call would fail, so none is started
    std::optional<std::string> problem;         // one sentence when the found program cannot be used
};

// getDesktopCodexInstallation's result: {found: true, path, version?,
// ephemeralSupported, problem?} or {found: false, searched}.
Json to_json(const CodexInstallationReport& report);

// The version in what `codex --version` printed: "0.177.4" for
// "codex-cli 0.177.4", else its first non-empty line made fit to quote;
// nothing when it printed nothing.
std::optional<std::string> codex_version_from_output(std::string_view output);

// Whether a version ("0.98.0") is at least kCodexFirstEphemeralVersion;
// nothing when it is not three numbers, or is 0.0.0, which every build from
// source calls itself whatever it can do.
std::optional<bool> codex_version_has_ephemeral(std::string_view version);

// Whether `codex exec` accepts --ephemeral. The version decides when it tells
// (see codex_version_has_ephemeral): a release's help text may word its
// options differently, but its number says what it accepts. Otherwise the
// text of `codex exec --help` decides, asked for only then (nothing: it could
// not be read); nothing when neither tells.
std::optional<bool> codex_ephemeral_support(const std::optional<std::string>& version,
                                            const std::function<std::optional<std::string>()>& exec_help);

enum class Refresh { No, Yes };

// The Codex CLI found along one search path: where it is, its version, and
// whether its `codex exec` accepts --ephemeral (codex_ephemeral_support).
//
// Thread safe.
class CodexInstallation {
public:
    explicit CodexInstallation(std::shared_ptr<const review::ToolRunner> tools);

    const review::ToolRunner& tools() const { return *tools_; }

    // Probed on first use and when `refresh` is Yes (the card reopened),
    // otherwise the last report. Probing runs the program twice, each run
    // within kCodexProbeTimeLimit; callers meanwhile wait for that probe.
    CodexInstallationReport report(Refresh refresh = Refresh::No);

    // The sentence a call must fail with before codex is started: the
    // program that would run now is the very file found to refuse
    // --ephemeral (a reinstalled or upgraded one is tried again). Cheap: a
    // lookup along the search path and a stat, no process.
    std::optional<std::string> refusal() const;

    // A call saw the program refuse --ephemeral.
    void note_ephemeral_refused();

private:
    // Which file a path leads to, and which write of it: an upgrade that
    // replaces the file (npm, cargo) changes it even when npm's fixed
    // modification times do not.
    struct FileIdentity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t changed_seconds = 0;
        std::int64_t changed_nanoseconds = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    std::optional<FileIdentity> current_program() const;
    CodexInstallationReport probe() const;

    std::shared_ptr<const review::ToolRunner> tools_;
    std::mutex probe_mutex_;  // one probe at a time
    mutable std::mutex state_mutex_;
    std::optional<CodexInstallationReport> report_;
    std::optional<FileIdentity> refused_;
};

}  // namespace quorvane::ai
