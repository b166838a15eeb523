/*
 * Turns the text of a unified git diff into ChangedFile records, and runs such a diff against a
 * local mirror. parse_unified_diff cuts the text into one piece per "diff --git " header, and
 * read_piece walks each piece once, gathering names, flags, counts and patch lines in a Piece
 * before it settles path and status. The lines are views into the caller's text, while the
 * finished records own their strings. read_mirror_diff feeds git's output through the same parser
 * and reports a failure and an empty diff alike as nothing.
 */
#include "core/git/diff_reader.hpp"

#include <algorithm>
#include <charconv>

#include "core/git/git_errors.hpp"
#include "core/util/text.hpp"

namespace quorvane::review {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Splits a quoted name off the front of `text`; returns the unquoted name and
// advances `text` past it.
std::string take_quoted(std::string_view& text) {
    // Starts after the opening quote, which callers have checked for. A backslash skips two
    // characters, so an escaped quote inside the name does not end it. Both cuts are clamped to
    // the text, since an unterminated name can run off its end.
    size_t end = 1;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    std::string name = unquote_c_path(text.substr(0, std::min(end + 1, text.size())));
    text.remove_prefix(std::min(end + 1, text.size()));
    return name;
}

std::optional<std::string> strip_side_prefix(std::string name, char side) {
    // /dev/null stands for a side that does not exist, hence no path. A name is cut only when it
    // carries its own side's letter: with side 'a', "a/src/x.c" becomes "src/x.c" and "b/src/x.c"
    // stays whole.
    if (name == "/dev/null") return std::nullopt;
    if (name.size() >= 2 && name[0] == side && name[1] == '/') name.erase(0, 2);
    return name;
}

// The two names of a "diff --git " line (without that prefix).
std::pair<std::string, std::string> header_names(std::string_view rest) {
    if (!rest.empty() && rest.front() == '"') {
        std::string first = take_quoted(rest);
        if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        std::string second = !rest.empty() && rest.front() == '"' ? take_quoted(rest) : std::string(rest);
        return {first, second};
    }
    // Unquoted names may hold spaces. Without a rename both names are the
    // same, which finds the split exactly; otherwise the rename lines or the
    // "---"/"+++" lines supply the names anyway.
    if (rest.size() % 2 == 1) {
        // "a/foo.c b/foo.c" has 15 characters, so half is 7: position 7 is the space, and both
        // halves read "foo.c" once two characters are skipped. Two names of equal length plus a
        // space make an odd total, so an even one skips this step.
        size_t half = (rest.size() - 1) / 2;
        std::string_view first = rest.substr(0, half);
        std::string_view second = rest.substr(half + 1);
        if (rest[half] == ' ' &&
            first.substr(std::min<size_t>(2, first.size())) == second.substr(std::min<size_t>(2, second.size())))
            return {std::string(first), std::string(second)};
    }
    auto quoted_second = rest.find(" \"");
    if (quoted_second != std::string_view::npos) {
        std::string_view second = rest.substr(quoted_second + 1);
        return {std::string(rest.substr(0, quoted_second)), take_quoted(second)};
    }
    // Last resort, a guess: the first " b/" divides the names, failing that the first space. With
    // no space at all the second name stays empty.
    auto split = rest.find(" b/");
    if (split == std::string_view::npos) split = rest.find(' ');
    if (split == std::string_view::npos) return {std::string(rest), std::string()};
    return {std::string(rest.substr(0, split)), std::string(rest.substr(split + 1))};
}

// A "---"/"+++" name: quoted or not; git ends a name holding a space with a
// tab, which is not part of the name.
std::string marker_name(std::string_view rest) {
    if (!rest.empty() && rest.front() == '"') return take_quoted(rest);
    if (!rest.empty() && rest.back() == '\t') rest.remove_suffix(1);
    return std::string(rest);
}

// The line counts of "@@ -a,b +c,d @@"; nothing when the header is unusual,
// in which case the hunk runs until the next header.
std::optional<std::pair<long long, long long>> hunk_counts(std::string_view header) {
    // For "@@ -12,3 +14,5 @@" and '-', the range after the sign is cut at the next space to "12,3"
    // and gives 3. A range without a comma, as in "@@ -1 +1 @@", means one line. Text after the
    // comma that is not wholly a number gives nothing.
    auto count_after = [&](char sign) -> std::optional<long long> {
        auto at = header.find(std::string(" ") + sign);
        if (at == std::string_view::npos) return std::nullopt;
        std::string_view range = header.substr(at + 2);
        range = range.substr(0, range.find(' '));
        auto comma = range.find(',');
        if (comma == std::string_view::npos) return 1;
        long long count = 0;
        auto [end, error] = std::from_chars(range.data() + comma + 1, range.data() + range.size(), count);
        if (error != std::errc() || end != range.data() + range.size()) return std::nullopt;
        return count;
    };
    auto old_count = count_after('-');
    auto new_count = count_after('+');
    if (!old_count || !new_count) return std::nullopt;
    return std::pair{*old_count, *new_count};
}

struct Piece {
    std::optional<std::string> old_path;
    std::optional<std::string> new_path;
    bool is_new = false;
    bool is_deleted = false;
    long long additions = 0;
    long long deletions = 0;
    std::vector<std::string> patch_lines;
};

// Two flags drive the walk. in_hunks turns on at the first "@@" and stays on, so a deleted line
// that looks like "--- x" is not taken for a header. in_hunk covers the current hunk and turns off
// when its counts run out or a foreign line appears. Gives nothing when neither side has a name.
std::optional<ChangedFile> read_piece(const std::vector<std::string_view>& lines) {
    Piece piece;
    bool in_hunks = false;
    bool in_hunk = false;
    std::optional<std::pair<long long, long long>> remaining;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (starts_with(line, "@@")) {
            in_hunks = in_hunk = true;
            remaining = hunk_counts(line);
            piece.patch_lines.emplace_back(line);
            continue;
        }
        if (!in_hunks) {
            if (i == 0 && starts_with(line, "diff --git ")) {
                auto [first, second] = header_names(line.substr(11));
                piece.old_path = strip_side_prefix(first, 'a');
                piece.new_path = strip_side_prefix(second, 'b');
            } else if (starts_with(line, "--- ")) {
                piece.old_path = strip_side_prefix(marker_name(line.substr(4)), 'a');
            } else if (starts_with(line, "+++ ")) {
                piece.new_path = strip_side_prefix(marker_name(line.substr(4)), 'b');
            } else if (starts_with(line, "rename from ") || starts_with(line, "copy from ")) {
                // Rename and copy lines carry no side prefix, so none is stripped and a directory
                // really called "a" survives. The first " from " is the keyword's own, even when
                // the name holds another.
                piece.old_path = unquote_c_path(line.substr(line.find(" from ") + 6));
            } else if (starts_with(line, "rename to ") || starts_with(line, "copy to ")) {
                piece.new_path = unquote_c_path(line.substr(line.find(" to ") + 4));
            } else if (starts_with(line, "new file mode")) {
                piece.is_new = true;
            } else if (starts_with(line, "deleted file mode")) {
                piece.is_deleted = true;
            }
            continue;
        }
        if (!in_hunk) continue;
        // Belongs to neither side, so the counts stay as they are. Without this branch the
        // backslash would end the hunk at the check of kind below.
        if (starts_with(line, "\\")) {
            piece.patch_lines.emplace_back(line);
            continue;
        }
        char kind = line.empty() ? ' ' : line.front();
        if (kind != '+' && kind != '-' && kind != ' ') {
            in_hunk = false;
            continue;
        }
        if (kind == '+') ++piece.additions;
        if (kind == '-') ++piece.deletions;
        piece.patch_lines.emplace_back(line.empty() ? std::string_view(" ") : line);
        // After "@@ -1,2 +1,3 @@" the pair is {2, 3}. A context line uses up one on each side,
        // giving {1, 2}; an added line then gives {1, 1}. The hunk ends when both are used up,
        // which keeps text following it out of the patch.
        if (remaining) {
            if (kind != '+') --remaining->first;
            if (kind != '-') --remaining->second;
            if (remaining->first <= 0 && remaining->second <= 0) in_hunk = false;
        }
    }
    // A new or deleted file without "---" and "+++" lines, such as an empty one, still has both
    // names from the first line; the flags drop the side that does not exist.
    if (piece.is_new) piece.old_path.reset();
    if (piece.is_deleted) piece.new_path.reset();
    if (!piece.old_path && !piece.new_path) return std::nullopt;
    ChangedFile file;
    file.path = to_valid_utf8(piece.new_path ? *piece.new_path : *piece.old_path);
    if (piece.is_new)
        file.status = "added";
    else if (piece.is_deleted)
        file.status = "removed";
    else if (piece.old_path && piece.new_path && *piece.old_path != *piece.new_path)
        file.status = "renamed";
    else
        file.status = "modified";
    file.additions = piece.additions;
    file.deletions = piece.deletions;
    if (!piece.patch_lines.empty()) {
        std::string patch;
        for (const auto& line : piece.patch_lines) {
            if (!patch.empty()) patch += '\n';
            patch += line;
        }
        file.patch = to_valid_utf8(patch);
    }
    return file;
}

}  // namespace

