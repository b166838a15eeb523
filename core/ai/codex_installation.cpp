/*
 * Finds the codex program on the search path, asks it for its version and, where that does not
 * tell, for its help text, and remembers whether `codex exec` takes --ephemeral. report() runs the
 * probe and keeps the result; refusal() answers from the refused file's identity and that of the
 * file that would run now; note_ephemeral_refused() adds what a real call saw. The report and the
 * refused file are shared under state_mutex_, while probe_mutex_ keeps a second probe from
 * starting beside the first.
 */
#include "core/ai/codex_installation.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <array>
#include <charconv>

#include "core/ai/codex.hpp"
#include "core/ai/remote_text.hpp"
#include "core/platform/process_runner.hpp"
#include "core/util/text.hpp"

namespace quorvane::ai {
namespace {

// Help and version texts are a few kilobytes; nothing of interest is longer.
constexpr std::size_t kProbeOutputCap = 256 * 1024;

// `start` may equal the size for one last round: "a\n" yields "a", then an empty rest that is
// dropped, and end + 1 finally steps past the size.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line = trim(text.substr(start, end - start));
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::optional<std::array<long, 3>> parse_version(std::string_view text) {
    std::array<long, 3> parts{};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (size_t part = 0; part < parts.size(); ++part) {
        if (part > 0) {
            if (at == end || *at != '.') return std::nullopt;
            ++at;
        }
        auto [next, error] = std::from_chars(at, end, parts[part]);
        if (error != std::errc() || next == at) return std::nullopt;
        at = next;
    }
    // A pre-release ("0.99.0-alpha.3") counts as its release.
    if (at != end && *at != '-') return std::nullopt;
    return parts;
}

// What a probe that did not succeed printed, as one quotable line: the CLI's
// "Error:" line when there is one, else the last line of standard error.
std::string probe_failure_excerpt(const review::ToolRunResult& result) {
    std::vector<std::string> lines = lines_of(result.stderr_text);
    for (const std::string& line : lines)
        if (line.rfind("Error:", 0) == 0) return remote_text_excerpt(line);
    if (!lines.empty()) return remote_text_excerpt(lines.back());
    // Nothing on standard error to quote, so the exit code is what the sentence can still name.
    return "exit code " + std::to_string(result.code);
}

review::ToolRunOptions probe_options() {
    review::ToolRunOptions options;
    options.time_limit = kCodexProbeTimeLimit;
    options.output_cap = kProbeOutputCap;
    return options;
}

}  // namespace

review::ToolRunResult run_codex_program(const review::ToolRunner& tools, const std::vector<std::string>& arguments,
                                        review::ToolRunOptions options) {
    options.extra_environment.emplace_back("RUST_BACKTRACE", "0");
    options.extra_environment.emplace_back("RUST_LIB_BACKTRACE", "0");
    return tools.run_tool(kCodexProgram, arguments, options);
}

Json to_json(const CodexInstallationReport& report) {
    Json result = Json::object();
    if (!report.path) {
        result["found"] = false;
        result["searched"] = report.searched;
        return result;
    }
    result["found"] = true;
    result["path"] = report.path->string();
    if (report.version) result["version"] = *report.version;
    result["ephemeralSupported"] = report.ephemeral_supported;
    if (report.problem) result["problem"] = *report.problem;
    return result;
}

std::optional<std::string> codex_version_from_output(std::string_view output) {
    std::vector<std::string> lines = lines_of(to_valid_utf8(output));
    if (lines.empty()) return std::nullopt;
    const std::string prefix = "codex-cli ";
    std::string line = lines.front();
    // The prefix ends in a blank and the lines come trimmed, so a bare "codex-cli" does not match
    // it and is reported as it stands.
    if (line.rfind(prefix, 0) == 0) line = trim(line.substr(prefix.size()));
    std::string version = remote_text_excerpt(line);
    if (version.empty()) return std::nullopt;
    return version;
}

std::optional<bool> codex_version_has_ephemeral(std::string_view version) {
    auto parts = parse_version(version);
    if (!parts || *parts == std::array<long, 3>{0, 0, 0}) return std::nullopt;
    // Arrays compare number by number, not as text: {0, 177, 4} is above {0, 99, 0} because 177 >
    // 99, although "177" sorts before "99" as a string.
    return *parts >= *parse_version(kCodexFirstEphemeralVersion);
}

std::optional<bool> codex_ephemeral_support(const std::optional<std::string>& version,
                                            const std::function<std::optional<std::string>()>& exec_help) {
    if (version)
        if (std::optional<bool> known = codex_version_has_ephemeral(*version)) return known;
    std::optional<std::string> help = exec_help();
    // Empty help proves nothing, so the answer is "not known" rather than false; false would stop
    // calls before they start.
    if (!help || trim(*help).empty()) return std::nullopt;
    return help->find("--ephemeral") != std::string::npos;
}

CodexInstallation::CodexInstallation(std::shared_ptr<const review::ToolRunner> tools) : tools_(std::move(tools)) {}

std::optional<CodexInstallation::FileIdentity> CodexInstallation::current_program() const {
    auto found = platform::find_program(kCodexProgram, tools_->search_path());
    struct stat info {};
    // stat follows symbolic links, so the identity is that of the file behind a link on the search
    // path, not of the link.
    if (!found || ::stat(found->c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                        static_cast<std::int64_t>(info.st_ctim.tv_sec),
                        static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
}

CodexInstallationReport CodexInstallation::probe() const {
    CodexInstallationReport report;
    report.searched = review::search_path_directories(tools_->search_path());
    report.path = platform::find_program(kCodexProgram, tools_->search_path());
    if (!report.path) return report;

    const std::string where = "The Codex CLI at " + report.path->string();
    review::ToolRunResult version;
    // The failure returns below set `problem` but leave ephemeral_supported at its default of
    // true, so report() does not record the file as refused and calls may still try it.
    try {
        version = run_codex_program(*tools_, {"--version"}, probe_options());
    } catch (const std::exception& failure) {
        report.problem = remote_text_excerpt(failure.what());
        return report;
    }
    if (version.timed_out) {
        report.problem = where + " did not answer `codex --version` within " +
                         std::to_string(kCodexProbeTimeLimit.count() / 1000) + " seconds.";
        return report;
    }
    if (version.code != 0) {
        report.problem = where + " did not run: " + probe_failure_excerpt(version) + ".";
        return report;
    }
    report.version = codex_version_from_output(version.stdout_text);

    std::optional<bool> supported = codex_ephemeral_support(report.version, [&]() -> std::optional<std::string> {
        try {
            review::ToolRunResult help = run_codex_program(*tools_, {"exec", "--help"}, probe_options());
            if (help.code == 0) return std::move(help.stdout_text);
        } catch (const std::exception& failure) {
            spdlog::warn("Could not read `codex exec --help`: {}", failure.what());
        }
        return std::nullopt;
    });
    // Not known either way: calls go ahead, and a refusal is noticed then.
    report.ephemeral_supported = supported.value_or(true);
    if (!report.ephemeral_supported) report.problem = kCodexTooOldMessage;
    return report;
}

CodexInstallationReport CodexInstallation::report(Refresh refresh) {
    // Held through the whole probe: a caller that waited here with Refresh::No then finds report_
    // filled and returns it without probing again. state_mutex_ is free meanwhile, so refusal()
    // does not wait for a process.
    std::lock_guard probing(probe_mutex_);
    {
        std::lock_guard lock(state_mutex_);
        if (report_ && refresh == Refresh::No) return *report_;
    }
    // Taken before the probe. If the file is replaced while the probe runs, the older identity is
    // the one recorded, and refusal() lets the new file be tried.
    std::optional<FileIdentity> program = current_program();
    CodexInstallationReport fresh = probe();
    std::lock_guard lock(state_mutex_);
    report_ = fresh;
    if (fresh.path && !fresh.ephemeral_supported)
        refused_ = program;
    else
        refused_.reset();
    return fresh;
}

std::optional<std::string> CodexInstallation::refusal() const {
    {
        std::lock_guard lock(state_mutex_);
        if (!refused_) return std::nullopt;
    }
    // The lookup runs without the lock, so refused_ may have changed by the time it is read again.
    // Testing it once more also keeps two empty optionals, no refusal and no program, from
    // comparing equal.
    std::optional<FileIdentity> program = current_program();
    std::lock_guard lock(state_mutex_);
    if (refused_ && program == refused_) return std::string(kCodexTooOldMessage);
    return std::nullopt;
}

void CodexInstallation::note_ephemeral_refused() {
    std::optional<FileIdentity> program = current_program();
    std::lock_guard lock(state_mutex_);
    // Empty when codex can no longer be found, which leaves later calls unblocked.
    refused_ = program;
    // The card's last report would still call this program usable.
    if (report_ && report_->path) {
        report_->ephemeral_supported = false;
        report_->problem = kCodexTooOldMessage;
    }
}

}  // namespace quorvane::ai
