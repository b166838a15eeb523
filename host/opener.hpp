#pragma once

#include <string>
#include <string_view>

namespace quorvane::host {

// The page may hand only these to the desktop: http, https, mailto, tel.
bool is_openable_url(std::string_view url);

// Asks the desktop to open the address with the user's default handler,
// without waiting for it. Throws Error with the desktop's reason.
void open_with_default_handler(const std::string& url);

}  // namespace quorvane::host
