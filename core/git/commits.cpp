/*
 * Lists the commits between a pull request's base and its head from the local mirror. One git log
 * call prints five NUL-terminated fields per commit, and the parser cuts that output into fields,
 * groups them by five and checks the id and date of each group. A failed run is logged and gives
 * nothing, as does an empty list, so callers cannot tell the two apart by the result.
 */
#include "core/git/commits.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/git/git_errors.hpp"
#include "core/git/mirror.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace quorvane::review {
namespace {

// git refuses a NUL in commit messages and identities, so NUL-terminated
// fields cannot be confused with what a subject or a body holds.
constexpr std::size_t kFieldsPerCommit = 5;

// Only text closed by a NUL becomes a field; whatever follows the last NUL, such as git's final
// line feed, is dropped.
std::vector<std::string_view> nul_terminated_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (size_t end = text.find('\0'); end != std::string_view::npos; end = text.find('\0', start)) {
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

// Full ids are 40 hex digits with SHA-1 and 64 with SHA-256; abbreviated ids and upper case are
// refused.
bool is_commit_id(std::string_view text) {
    return (text.size() == 40 || text.size() == 64) && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

Json to_json(const MirrorCommit& commit) {
    Json record = Json::object();
    record["sha"] = commit.sha;
    record["author"] = commit.author;
    record["date"] = commit.date;
    record["subject"] = commit.subject;
    if (commit.body) record["body"] = *commit.body;
    return record;
}

std::vector<MirrorCommit> parse_commit_log(std::string_view output) {
    std::vector<MirrorCommit> commits;
    std::vector<std::string_view> fields = nul_terminated_fields(output);
    // An incomplete group at the end is ignored: 12 fields give two records and leave two fields
    // unread. The offsets below must follow the order of the format string in read_mirror_commits.
    for (size_t first = 0; first + kFieldsPerCommit <= fields.size(); first += kFieldsPerCommit) {
        // Each record after the first starts on the line feed git ends the
        // one before with.
        std::string sha = trim(fields[first]);
        std::string date = trim(fields[first + 1]);
        if (!is_commit_id(sha) || !parse_iso_time(date)) {
            spdlog::warn("Skipping a commit record without a full commit id and a date.");
            // The step is a fixed five fields, so a skipped record does not shift the ones after
            // it.
            continue;
        }
        MirrorCommit commit;
        commit.sha = std::move(sha);
        commit.date = std::move(date);
        commit.author = trim(fields[first + 2]);
        commit.subject = trim(fields[first + 3]);
        std::string body = trim(fields[first + 4]);
        // An empty body stays absent, and to_json then leaves the key out.
        if (!body.empty()) commit.body = std::move(body);
        commits.push_back(std::move(commit));
    }
    return commits;
}

std::optional<std::vector<MirrorCommit>> read_mirror_commits(const Mirrors& mirrors, const MirrorHandle& handle) {
    if (!handle.base_range) return std::nullopt;
    try {
        MirrorLock lease = mirrors.lease();
        // Git applies --max-count before --reverse, so a long range keeps its newest commits,
        // listed oldest first. The two-dot range leaves out commits already reachable from the
        // base.
        ToolRunResult result = mirrors.tools().run_tool(
            "git", {"-C", handle.dir.string(), "log", "--reverse", "--max-count=" + std::to_string(kMaxMirrorCommits),
                    "--format=%H%x00%aI%x00%an%x00%s%x00%b%x00", *handle.base_range + ".." + handle.head_sha});
        if (result.code != 0) throw std::runtime_error(git_error_message(result.stderr_text));
        std::vector<MirrorCommit> commits = parse_commit_log(result.stdout_text);
        if (commits.empty()) return std::nullopt;
        return commits;
    } catch (const std::exception& failure) {
        spdlog::warn("Skipping commit context: {}", failure.what());
        return std::nullopt;
    }
}

}  // namespace quorvane::review
