#include "core/platform/directories.hpp"

#include <algorithm>
#include <array>

#include "core/util/error.hpp"
#include "core/util/text.hpp"

namespace quorvane::platform {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const std::error_code& error) {
    throw Error(os_error_text(error));
}

// Removes an entry without following a symbolic link: a link goes, its target
// stays. Absence is success.
void remove_entry_if_exists(const fs::path& entry) {
    std::error_code error;
    fs::file_status status = fs::symlink_status(entry, error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory) return;
        fail(error);
    }
    if (status.type() == fs::file_type::not_found) return;
    if (status.type() == fs::file_type::directory)
        fs::remove_all(entry, error);
    else
        fs::remove(entry, error);
    if (error) fail(error);
}

// Removes a whole directory tree; a missing one is success.
void remove_tree(const fs::path& directory) {
    std::error_code error;
    fs::remove_all(directory, error);
    if (error && error != std::errc::no_such_file_or_directory) fail(error);
}

fs::path mirrors_dir(const AppPaths& paths) {
    return paths.data_dir / "mirrors";
}

}  // namespace

std::vector<std::string> mirror_dir_names(const AppPaths& paths) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(mirrors_dir(paths), error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory) return names;
        fail(error);
    }
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) fail(error);
        std::error_code type_error;
        // is_directory follows links: a link to a mirror counts as a mirror.
        bool directory = it->is_directory(type_error);
        if (type_error && type_error != std::errc::no_such_file_or_directory) fail(type_error);
        std::string name = it->path().filename().string();
        if (directory && is_valid_utf8(name)) names.push_back(std::move(name));
    }
    if (error) fail(error);
    std::sort(names.begin(), names.end());
    return names;
}

void delete_all_mirrors(const AppPaths& paths) {
    remove_tree(mirrors_dir(paths));
}

void remove_mirror_dir(const AppPaths& paths, const std::string& name) {
    // "." and ".." would name the mirrors directory or its parent. A control
    // character is refused too: a NUL ends the path the system sees, so
    // "\0" would otherwise name the mirrors directory itself.
    bool unsafe = name.empty() || name == "." || name.find('/') != std::string::npos ||
                  name.find('\\') != std::string::npos || name.find("..") != std::string::npos ||
                  std::any_of(name.begin(), name.end(), [](char c) {
                      auto byte = static_cast<unsigned char>(c);
                      return byte < 0x20 || byte == 0x7f;
                  });
    fs::path root = mirrors_dir(paths).lexically_normal();
    fs::path target = (mirrors_dir(paths) / name).lexically_normal();
    // Whatever the rule above misses, only a direct child of "mirrors" goes.
    if (!unsafe && (target.parent_path() != root || target.filename() != fs::path(name))) unsafe = true;
    if (unsafe) throw Error("Refusing to remove unsafe mirror name: " + name);
    remove_tree(target);
}

std::string codex_scratch_dir(const AppPaths& paths) {
    fs::path scratch = paths.local_data_dir / "codex-scratch";
    std::error_code error;
    fs::create_directories(scratch, error);
    if (error) fail(error);
    return to_valid_utf8(fs::absolute(scratch).string());
}

void prepare_review_worktree_for_codex(const AppPaths& paths, const std::string& worktree_path) {
    std::error_code error;
    fs::path root = fs::canonical(paths.data_dir / "review-worktrees", error);
    if (error) fail(error);
    fs::path worktree = fs::canonical(fs::path(worktree_path), error);
    if (error) fail(error);
    // Component by component, so "review-worktrees-old" is not inside.
    auto [root_end, worktree_it] = std::mismatch(root.begin(), root.end(), worktree.begin(), worktree.end());
    if (root_end != root.end()) throw Error("Review worktree is outside the app review-worktrees directory.");
    static constexpr std::array<const char*, 5> kAgentInstructionEntries = {"AGENTS.md", "CLAUDE.md", "CODEX.md",
                                                                            ".agents", ".codex"};
    // Matched in any letter case: a checkout on a case-insensitive file system
    // (or an agent that folds case) would still read "agents.md".
    auto lower = [](std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    };
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(worktree, error), end; !error && it != end; it.increment(error)) {
        const std::string name = lower(it->path().filename().string());
        for (const char* entry : kAgentInstructionEntries)
            if (name == lower(entry)) doomed.push_back(it->path());
    }
    if (error) fail(error);
    for (const fs::path& entry : doomed) remove_entry_if_exists(entry);
}

}  // namespace quorvane::platform
