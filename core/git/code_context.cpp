/*
 * Collects the code around unresolved review threads as it stands at the head commit. Thread
 * locations are filtered and made distinct, their files are read through git in small parallel
 * batches, and each location then gets an entry cut from its file's text. A file missing at the
 * head still yields an entry, while one over the size cap yields none. Any other read failure
 * discards the whole result, so callers get no partial context after an error.
 */
#include "core/git/code_context.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <map>
#include <set>

#include "core/git/git_errors.hpp"
#include "core/git/mirror.hpp"
#include "core/util/text.hpp"

namespace quorvane::review {
namespace {

// Tells a missing file from a real failure by git's message, since both end in a nonzero exit
// code. The search texts are in lower case because the message is folded first.
bool file_gone(const std::string& standard_error) {
    std::string folded = ascii_lower(standard_error);
    if (folded.find("does not exist in") != std::string::npos) return true;
    if (folded.find("exists on disk, but not in") != std::string::npos) return true;
    auto path = folded.find("path ");
    return path != std::string::npos && folded.find(" does not exist", path) != std::string::npos;
}

// What became of one file at the head.
struct FileRead {
    // Text leads to a snippet, Gone to an entry without content, and TooLarge to no entry.
    enum class Outcome { Text, Gone, TooLarge } outcome = Outcome::Text;
    std::string text;
};

// A final line feed does not open another line: "a\nb\n" gives two lines and an empty text none.
// The lines are views into `text`.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

Json to_json(const CodeContextEntry& entry) {
    Json record = Json::object();
    record["file"] = entry.file;
    record["line"] = entry.line;
    if (entry.start_line) record["startLine"] = *entry.start_line;
    // An explicit null marks a file that is gone, which keeps it apart from an empty file, whose
    // content is "".
    record["content"] = entry.content ? Json(*entry.content) : Json(nullptr);
    return record;
}

CodeContextEntry snippet_at(const std::string& file, long long line, std::string_view text) {
    CodeContextEntry entry{file, line, 1, std::string(text)};
    std::vector<std::string_view> lines = split_lines(text);
    long long count = static_cast<long long>(lines.size());
    if (count <= kWholeFileLineLimit) return entry;
    // The line is GitHub's number and may be anything; the radius is added
    // and taken away without overflowing at either end.
    const long long first = line <= kContextRadius ? 1 : line - kContextRadius;
    const long long last = line >= count - kContextRadius ? count : line + kContextRadius;
    std::string snippet;
    for (long long number = first; number <= last; ++number) {
        if (number > first) snippet += '\n';
        snippet += lines[static_cast<size_t>(number - 1)];
    }
    entry.start_line = first;
    entry.content = std::move(snippet);
    return entry;
}

std::optional<std::vector<CodeContextEntry>> read_thread_code_context(const Mirrors& mirrors,
                                                                      const MirrorHandle& handle,
                                                                      const std::vector<ThreadLocation>& threads) {
    std::vector<std::pair<std::string, long long>> locations;
    std::set<std::pair<std::string, long long>> seen;
    for (const auto& thread : threads) {
        if (thread.is_resolved || !thread.file_path || thread.file_path->empty() || !thread.line) continue;
        // The set only detects repeats; the vector keeps the threads' order. Repeats do not count
        // towards the limit below.
        if (!seen.insert({*thread.file_path, *thread.line}).second) continue;
        locations.emplace_back(*thread.file_path, *thread.line);
        if (static_cast<int>(locations.size()) == kMaxContextLocations) break;
    }
    if (locations.empty()) return std::nullopt;
    try {
        // Declared before the reads start, so it stays in scope until the entries are built.
        MirrorLock lease = mirrors.lease();
        std::vector<std::string> files;
        // Several locations may share a file, and each file is read once.
        for (const auto& [file, line] : locations)
            if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
        std::map<std::string, FileRead> reads;
        // At most four git processes run at a time, and a batch finishes before the next starts:
        // 30 files take eight rounds.
        for (size_t first = 0; first < files.size(); first += 4) {
            std::vector<std::pair<std::string, std::future<FileRead>>> batch;
            for (size_t i = first; i < std::min(files.size(), first + 4); ++i)
                batch.emplace_back(files[i], std::async(std::launch::async, [&, file = files[i]] {
                                       ToolRunOptions options;
                                       // A blob-less mirror of a private repository downloads the
                                       // file on demand, which needs the header.
                                       options.authorization = handle.auth();
                                       options.output_cap = kMaxContextFileBytes;
                                       ToolRunResult result = mirrors.tools().run_tool(
                                           "git", {"-C", handle.dir.string(), "show", handle.head_sha + ":" + file},
                                           options);
                                       // Tested before the exit code, so a text cut off at the cap
                                       // is never taken for the whole file.
                                       if (result.output_capped) return FileRead{FileRead::Outcome::TooLarge, {}};
                                       if (result.code == 0)
                                           return FileRead{FileRead::Outcome::Text, std::move(result.stdout_text)};
                                       if (file_gone(result.stderr_text)) return FileRead{FileRead::Outcome::Gone, {}};
                                       throw std::runtime_error(git_error_message(result.stderr_text));
                                   }));
            // get() rethrows a task's exception here. The futures come from std::async, so
            // destroying the batch waits for the tasks still running; the locals and parameters
            // they hold by reference outlive them.
            for (auto& [file, task] : batch) reads[file] = task.get();
        }
        std::vector<CodeContextEntry> entries;
        for (const auto& [file, line] : locations) {
            const FileRead& read = reads[file];
            if (read.outcome == FileRead::Outcome::TooLarge) continue;
            if (read.outcome == FileRead::Outcome::Gone)
                entries.push_back(CodeContextEntry{file, line, std::nullopt, std::nullopt});
            else
                entries.push_back(snippet_at(file, line, read.text));
        }
        // Reached when every file was over the size cap.
        if (entries.empty()) return std::nullopt;
        return entries;
    } catch (const std::exception& failure) {
        // The failure text can contain git's own error output from a run that was given the
        // authorization, hence the redaction before logging.
        spdlog::warn("Skipping review-thread code context: {}", redact_secrets(failure.what(), handle.auth()));
        return std::nullopt;
    }
}

}  // namespace quorvane::review
