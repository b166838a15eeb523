#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.hpp"

namespace quorvane::review {

class Mirrors;
struct MirrorHandle;

inline constexpr int kMaxContextLocations = 30;
inline constexpr int kWholeFileLineLimit = 80;
inline constexpr int kContextRadius = 30;
// Files larger than this are left out of the context.
inline constexpr std::size_t kMaxContextFileBytes = std::size_t{2} * 1024 * 1024;

// A review thread as the context reader needs it.
struct ThreadLocation {
    bool is_resolved = false;
    std::optional<std::string> file_path;
    std::optional<long long> line;
};

struct CodeContextEntry {
    std::string file;
    long long line = 0;
    std::optional<long long> start_line;  // absent when `content` is
    std::optional<std::string> content;   // nothing: the file does not exist at the head
};

// { file, line, startLine?, content (text or null) }.
Json to_json(const CodeContextEntry& entry);

// The snippet of `text` around `line`: the whole text from line 1 when it has
// at most 80 lines, else lines line−30 … line+30 clipped to the file.
CodeContextEntry snippet_at(const std::string& file, long long line, std::string_view text);

// The code at the unresolved threads' locations (first 30 distinct file and
// line pairs, in the given order) as it stands at the head. Nothing when no
// thread has a location, or on failure (logged "Skipping review-thread code
// context:"). Never throws.
std::optional<std::vector<CodeContextEntry>> read_thread_code_context(const Mirrors& mirrors,
                                                                      const MirrorHandle& handle,
                                                                      const std::vector<ThreadLocation>& threads);

}  // namespace quorvane::review
