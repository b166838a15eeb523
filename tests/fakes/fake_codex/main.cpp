// A stand-in for the Codex command-line agent. Tests copy this program into a
// directory on the runner's search path under the name "codex", beside a
// scenario file "codex-scenario.json" that says what to print and how to end:
//
//   { "stdoutLines": ["{...}", ...],  lines printed on standard output; when
//                                     they hold an agent message but end no
//                                     turn, a "turn.completed" line follows
//                                     them, as the real CLI prints after an
//                                     answer
//     "turnCompleted": false,         leave that line out (a turn cut short)
//     "stdoutHex": "ff fe",           raw bytes printed after them
//     "stderr": "text",               printed on standard error
//     "outputBytes": N,               that many more bytes on standard output
//     "exitCode": 0,
//     "delayMs": 0,                   a pause before printing (end-to-end runs)
//     "hang": false,                  never end; a child of its own hangs too
//     "holdPipe": "/path",            read this named pipe to its end before
//                                     printing (a test's hold, no sleeping)
//     "answers": { "--version": {…} } a scenario of its own for a start whose
//                                     arguments, joined by blanks, are the key
//                                     (the version and help probes) }
//
// Every start appends one JSON line to "codex-calls.jsonl" beside it: argv,
// the working directory, the names of its top-level entries ("entries"), the
// environment and the process id. A hanging run
// also writes its child's process id to "codex-children.txt".
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

void append_line(const fs::path& file, const std::string& line) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    std::string text = line + "\n";
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
    ::close(fd);
}

void write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::string from_hex(const std::string& hex) {
    std::string bytes;
    std::string digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string event_type(const Json& event) {
    if (!event.is_object() || !event.contains("type") || !event["type"].is_string()) return "";
    return event["type"].get<std::string>();
}

// Whether the lines answer without ending their turn, so a "turn.completed"
// is due after them.
// Holds until a writer has come and gone, or the test's release removed the
// pipe. A blocking open would race a release that removes the pipe: it can
// find the pipe just before the removal, yet start waiting for a writer only
// after the release closed its end, and then wait for ever.
void wait_for_release(const fs::path& pipe) {
    int fd = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return;  // released already
    char buffer[256];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        const bool writer_left = ::poll(&entry, 1, 20) > 0 && (entry.revents & POLLHUP);
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        std::error_code error;
        if (writer_left || !fs::exists(pipe, error)) break;
    }
    ::close(fd);
}

bool answers_without_ending_the_turn(const Json& lines) {
    bool answered = false;
    for (const Json& line : lines) {
        Json event = line.is_string() ? Json::parse(line.get<std::string>(), nullptr, false) : line;
        std::string type = event_type(event);
        if (type == "turn.completed" || type == "turn.failed") return false;
        if (type == "item.completed" && event.contains("item") && event_type(event["item"]) == "agent_message")
            answered = true;
    }
    return answered;
}

[[noreturn]] void hang_forever() {
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    fs::path self = fs::read_symlink("/proc/self/exe");
    fs::path dir = self.parent_path();

    Json record = Json::object();
    Json arguments = Json::array();
    for (int i = 0; i < argc; ++i) arguments.push_back(std::string(argv[i]));
    record["argv"] = arguments;
    std::error_code error;
    record["cwd"] = fs::current_path(error).string();
    Json entries = Json::array();
    for (fs::directory_iterator it(fs::current_path(error), error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path().filename().string());
    record["entries"] = entries;
    Json environment = Json::array();
    for (char** entry = environ; *entry; ++entry) environment.push_back(std::string(*entry));
    record["environment"] = environment;
    record["pid"] = static_cast<long>(::getpid());
    append_line(dir / "codex-calls.jsonl", record.dump(-1, ' ', false, Json::error_handler_t::replace));

    Json scenario = Json::object();
    std::ifstream in(dir / "codex-scenario.json");
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        scenario = Json::parse(text.str());
    }
    std::string joined;
    for (int i = 1; i < argc; ++i) joined += (i > 1 ? " " : "") + std::string(argv[i]);
    if (scenario.contains("answers") && scenario["answers"].contains(joined))
        scenario = Json(scenario["answers"][joined]);

    if (scenario.contains("holdPipe")) wait_for_release(scenario["holdPipe"].get<std::string>());
    if (scenario.value("delayMs", 0) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(scenario.value("delayMs", 0)));
    if (scenario.contains("stdoutLines")) {
        for (const Json& line : scenario["stdoutLines"])
            write_all(STDOUT_FILENO, (line.is_string() ? line.get<std::string>() : line.dump()) + "\n");
        if (scenario.value("turnCompleted", true) && answers_without_ending_the_turn(scenario["stdoutLines"]))
            write_all(STDOUT_FILENO, R"({"type":"turn.completed","usage":{"input_tokens":10,"output_tokens":5}})"
                                     "\n");
    }
    if (scenario.contains("stdoutHex")) write_all(STDOUT_FILENO, from_hex(scenario["stdoutHex"].get<std::string>()));
    if (scenario.contains("stderr")) write_all(STDERR_FILENO, scenario["stderr"].get<std::string>());
    long long remaining = scenario.value("outputBytes", 0LL);
    if (remaining > 0) {
        std::string chunk(65536, 'x');
        chunk.back() = '\n';
        while (remaining > 0) {
            size_t n = static_cast<size_t>(std::min<long long>(remaining, static_cast<long long>(chunk.size())));
            write_all(STDOUT_FILENO, chunk.substr(0, n));
            remaining -= static_cast<long long>(n);
        }
    }
    if (scenario.value("hang", false)) {
        pid_t child = ::fork();
        if (child == 0) hang_forever();
        append_line(dir / "codex-children.txt", std::to_string(child));
        hang_forever();
    }
    return scenario.value("exitCode", 0);
}
