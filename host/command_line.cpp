#include "host/command_line.hpp"

#include <charconv>

#include "cli/command_line.hpp"
#include "core/background/schedule.hpp"

namespace quorvane::host {

HostOptions parse_host_options(const std::vector<std::string>& arguments) {
    HostOptions options;
    options.tick_period = background::kCycleInterval;
    std::string tick_seconds;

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

    if (cli::parse_command_line(app, arguments, options.service) == cli::ParseResult::HelpRequested) {
        options.show_help = true;
        options.help = cli::help_text(app);
        return options;
    }
    if (app.count("--background-tick-seconds") > 0) {
        unsigned seconds = 0;
        auto [end, error] = std::from_chars(tick_seconds.data(), tick_seconds.data() + tick_seconds.size(), seconds);
        if (error != std::errc() || end != tick_seconds.data() + tick_seconds.size() || seconds == 0 || seconds > 86400)
            throw cli::UsageError(
                "The option --background-tick-seconds needs a whole number of seconds from 1 to 86400.");
        options.tick_period = std::chrono::seconds(seconds);
        options.tick_period_given = true;
    }
    return options;
}

}  // namespace quorvane::host