// Walks the text between the quotes, tolerating a missing closing one. Up to three octal digits
// give one byte, and an escaped character without a meaning of its own, such as a quote or
// backslash, gives itself. A backslash with nothing after it is kept.
std::string unquote_c_path(std::string_view text) {
    if (text.size() < 2 || text.front() != '"') return std::string(text);
    std::string result;
    size_t end = text.back() == '"' ? text.size() - 1 : text.size();
    for (size_t i = 1; i < end; ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 >= end) {
            result += c;
            continue;
        }
        char next = text[++i];
        switch (next) {
            case 'a':
                result += '\a';
                break;
            case 'b':
                result += '\b';
                break;
            case 'f':
                result += '\f';
                break;
            case 'n':
                result += '\n';
                break;
            case 'r':
                result += '\r';
                break;
            case 't':
                result += '\t';
                break;
            case 'v':
                result += '\v';
                break;
            default:
                if (next >= '0' && next <= '7') {
                    // "\303" runs through 3, 24 and 195, the byte 0xC3; a non-ASCII UTF-8 letter
                    // takes one such escape per byte. i already stands on the first digit, because
                    // next was read from there.
                    int value = 0;
                    size_t digits = 0;
                    while (digits < 3 && i < end && text[i] >= '0' && text[i] <= '7') {
                        value = value * 8 + (text[i] - '0');
                        ++i;
                        ++digits;
                    }
                    // The digit loop stops one past the last digit and the for loop advances
                    // again, so without this step the next character would be lost.
                    --i;
                    result += static_cast<char>(value);
                } else {
                    result += next;
                }
        }
    }
    return result;
}

