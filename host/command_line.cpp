/*
 * Turns the host's arguments into HostOptions, with the shared testing options registered by the
 * cli library. Parsing fills the flags and keeps the two periods as text. These are checked and
 * converted only after a help request has been ruled out, and then override the defaults.
 */
#include "host/command_line.hpp"

#include <charconv>

#include "cli/command_line.hpp"
#include "core/background/schedule.hpp"

namespace quorvane::host {
namespace {

// The end check refuses trailing text: "30s" parses as 30 but stops at the "s". Signs, leading
// spaces, empty text and numbers too large for unsigned already fail in from_chars, and 0 is
// refused separately.
unsigned whole_seconds(const std::string& option, const std::string& text) {
    unsigned seconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || seconds == 0 || seconds > 86400)
        throw cli::UsageError("The option " + option + " needs a whole number of seconds from 1 to 86400.");
    return seconds;
}

}  // namespace

HostOptions parse_host_options(const std::vector<std::string>& arguments) {
    HostOptions options;
    options.tick_period = background::kCycleInterval;
    // Kept as text so that whole_seconds judges the value and words the error.
    std::string tick_seconds;
    std::string release_seconds;

    CLI::App app("The Quorvane desktop app: the pull requests waiting on your review.", "quorvane");
    app.add_flag("--automation", options.automation, "let WebKitWebDriver drive the window (end-to-end tests)");
    app.add_flag("--keep-gpu-compositing", options.keep_gpu_compositing,
                 "keep GPU compositing without a GPU render node (WebDriver screenshots need it)")
        ->group("Testing options (loopback fakes only)");
    cli::add_testing_options(app, options.service);
    app.add_option("--background-tick-seconds", tick_seconds,
                   "run the background cycle every N seconds, without a random spread")
        ->type_name("N")
        ->group("Testing options (loopback fakes only)");
    app.add_option("--release-window-seconds", release_seconds,
                   "end the window's process after it has been hidden N seconds (default 60)")
        ->type_name("N")
        ->group("Testing options (loopback fakes only)");

    if (cli::parse_command_line(app, arguments, options.service) == cli::ParseResult::HelpRequested) {
        options.show_help = true;
        options.help = cli::help_text(app);
        return options;
    }
    // The count tells an absent option from one given with an empty value, which must be refused.
    // A value of 30 becomes 30000 ms.
    if (app.count("--background-tick-seconds") > 0) {
        options.tick_period = std::chrono::seconds(whole_seconds("--background-tick-seconds", tick_seconds));
        options.tick_period_given = true;
    }
    // This must come before the explicit option, which wins over automation: --automation alone
    // gives no limit, together with --release-window-seconds 5 it gives 5 seconds, and with
    // neither the limit stays at 60.
    if (options.automation) options.release_window_after.reset();
    if (app.count("--release-window-seconds") > 0)
        options.release_window_after = std::chrono::seconds(whole_seconds("--release-window-seconds", release_seconds));
    return options;
}

}  // namespace quorvane::host
