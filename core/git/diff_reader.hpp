#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.hpp"

namespace quorvane::review {

// One changed file of a pull request.
struct ChangedFile {
    std::string path;    // after the change; the old path when the file was deleted
    std::string status;  // mirror: "added", "removed", "renamed" or "modified"; GitHub: as reported
    long long additions = 0;
    long long deletions = 0;
    std::optional<std::string> patch;  // absent: binary, pure rename, mode-only change, or none sent
};

// { path, status, additions, deletions, patch? }.
Json to_json(const ChangedFile& file);
// From the JSON form; a record without a text `path` gives nothing.
std::optional<ChangedFile> changed_file_from_json(const Json& record);

// Reads the output of "git diff" (plain unified diff with "diff --git"
// headers) into one ChangedFile per file, in output order. Header lines
// ("---", "+++", "rename from" …) count only before a file's first hunk;
// quoted names are unquoted; an empty line inside a hunk is a context line.
std::vector<ChangedFile> parse_unified_diff(std::string_view diff_text);

// Undoes git's C-style quoting of a path ("\"a\\tb\"" → "a<TAB>b"); text
// that does not start with a double quote is returned as it stands.
std::string unquote_c_path(std::string_view text);

}  // namespace quorvane::review

namespace quorvane::review {

class Mirrors;
struct MirrorHandle;

// The pull request's changes from the mirror: "git diff --find-renames
// base...head" (from the merge base to the head). Nothing without a base
// range, on a git failure (logged "Falling back to the GitHub diff:") or when
// no file changed. Never throws.
std::optional<std::vector<ChangedFile>> read_mirror_diff(const Mirrors& mirrors, const MirrorHandle& handle);

}  // namespace quorvane::review
