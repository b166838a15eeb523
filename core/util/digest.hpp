#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// The lower-case hex SHA-256 of the bytes: the form every stored cache key
// and fingerprint takes.
std::string sha256_hex(std::string_view bytes);

}  // namespace quorvane
