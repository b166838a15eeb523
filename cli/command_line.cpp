#include "cli/command_line.hpp"

#include <cctype>

namespace quorvane::cli {
namespace {

constexpr const char* kTestingGroup = "Testing options (loopback fakes only)";

std::string in_quotes(const std::string& text) {
    return "\"" + text + "\"";
}

bool looks_like_option(const std::string& word) {
    return word.size() > 1 && word[0] == '-';
}

// The apps of the command line as parsed: the program, then each named
// subcommand, outermost first.
std::vector<const CLI::App*> parsed_chain(const CLI::App& app) {
    std::vector<const CLI::App*> chain{&app};
    for (const CLI::App* current = &app;;) {
        auto named = current->get_subcommands();
        if (named.empty()) break;
        current = named.front();
        chain.push_back(current);
    }
    return chain;
}

std::string command_names(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
    if (names.empty()) return "";
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

// CLI11 names the option first in these messages: "--query: 1 required TEXT missing".
std::string option_named_in(const std::string& message) {
    auto colon = message.find(':');
    return colon == std::string::npos ? message : message.substr(0, colon);
}

std::string as_sentence(std::string text) {
    if (text.empty()) return "The command line could not be read.";
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (text.back() != '.') text += '.';
    return text;
}

std::string sentence_for(const CLI::App& app, const CLI::ParseError& error) {
    const std::string message = error.what();
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error))
        return "The option " + option_named_in(message) + " needs a value.";
    if (dynamic_cast<const CLI::RequiredError*>(&error)) {
        auto chain = parsed_chain(app);
        const CLI::App& innermost = *chain.back();
        if (message.rfind("A subcommand", 0) == 0) {
            // A misspelt command is kept aside as an extra word: name it.
            auto leftovers = app.remaining();
            if (!leftovers.empty())
                return (looks_like_option(leftovers.front()) ? "Unknown option " + leftovers.front() + "."
                                                             : "Unknown command " + in_quotes(leftovers.front()) +
                                                                   "; see " + app.get_name() + " --help.");
            return "Name a command: " + command_names(innermost) + " (see " + app.get_name() + " --help).";
        }
        // A required positional, e.g. "OPERATION is required".
        return "The " + innermost.get_name() + " command needs the " + message.substr(0, message.find(' ')) +
               " argument.";
    }
    return as_sentence(message);
}

// Words CLI11 kept aside (extras are allowed so that the sentence can name
// them): an unknown option, or a word a command does not take.
void refuse_leftovers(const CLI::App& app) {
    for (const CLI::App* level : parsed_chain(app)) {
        auto leftovers = level->remaining();
        if (leftovers.empty()) continue;
        const std::string& word = leftovers.front();
        if (looks_like_option(word)) throw UsageError("Unknown option " + word + ".");
        if (level == &app) {
            const char* what = app.get_subcommands({}).empty() ? "Unknown argument " : "Unknown command ";
            throw UsageError(what + in_quotes(word) + "; see " + app.get_name() + " --help.");
        }
        throw UsageError("The " + level->get_name() + " command does not take " + in_quotes(word) + ".");
    }
}

void allow_extras_everywhere(CLI::App& app) {
    app.allow_extras();
    for (CLI::App* sub : app.get_subcommands({})) allow_extras_everywhere(*sub);
}

void check_address(const std::string& option, const std::string& address) {
    if (address.empty()) return;
    try {
        service::check_testing_address(option, address);
    } catch (const Error& refused) {
        throw UsageError(refused.what());
    }
}

}  // namespace

void add_testing_options(CLI::App& app, service::ServiceOptions& options) {
    // On every subcommand too, so they may follow the command; a word a
    // command does not take then stays with that command for the sentence.
    for (CLI::App* sub : app.get_subcommands({})) add_testing_options(*sub, options);
    app.add_option("--github-api-base", options.github_api_base, "point GitHub's API at a loopback fake")
        ->type_name("URL")
        ->group(kTestingGroup);
    app.add_option("--github-web-base", options.github_web_base, "point GitHub's web host (clone addresses) at a fake")
        ->type_name("URL")
        ->group(kTestingGroup);
    app.add_option("--openrouter-base", options.openrouter_base, "point OpenRouter at a loopback fake")
        ->type_name("URL")
        ->group(kTestingGroup);
}

ParseResult parse_command_line(CLI::App& app, const std::vector<std::string>& arguments,
                               const service::ServiceOptions& testing) {
    allow_extras_everywhere(app);
    // CLI11 takes the words last to first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return ParseResult::HelpRequested;
    } catch (const CLI::CallForAllHelp&) {
        return ParseResult::HelpRequested;
    } catch (const CLI::ParseError& error) {
        throw UsageError(sentence_for(app, error));
    }
    refuse_leftovers(app);
    check_address("--github-api-base", testing.github_api_base);
    check_address("--github-web-base", testing.github_web_base);
    check_address("--openrouter-base", testing.openrouter_base);
    return ParseResult::Run;
}

std::string help_text(const CLI::App& app) {
    // The program's help hands over to the named subcommand's, under the full usage line.
    return app.help();
}

}  // namespace quorvane::cli
