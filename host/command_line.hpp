#pragma once

#include <chrono>
#include <optional>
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
    // Testing options: loopback fakes for the outside services, a shorter
    // period of the background cycle.
    service::ServiceOptions service;
    // The background cycle's period; when given on the command line it
    // replaces the interval and its random spread.
    std::chrono::milliseconds tick_period;
    bool tick_period_given = false;
    // How long the window may stay hidden before its process ends; none:
    // never (the default under automation, whose session lives in it).
    std::optional<std::chrono::milliseconds> release_window_after = std::chrono::seconds(60);
    bool show_help = false;
    std::string help;  // the text to print when show_help is set
};

// Throws cli::UsageError (an Error) with one sentence naming the option for
// anything missing, unknown or malformed. Needs no display: the host parses
// its options before GTK starts.
HostOptions parse_host_options(const std::vector<std::string>& arguments);

}  // namespace quorvane::host
