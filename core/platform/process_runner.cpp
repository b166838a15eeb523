/*
 * Starts a program in a process group of its own and gathers its output, exit code and the reason
 * it was stopped. A run finds the executable, builds argument and environment arrays, spawns under
 * the registry lock, then polls both output pipes and the child's exit until the pipes end or a
 * short grace after a kill runs out. The registry is the state shared between threads: it lets one
 * call end the groups of the runs in progress and block new ones. Within a run the order matters:
 * the stop callback goes first, then the group leaves the registry, and only then is the child
 * reaped.
 */
#include "core/platform/process_runner.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include "core/util/error.hpp"
#include "core/util/text.hpp"

extern char** environ;

namespace quorvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Every running child's process group, so quitting can end them all. A group
// leaves the registry before its leader is reaped: while the leader is an
// unreaped zombie its id cannot be reused, so a kill through the registry
// never reaches a stranger.
struct ChildRegistry {
    // Guards both fields below, and is held across the spawn as well, so starting a child and
    // ending them all cannot interleave.
    std::mutex mutex;
    std::set<pid_t> groups;
    // Once set, new runs throw until allow_children_again clears it.
    bool terminating = false;
};

// A function-local static is built on first use, and C++ makes that safe when several threads
// arrive together.
ChildRegistry& registry() {
    static ChildRegistry instance;
    return instance;
}

// Sole owner of one descriptor, where -1 means none. It closes on destruction, so an exception
// between opening the pipes and the end of a run leaks nothing.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    // The source is left at -1, so its destructor does not close the descriptor that has moved
    // here.
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    int get() const { return fd_; }
    // May be called repeatedly: after the first call the value is -1 and nothing is closed twice.
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

// O_CLOEXEC is set atomically with creation. Were it set later, a child spawned by another thread
// in between could inherit a write end and keep the reader from seeing the end of output.
Pipe make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw Error(std::string("Could not create a pipe: ") + std::strerror(errno) + ".");
    return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

// Filters the base environment first and applies the overrides afterwards, so an override can
// bring back a name that was unset. The map keeps one value per name, the last one written, and
// PATH is set at the end so that no override replaces it.
std::vector<std::string> child_environment(const ProcessRequest& request) {
    std::vector<std::pair<std::string, std::string>> entries;
    if (request.environment) {
        entries = *request.environment;
    } else {
        for (char** entry = environ; entry && *entry; ++entry) {
            std::string text = *entry;
            // Splits at the first equals sign, so "A=b=c" gives the name "A" and the value "b=c".
            auto equals = text.find('=');
            if (equals == std::string::npos) continue;
            entries.emplace_back(text.substr(0, equals), text.substr(equals + 1));
        }
    }
    auto removed = [&](const std::string& name) {
        if (name == "PATH") return true;
        if (std::find(request.unset_names.begin(), request.unset_names.end(), name) != request.unset_names.end())
            return true;
        return std::any_of(request.unset_prefixes.begin(), request.unset_prefixes.end(),
                           [&](const std::string& prefix) { return name.rfind(prefix, 0) == 0; });
    };
    std::map<std::string, std::string> environment;
    for (auto& [name, value] : entries)
        if (!removed(name)) environment[name] = value;
    for (const auto& [name, value] : request.overrides) environment[name] = value;
    environment["PATH"] = request.search_path;
    std::vector<std::string> result;
    result.reserve(environment.size());
    for (const auto& [name, value] : environment) result.push_back(name + "=" + value);
    return result;
}

// The pointers refer to the strings' own buffers, so the vector passed in must outlive the result
// and stay unchanged until the spawn is done. Three texts give four entries, since exec expects a
// closing null pointer.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// A descriptor that becomes readable when the child ends, so the wait loop
// notices an exited child whose descendants still hold the pipes open.
// Kernels without pidfd_open get a short polling interval instead.
FileDescriptor open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) return FileDescriptor(static_cast<int>(fd));
#else
    (void)pid;
#endif
    // Also reached when the headers know the call but it fails at run time. The empty descriptor
    // makes run fall back on child_has_exited.
    return FileDescriptor();
}

bool child_has_exited(pid_t pid) {
    // Zeroed because waitid with WNOHANG succeeds even when the child is still running; si_pid
    // then stays 0 and differs from pid. ECHILD, no such child left to wait for, counts as exited.
    siginfo_t info{};
    // WNOWAIT: look without reaping, so the group id stays reserved.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid == pid;
}

// A negative id addresses the whole group. The result is ignored, as a group that has already gone
// needs no kill.
void kill_group(pid_t group) { ::kill(-group, SIGKILL); }

