/*
 * Turns the commits between a mirror's base and head into records that can accompany a review as
 * context. git log is asked to print control characters between fields and after each commit, so
 * the parser can cut on them without tripping over line breaks in commit messages. A non-zero exit
 * code is raised as an exception, which puts it on the same path as a tool that could not run: a
 * logged warning and no result.
 */
#include "core/review/commits.hpp"

#include <spdlog/spdlog.h>

#include "core/review/git_errors.hpp"
#include "core/review/mirror.hpp"
#include "core/util/text.hpp"

namespace quorvane::review {
namespace {

// The parts are views into the given text, which must outlive them. There is at least one part,
// even for empty text, and neighbouring separators give empty parts.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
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
    for (std::string_view record : split(output, '\x1e')) {
        // git ends each printed commit with a newline, so a blank piece follows the last record
        // separator.
        if (trim(record).empty()) continue;
        std::vector<std::string_view> fields = split(record, '\x1f');
        // Pads a short record with empty views so that the fixed indexes below stay in range.
        fields.resize(5);
        MirrorCommit commit;
        commit.sha = trim(fields[0]);
        if (commit.sha.empty()) continue;
        commit.author = trim(fields[1]);
        commit.date = trim(fields[2]);
        commit.subject = trim(fields[3]);
        std::string body = trim(fields[4]);
        if (!body.empty()) commit.body = std::move(body);
        commits.push_back(std::move(commit));
    }
    return commits;
}

std::optional<std::vector<MirrorCommit>> read_mirror_commits(const Mirrors& mirrors, const MirrorHandle& handle) {
    if (!handle.base_range) return std::nullopt;
    try {
        MirrorLock lease = mirrors.lease();
        ToolRunResult result = mirrors.tools().run_tool(
            "git", {"-C", handle.dir.string(), "log", "--reverse", "--max-count=" + std::to_string(kMaxMirrorCommits),
                    "--format=%H\x1f%an\x1f%aI\x1f%s\x1f%b\x1e", *handle.base_range + ".." + handle.head_sha});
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
