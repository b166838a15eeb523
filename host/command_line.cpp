#include "host/command_line.hpp"

#include <charconv>

#include "core/util/error.hpp"
#include "host/background.hpp"

namespace quorvane::host {

HostOptions parse_host_options(const std::vector<std::string>& arguments) {
    HostOptions options;
    options.tick_period = kBackgroundTickPeriod;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size()) throw Error("The option " + word + " needs a value.");
            return arguments[++i];
        };
        auto address = [&](std::string& target) {
            target = value();
            service::check_testing_address(word, target);
        };
        if (word == "--automation")
            options.automation = true;
        else if (word == "--github-api-base")
            address(options.service.github_api_base);
        else if (word == "--github-web-base")
            address(options.service.github_web_base);
        else if (word == "--openrouter-base")
            address(options.service.openrouter_base);
        else if (word == "--background-tick-seconds") {
            const std::string& text = value();
            unsigned seconds = 0;
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
            if (error != std::errc() || end != text.data() + text.size() || seconds == 0 || seconds > 86400)
                throw Error("The option --background-tick-seconds needs a whole number of seconds from 1 to 86400.");
            options.tick_period = std::chrono::seconds(seconds);
        } else if (word == "-h" || word == "--help")
            options.show_help = true;
        else
            throw Error("Unknown option " + word + ".");
    }
    return options;
}

}  // namespace quorvane::host
