/*
 * Works out the directories in which programs are looked up, and joins them into one search path.
 * Candidates go through a single filter that drops relative paths and repeats, so a directory
 * keeps the place where it first appeared and the inherited PATH wins over the built-in guesses.
 * The nvm part follows alias files to a version selector and then scans the installed versions for
 * the highest match. Nothing is cached: each call reads the disk again, and a missing nvm
 * directory just adds nothing.
 */
#include "core/git/tool_search.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <fstream>

#include "core/util/text.hpp"

namespace quorvane::review {
namespace {

namespace fs = std::filesystem;

using NodeVersion = std::array<long, 3>;

// "v22.11.0" → {22, 11, 0}; nothing for anything else.
std::optional<NodeVersion> parse_node_version(std::string_view name) {
    if (name.size() < 2 || name.front() != 'v') return std::nullopt;
    NodeVersion version{};
    const char* at = name.data() + 1;
    const char* end = name.data() + name.size();
    for (size_t part = 0; part < version.size(); ++part) {
        if (part > 0) {
            if (at == end || *at != '.') return std::nullopt;
            ++at;
        }
        // from_chars skips no leading blanks and reports a number too large for long as an error,
        // so such names are refused rather than misread.
        auto [next, error] = std::from_chars(at, end, version[part]);
        if (error != std::errc() || next == at) return std::nullopt;
        at = next;
    }
    // A suffix is left over here, so "v22.0.0-rc.1" does not count as a version.
    if (at != end) return std::nullopt;
    return version;
}

// What an alias file names: its first line, trimmed.
std::optional<std::string> read_alias(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    std::string name = trim(line);
    if (name.empty()) return std::nullopt;
    return name;
}

// An alias name stays inside the alias directory.
bool is_alias_name(const std::string& name) {
    // front() needs a non-empty name, which read_alias guarantees. An absolute name must be
    // refused because operator/ would discard the alias directory in front of it.
    if (name.front() == '/') return false;
    for (const auto& part : fs::path(name))
        if (part == "..") return false;
    return true;
}

}  // namespace

std::vector<std::string> search_path_directories(std::string_view search_path) {
    std::vector<std::string> directories;
    size_t start = 0;
    // "<=" lets the loop also see the empty piece after a trailing colon; start then passes size()
    // and the loop ends. "/a::/b:" gives "/a" and "/b".
    while (start <= search_path.size()) {
        size_t end = search_path.find(':', start);
        if (end == std::string_view::npos) end = search_path.size();
        if (end > start) directories.emplace_back(search_path.substr(start, end - start));
        start = end + 1;
    }
    return directories;
}

std::optional<fs::path> nvm_default_node_bin(const fs::path& home) {
    const fs::path nvm = home / ".nvm";
    std::optional<std::string> name = read_alias(nvm / "alias" / "default");
    // Aliases may name aliases ("lts/*" → "lts/jod" → "v22.11.0"); a loop
    // of them ends here.
    for (int hop = 0; hop < 8 && name && is_alias_name(*name); ++hop) {
        std::optional<std::string> next = read_alias(nvm / "alias" / *name);
        // A name without an alias file is the end of the chain and becomes the selector: "lts/jod"
        // leads to "v22.11.0", which has no file, so "v22.11.0" is kept.
        if (!next) break;
        name = next;
    }
    if (!name || *name == "system") return std::nullopt;

    const bool newest_of_all = *name == "node" || *name == "stable";
    // "22", "22.11" and "v22.11.0" all select by leading version parts.
    std::string wanted = name->front() == 'v' ? name->substr(1) : *name;
    std::optional<NodeVersion> best;
    fs::path best_bin;
    std::error_code error;
    // The error_code forms don't throw: a missing directory skips the loop, and a failure midway
    // ends the scan with the best match found so far.
    for (fs::directory_iterator it(nvm / "versions" / "node", error), end; !error && it != end; it.increment(error)) {
        std::string directory = it->path().filename().string();
        std::optional<NodeVersion> version = parse_node_version(directory);
        if (!version) continue;
        std::string number = directory.substr(1);
        // The added dot makes the match stop at a whole version part: "22" selects "22.11.0" but
        // not "220.1.0".
        bool matches = newest_of_all || number == wanted || number.rfind(wanted + ".", 0) == 0;
        std::error_code ignored;
        if (!matches || !fs::is_directory(it->path() / "bin", ignored)) continue;
        // Arrays compare part by part as numbers, so 22.11.0 beats 22.9.0, which a text comparison
        // would get wrong.
        if (!best || *version > *best) {
            best = version;
            best_bin = it->path() / "bin";
        }
    }
    if (!best) return std::nullopt;
    return best_bin;
}

std::vector<std::string> tool_search_directories(const fs::path& home, std::string_view inherited_path) {
    std::vector<std::string> directories;
    auto add = [&](std::string directory) {
        // This also covers the directories below home: with an empty or relative home they are
        // relative themselves and are dropped.
        if (directory.empty() || directory.front() != '/') return;
        while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
        // The comparison is on text, after trailing slashes are cut, so "/usr/bin/" and "/usr/bin"
        // count as one, while a link and its target both stay.
        if (std::find(directories.begin(), directories.end(), directory) == directories.end())
            directories.push_back(std::move(directory));
    };
    for (std::string& directory : search_path_directories(inherited_path)) add(std::move(directory));
    for (const char* below_home :
         {".local/bin", ".npm-global/bin", ".volta/bin", ".local/share/pnpm", ".bun/bin", ".cargo/bin"})
        add((home / below_home).string());
    if (std::optional<fs::path> node_bin = nvm_default_node_bin(home)) add(node_bin->string());
    for (const char* system : {"/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin", "/usr/bin", "/bin"}) add(system);
    return directories;
}

std::string tool_search_path(const fs::path& home, std::string_view inherited_path) {
    return join(tool_search_directories(home, inherited_path), ":");
}

std::string tool_search_path(const fs::path& home) {
    const char* inherited = std::getenv("PATH");
    // getenv returns null when PATH is unset, and a string_view must not be built from null.
    return tool_search_path(home, inherited ? inherited : "");
}

}  // namespace quorvane::review
