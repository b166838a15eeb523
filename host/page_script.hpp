#pragma once

namespace quorvane::host {

// Injected at document start into the top frame of every page, before the
// page's own scripts: the host marker, the invoke/listen bridge, the event
// dispatcher the host calls, and the link click handler.
extern const char* const kPageScript;

// The name of the script message handler the bridge posts to.
inline constexpr const char* kBridgeHandlerName = "quorvane";

}  // namespace quorvane::host
