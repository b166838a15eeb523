#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::review {

// Where git and codex are looked up, in this order and each directory once:
// the absolute directories of `inherited_path` (the PATH the app was started
// with), then where Linux users' installers put programs under `home`
// (~/.local/bin, ~/.npm-global/bin, ~/.volta/bin, ~/.local/share/pnpm,
// ~/.bun/bin, ~/.cargo/bin, the bin directory of nvm's default node), then
// Homebrew's Linux prefix and the system's (/usr/local/bin, /usr/bin, /bin).
//
// Relative entries of the inherited PATH are left out: they would be looked
// up from whatever directory a child runs in, an untrusted checkout among
// them.
std::vector<std::string> tool_search_directories(const std::filesystem::path& home, std::string_view inherited_path);

// Those directories joined with ":".
std::string tool_search_path(const std::filesystem::path& home, std::string_view inherited_path);

// As above, with the PATH of this process.
std::string tool_search_path(const std::filesystem::path& home);

// The directories of a colon-separated search path in order, empty entries
// left out (they are never searched).
std::vector<std::string> search_path_directories(std::string_view search_path);

// The bin directory of the node that nvm's default alias names
// (~/.nvm/alias/default, following aliases such as "lts/*" to a version;
// "22" or "node" pick the newest installed match), or nothing when there is
// none installed.
std::optional<std::filesystem::path> nvm_default_node_bin(const std::filesystem::path& home);

}  // namespace quorvane::review