// Ties the two spawn objects to a scope, so they are destroyed on the paths that throw as well.
struct SpawnAttributes {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnAttributes() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnAttributes() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

}  // namespace

std::optional<std::filesystem::path> find_program(const std::string& program, const std::string& search_path) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string::npos) return std::filesystem::path(program);
    size_t start = 0;
    // For "/usr/bin::/bin" the entries start at 0, 9 and 10: the second is empty and skipped, and
    // after the third, start becomes 15, past the size of 14, which ends the loop.
    while (start <= search_path.size()) {
        size_t end = search_path.find(':', start);
        if (end == std::string::npos) end = search_path.size();
        std::string directory = search_path.substr(start, end - start);
        if (!directory.empty()) {
            std::string candidate = directory + "/" + program;
            struct stat info{};
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return std::filesystem::path(candidate);
        }
        start = end + 1;
    }
    return std::nullopt;
}

ProcessResult SystemProcessRunner::run(const ProcessRequest& request) {
    auto executable = find_program(request.program, request.search_path);
    if (!executable) throw Error("Could not start " + request.program + ": command not found.");

    Pipe out = make_pipe();
    Pipe err = make_pipe();
    std::vector<std::string> argument_texts;
    argument_texts.push_back(request.program);
    argument_texts.insert(argument_texts.end(), request.arguments.begin(), request.arguments.end());
    std::vector<std::string> environment_texts = child_environment(request);
    std::vector<char*> argv = pointers(argument_texts);
    std::vector<char*> envp = pointers(environment_texts);

    SpawnAttributes spawn;
    // File actions run in the child in the order added. The pipe ends must be on 1 and 2 before
    // everything from 3 up is closed, and the copies dup2 makes do not carry O_CLOEXEC, so they
    // survive the exec.
    posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&spawn.actions, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&spawn.actions, err.write.get(), 2);
    if (request.working_directory)
        posix_spawn_file_actions_addchdir_np(&spawn.actions, request.working_directory->c_str());
    // Descriptors opened by other threads without O_CLOEXEC must not leak
    // into the child either.
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);
    // A signal mask and ignored signals are inherited through exec. The child therefore starts
    // with nothing blocked and default handling, whatever the calling thread has set.
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t all_signals;
    sigfillset(&all_signals);
    posix_spawnattr_setsigmask(&spawn.attributes, &no_signals);
    posix_spawnattr_setsigdefault(&spawn.attributes, &all_signals);
    // Group 0 means a new group whose id is the child's own pid, which is why pid serves as the
    // group id from here on.
    posix_spawnattr_setpgroup(&spawn.attributes, 0);
    posix_spawnattr_setflags(&spawn.attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    {
        // Spawn and insert form one step under the lock. terminate_all_children either comes
        // first, and this throws, or comes later and finds the group registered.
        std::lock_guard lock(registry().mutex);
        if (registry().terminating) throw Error("Could not start " + request.program + ": the app is quitting.");
        int failure = ::posix_spawn(&pid, executable->c_str(), &spawn.actions, &spawn.attributes, argv.data(),
                                    envp.data());
        if (failure != 0) {
            if (failure == ENOENT && request.working_directory)
                throw Error("Could not start " + request.program + ": the working directory " +
                            request.working_directory->string() + " does not exist.");
            throw Error("Could not start " + request.program + ": " + std::strerror(failure) + ".");
        }
        registry().groups.insert(pid);
    }
    // The parent must drop its write ends, or the reads below would never reach the end of output
    // even after the child is gone.
    out.write.reset();
    err.write.reset();

    ProcessResult result;
    std::atomic<bool> cancelled{false};
    {
        // If a stop was requested earlier, the callback runs right here, when pid is already
        // valid. Its destructor waits for a callback running on another thread, so leaving this
        // block before waitpid ensures that no late kill hits a reused id.
        std::stop_callback on_stop(request.stop, [&] {
            cancelled = true;
            kill_group(pid);
        });
        FileDescriptor exit_fd = open_pidfd(pid);
        const auto deadline = Clock::now() + request.time_limit;
        std::array<std::string, 2> raw;
        std::array<bool, 2> open = {true, true};
        std::array<int, 2> fds = {out.read.get(), err.read.get()};
        bool child_gone = false;
        // Set by the kills of this loop, not by the stop callback; a stop is noticed through the
        // pipes closing or the child's exit.
        bool killed = false;
        // After a kill, something that left our process group may still hold
        // the pipes; stop waiting for it after a short grace.
        std::optional<Clock::time_point> give_up_at;
        std::vector<char> buffer(64 * 1024);
        while (open[0] || open[1]) {
            auto now = Clock::now();
            if (killed && !give_up_at) give_up_at = now + std::chrono::seconds(2);
            if (give_up_at && now >= *give_up_at) break;
            if (!killed && now >= deadline) {
                result.timed_out = true;
                killed = true;
                kill_group(pid);
            }
            std::array<pollfd, 3> polled{};
            nfds_t count = 0;
            // Maps a poll slot back to its stream, as closed streams take no slot. With standard
            // output closed, slot 0 is stream 1 and slot 1 is the exit descriptor, marked -1.
            std::array<int, 3> stream_of{};
            for (int stream = 0; stream < 2; ++stream)
                if (open[stream]) {
                    stream_of[count] = stream;
                    polled[count++] = pollfd{fds[stream], POLLIN, 0};
                }
            // An exited child's descriptor stays readable, so polling it again would make every
            // later poll return at once.
            bool watching_exit = exit_fd.get() >= 0 && !child_gone;
            if (watching_exit) {
                stream_of[count] = -1;
                polled[count++] = pollfd{exit_fd.get(), POLLIN, 0};
            }
            // The added millisecond makes up for rounding down: with 10.4 ms left the wait is 11,
            // not 10, which would wake just before the deadline. Long limits wake at least once a
            // minute. A pass that has just killed the group may wait without limit, since the
            // child's death wakes it.
            int timeout_ms = -1;
            if (give_up_at) timeout_ms = 100;
            else if (!killed)
                timeout_ms = static_cast<int>(std::clamp<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1, 0, 60'000));
            if (!watching_exit && !child_gone) timeout_ms = timeout_ms < 0 ? 50 : std::min(timeout_ms, 50);
            int ready = ::poll(polled.data(), count, timeout_ms);
            if (ready < 0) {
                if (errno == EINTR) continue;
                kill_group(pid);
                killed = true;
                break;
            }
            for (nfds_t i = 0; i < count; ++i) {
                if (polled[i].revents == 0) continue;
                int stream = stream_of[i];
                if (stream < 0) {
                    child_gone = true;
                    continue;
                }
                ssize_t got = ::read(fds[stream], buffer.data(), buffer.size());
                if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                // Zero is the end of the stream; an error other than the two retried above is
                // treated the same way.
                if (got <= 0) {
                    open[stream] = false;
                    continue;
                }
                // With a cap of 100 and 90 bytes held, 10 more fit exactly, while 30 more keep 10
                // and stop the child. Later reads then append nothing but still drain the pipe.
                if (raw[stream].size() + static_cast<size_t>(got) > request.output_cap) {
                    if (!result.output_capped)
                        spdlog::warn("{} printed more than {} bytes on {}; it was stopped.", request.program,
                                     request.output_cap, stream == 0 ? "standard output" : "standard error");
                    result.output_capped = true;
                    raw[stream].append(buffer.data(), request.output_cap - raw[stream].size());
                    if (!killed) {
                        killed = true;
                        kill_group(pid);
                    }
                    continue;
                }
                raw[stream].append(buffer.data(), static_cast<size_t>(got));
            }
            if (!child_gone && exit_fd.get() < 0) child_gone = child_has_exited(pid);
            // The program ended but something it started still holds the
            // pipes: end the rest of its group so the read reaches its end.
            if (child_gone && !killed && (open[0] || open[1])) {
                killed = true;
                kill_group(pid);
            }
        }
        // Converted only once complete, because a multi-byte character may be split between two
        // reads.
        result.stdout_text = to_valid_utf8(raw[0]);
        result.stderr_text = to_valid_utf8(raw[1]);
    }
    {
        std::lock_guard lock(registry().mutex);
        registry().groups.erase(pid);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else {
        result.exit_code = -1;
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
    // A run killed on purpose never counts as a success, even if the leader
    // happened to exit 0 just before the kill reached it.
    result.cancelled = cancelled.load();
    if (result.timed_out || result.output_capped || result.cancelled) result.exit_code = -1;
    return result;
}

// Only signals the groups. Each run still collects its own child and takes its group out of the
// registry.
void terminate_all_children() {
    std::lock_guard lock(registry().mutex);
    registry().terminating = true;
    for (pid_t group : registry().groups) kill_group(group);
}

std::size_t running_child_count() {
    std::lock_guard lock(registry().mutex);
    return registry().groups.size();
}

void allow_children_again() {
    std::lock_guard lock(registry().mutex);
    registry().terminating = false;
}

}  // namespace quorvane::platform
