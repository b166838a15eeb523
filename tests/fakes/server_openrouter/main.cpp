// A standalone fake OpenRouter for end-to-end tests: prints its port on the
// first line of standard output, then serves until standard input closes.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/fakes/fake_openrouter.hpp"

int main(int argc, char** argv) {
    std::string scenario_path;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        // A trailing --scenario without a file fails this test too and ends in the usage message
        // with exit code 2.
        if (word == "--scenario" && i + 1 < argc) {
            scenario_path = argv[++i];
        } else {
            std::cerr << "usage: quorvane-fake-openrouter [--scenario FILE]\n";
            return 2;
        }
    }
    try {
        quorvane::testing::FakeOpenRouter fake;
        if (!scenario_path.empty()) {
            std::ifstream in(scenario_path);
            if (!in) {
                std::cerr << "cannot read " << scenario_path << "\n";
                return 1;
            }
            std::stringstream text;
            text << in.rdbuf();
            fake.load_scenario(quorvane::Json::parse(text.str()));
        }
        // Printed only after the scenario is loaded, so a client that waits for the port meets the
        // full script. std::endl flushes, which a parent reading through a pipe depends on.
        std::cout << fake.port() << std::endl;
        std::string line;
        // Input lines are discarded; end of input leaves the block, and the fake's destructor
        // stops the server.
        while (std::getline(std::cin, line)) {
        }
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << "\n";
        return 1;
    }
    return 0;
}
