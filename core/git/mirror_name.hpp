#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvane::review {

// The mirror directory's name for a repository full name "owner/repo":
// lower-case owner + "__" + lower-case repo + ".git". Refused (the reason is
// returned instead) unless there are exactly two non-empty parts made only of
// ASCII letters, digits, ".", "_" and "-", neither contains ".." (which
// would make a name the directory commands refuse), and the owner neither
// contains "__" nor ends with "_" (so the first "__" of a name is always the
// separator and no two repositories share a mirror).
struct MirrorNameRefusal {
    std::string reason;
};
std::variant<std::string, MirrorNameRefusal> mirror_name(std::string_view full_name);

// "owner/repo" back from a mirror name: a final ".git" dropped and the first
// "__" replaced by "/".
std::string repository_from_mirror_name(std::string_view name);

// The address repositories are cloned from: the web host that belongs to the
// configured API (https://HOST/api/v3 → https://HOST; the public API → the
// public web host), unless a testing web base replaces it. No trailing "/".
std::string web_base_for(const std::optional<std::string>& api_base_url, const std::string& testing_web_base);

// web base + "/" + full name as stored (case kept) + ".git".
std::string clone_address(std::string_view web_base, std::string_view full_name);

}  // namespace quorvane::review
