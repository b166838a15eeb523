#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::domain {

// The address to open for a pull request, or nothing when `url` cannot be
// trusted to lead to that pull request on a GitHub host: an https address
// without credentials, query, fragment or port, on github.com or an
// enterprise host (a "github" or "ghe" name part), whose path is exactly
// owner/name/pull/number of this very pull request. The page applies the same
// rule before it shows a link; the host applies it again before it hands an
// address from the page to the desktop.
//
// `allowed_origin` (the testing web host, "http://127.0.0.1:PORT") also
// passes when given. The result is rebuilt from the checked parts.
std::optional<std::string> pull_request_web_url(std::string_view url, std::string_view repository, std::uint64_t number,
                                                std::string_view allowed_origin = {});

}  // namespace quorvane::domain