Json to_json(const ChangedFile& file) {
    Json record = Json::object();
    record["path"] = file.path;
    record["status"] = file.status;
    record["additions"] = file.additions;
    record["deletions"] = file.deletions;
    if (file.patch) record["patch"] = *file.patch;
    return record;
}

// Only the path is required. A missing status becomes "modified", a count that is absent or not an
// integer becomes 0, and a missing patch stays absent.
std::optional<ChangedFile> changed_file_from_json(const Json& record) {
    const Json* path = find_member(record, "path");
    if (!path || !path->is_string()) return std::nullopt;
    ChangedFile file;
    file.path = path->get<std::string>();
    file.status = optional_string(record, "status").value_or("modified");
    const Json* additions = find_member(record, "additions");
    const Json* deletions = find_member(record, "deletions");
    file.additions = additions && additions->is_number_integer() ? additions->get<long long>() : 0;
    file.deletions = deletions && deletions->is_number_integer() ? deletions->get<long long>() : 0;
    file.patch = optional_string(record, "patch");
    return file;
}

std::vector<ChangedFile> parse_unified_diff(std::string_view diff_text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < diff_text.size()) {
        size_t end = diff_text.find('\n', start);
        if (end == std::string_view::npos) end = diff_text.size();
        lines.push_back(diff_text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<ChangedFile> files;
    std::vector<std::string_view> piece;
    auto flush = [&] {
        bool blank = std::all_of(piece.begin(), piece.end(), [](std::string_view line) {
            return line.find_first_not_of(" \t\r") == std::string_view::npos;
        });
        if (!blank)
            if (auto file = read_piece(piece)) files.push_back(std::move(*file));
        piece.clear();
    };
    for (std::string_view line : lines) {
        // Content lines of a hunk carry a leading marker, so this text at the start of a line
        // opens a new file. Lines before the first header form a piece of their own, which
        // read_piece drops unless they name a file.
        if (starts_with(line, "diff --git ") && !piece.empty()) flush();
        piece.push_back(line);
    }
    if (!piece.empty()) flush();
    return files;
}

}  // namespace quorvane::review

#include <spdlog/spdlog.h>

#include "core/git/mirror.hpp"

namespace quorvane::review {

std::optional<std::vector<ChangedFile>> read_mirror_diff(const Mirrors& mirrors, const MirrorHandle& handle) {
    if (!handle.base_range) return std::nullopt;
    try {
        MirrorLock lease = mirrors.lease();
        ToolRunOptions options;
        // File contents of a blob-less mirror are fetched on demand.
        options.authorization = handle.auth();
        ToolRunResult result = mirrors.tools().run_tool(
            "git", {"-C", handle.dir.string(), "diff", "--find-renames", *handle.base_range + "..." + handle.head_sha},
            options);
        if (result.code != 0) {
            spdlog::warn("Falling back to the GitHub diff: {}", git_error_message(result.stderr_text));
            return std::nullopt;
        }
        std::vector<ChangedFile> files = parse_unified_diff(result.stdout_text);
        if (files.empty()) return std::nullopt;
        return files;
    } catch (const std::exception& failure) {
        // The exception text may quote the authorization, so it is redacted before logging.
        spdlog::warn("Falling back to the GitHub diff: {}", redact_secrets(failure.what(), handle.auth()));
        return std::nullopt;
    }
}

}  // namespace quorvane::review
