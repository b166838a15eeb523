#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane {

// The key of every row that mirrors a GitHub object: a UUID-shaped text made
// from the 64-bit FNV-1a hash of the name's Unicode code points (never its
// bytes or UTF-16 units). Stable across runs and machines; changing the rule
// would orphan every stored row. Invalid UTF-8 counts as U+FFFD.
std::string derived_id(std::string_view name);

// "github:" + full name with its first "/" replaced by "~" + ":" + number.
std::string pull_request_id(std::string_view repository_full_name, long long number);

// A random version-4 UUID in its 36-character lower-case form.
// Thread safe.
std::string random_uuid();

using UuidNamespace = std::array<std::uint8_t, 16>;
// The name spaces of RFC 4122, appendix C.
extern const UuidNamespace kUuidNamespaceDns;
extern const UuidNamespace kUuidNamespaceUrl;

// A name-based version-5 (SHA-1) UUID of the UTF-8 bytes of `name` in the
// given name space, in lower-case text form.
std::string uuid_v5(const UuidNamespace& name_space, std::string_view name);

}  // namespace quorvane
