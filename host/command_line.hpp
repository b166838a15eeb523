#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/service/context.hpp"

namespace quorvane::host {

struct HostOptions {
    // Lets WebKitWebDriver drive the window (end-to-end tests only).
    bool automation = false;
    // Keeps WebKit's GPU compositing on a machine without a GPU render node
    // (end-to-end tests: WebKitWebDriver's window screenshots hang without it).
    bool keep_gpu_compositing = false;
    // Testing options: loopback fakes for the outside services, a shorter heartbeat.
    service::ServiceOptions service;
    std::chrono::milliseconds tick_period;
    bool show_help = false;
    std::string help;  // the text to print when show_help is set
};

// Throws cli::UsageError (an Error) with one sentence naming the option for
// anything missing, unknown or malformed. Needs no display: the host parses
// its options before GTK starts.
HostOptions parse_host_options(const std::vector<std::string>& arguments);

}  // namespace quorvane::host
