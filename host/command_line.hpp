#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/service/context.hpp"

namespace quorvane::host {

struct HostOptions {
    // Lets WebKitWebDriver drive the window (end-to-end tests only).
    bool automation = false;
    // Testing options: loopback fakes for the outside services, a shorter heartbeat.
    service::ServiceOptions service;
    std::chrono::milliseconds tick_period;
    bool show_help = false;
};

inline constexpr const char* kHostUsage =
    "usage: quorvane [options]\n"
    "\n"
    "  --automation                    let WebKitWebDriver drive the window (end-to-end tests)\n"
    "\n"
    "testing options (loopback fakes only):\n"
    "  --github-api-base URL  --github-web-base URL  --openrouter-base URL\n"
    "  --background-tick-seconds N     emit the background heartbeat every N seconds\n";

// Throws Error naming the option for anything unknown or malformed.
HostOptions parse_host_options(const std::vector<std::string>& arguments);

}  // namespace quorvane::host
