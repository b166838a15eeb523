/*
 * Maps a repository's full name to its mirror directory name and back, and works out the address
 * it is cloned from. The mapping turns on "__" standing for the slash, so mirror_name refuses
 * owners that would make the first "__" ambiguous, and repository_from_mirror_name can then split
 * at it.
 */
#include "core/git/mirror_name.hpp"

#include <algorithm>
#include <cctype>

#include "core/accounts/github_settings.hpp"
#include "core/github/transport.hpp"
#include "core/util/text.hpp"

namespace quorvane::review {
namespace {

bool allowed(unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '_' || c == '-';
}

}  // namespace

std::variant<std::string, MirrorNameRefusal> mirror_name(std::string_view full_name) {
    auto slash = full_name.find('/');
    if (slash == std::string_view::npos || full_name.find('/', slash + 1) != std::string_view::npos)
        return MirrorNameRefusal{"expected an owner/repo name"};
    std::string_view owner = full_name.substr(0, slash);
    std::string_view repo = full_name.substr(slash + 1);
    // Names such as "/b" and "a/" pass the single-slash test and stop here, which also makes
    // owner.back() below valid.
    if (owner.empty() || repo.empty()) return MirrorNameRefusal{"expected an owner/repo name"};
    for (std::string_view part : {owner, repo}) {
        // The cast matters because isalnum is undefined for a negative char.
        if (!std::all_of(part.begin(), part.end(), [](char c) { return allowed(static_cast<unsigned char>(c)); }))
            return MirrorNameRefusal{"unsupported characters"};
        if (part.find("..") != std::string_view::npos) return MirrorNameRefusal{"unsupported characters"};
    }
    // The first "__" of a name must be the separator, or "a__b/c" and
    // "a/b__c" (and "a_/b" and "a/_b") would share one mirror.
    if (owner.find("__") != std::string_view::npos || owner.back() == '_')
        return MirrorNameRefusal{"an owner name with \"__\" or a final \"_\" is not supported"};
    // Lower-casing gives spellings that differ only in case one mirror: "Acme/Web" and "acme/web"
    // both become "acme__web.git".
    return ascii_lower(owner) + "__" + ascii_lower(repo) + ".git";
}

std::string repository_from_mirror_name(std::string_view name) {
    std::string result(name);
    if (result.size() >= 4 && result.compare(result.size() - 4, 4, ".git") == 0) result.resize(result.size() - 4);
    // Only the first "__" is replaced, so "acme__my__tool.git" gives "acme/my__tool". The lower
    // case stays, as the stored spelling cannot be recovered from the name.
    auto separator = result.find("__");
    if (separator != std::string::npos) result.replace(separator, 2, "/");
    return result;
}

std::string web_base_for(const std::optional<std::string>& api_base_url, const std::string& testing_web_base) {
    std::string base;
    if (!testing_web_base.empty()) {
        // The testing base wins even over a configured API.
        base = testing_web_base;
    } else if (api_base_url && !api_base_url->empty() && *api_base_url != accounts::kPublicApiBaseUrl) {
        // The settings keep only canonical addresses: https://HOST/api/v3.
        base = *api_base_url;
        const std::string suffix = "/api/v3";
        // A base that does not end in the suffix is kept whole.
        if (base.size() > suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0)
            base.resize(base.size() - suffix.size());
    } else {
        // Reached when the API address is absent, empty or the public one.
        base = std::string(accounts::kPublicWebBaseUrl);
    }
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// Counts on a web base without a final slash, as web_base_for returns it.
std::string clone_address(std::string_view web_base, std::string_view full_name) {
    return std::string(web_base) + "/" + std::string(full_name) + ".git";
}

}  // namespace quorvane::review
