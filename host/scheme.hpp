#pragma once

#include <webkit2/webkit2.h>

namespace quorvane::host {

// Serves the embedded front end at quorvane://app/…: each response carries
// the content-security policy, whatever its status. Registers the scheme as
// secure and CORS-enabled (module scripts need both). Call before any load.
void register_app_scheme(WebKitWebContext* context);

}  // namespace quorvane::host
