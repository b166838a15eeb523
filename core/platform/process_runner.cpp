#include "core/platform/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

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

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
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

Pipe make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw Error(std::string("Could not create a pipe: ") + std::strerror(errno) + ".");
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

void kill_group(pid_t group) {
    ::kill(-group, SIGKILL);
}

// What a child that could not start reports through its status pipe before
// it exits: the step that failed and its errno.
struct StartFailure {
    enum class Step : int { WorkingDirectory, Exec } step;
    int error;
};

// Descriptors 0-2 are the child's standard streams; ours must lie above
// them, or moving one into place would overwrite another.
FileDescriptor above_standard_streams(FileDescriptor fd) {
    if (fd.get() > 2) return fd;
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) throw Error(std::string("Could not create a pipe: ") + std::strerror(errno) + ".");
    return FileDescriptor(moved);
}

Pipe make_child_pipe() {
    Pipe pipe = make_pipe();
    return Pipe{above_standard_streams(std::move(pipe.read)), above_standard_streams(std::move(pipe.write))};
}

// Everything the child needs, made before fork: after it, in a process with
// other threads, the child may only make system calls (no allocation, no
// locks) until exec.
struct ChildStart {
    const char* executable;
    char* const* argv;
    char* const* envp;
    const char* working_directory;  // null: ours
    int null_input;
    int output;
    int error_output;
    int status;  // close-on-exec: reaches EOF when exec succeeds
    pid_t parent;
};

[[noreturn]] void report_and_exit(int status_fd, StartFailure::Step step, int error) {
    StartFailure failure{step, error};
    ssize_t ignored = ::write(status_fd, &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
}

[[noreturn]] void start_child(const ChildStart& start) {
    // The child dies with the thread that started it; if that happened
    // before this line, nobody would ever end it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != start.parent) ::_exit(127);
    ::setpgid(0, 0);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        if (signal_number != SIGKILL && signal_number != SIGSTOP) ::sigaction(signal_number, &default_action, nullptr);
    ::dup2(start.null_input, 0);
    ::dup2(start.output, 1);
    ::dup2(start.error_output, 2);
    int status = start.status;
    if (status != 3) {
        ::dup2(status, 3);
        status = 3;
    }
    ::fcntl(status, F_SETFD, FD_CLOEXEC);
    // Descriptors opened by other threads without O_CLOEXEC must not leak
    // into the child either.
    if (::syscall(SYS_close_range, 4U, ~0U, 0U) != 0) {
        rlimit limit{};
        int highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                          ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                          : 1 << 16;
        for (int fd = 4; fd < highest; ++fd) ::close(fd);
    }
    if (start.working_directory && ::chdir(start.working_directory) != 0)
        report_and_exit(status, StartFailure::Step::WorkingDirectory, errno);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
    ::execve(start.executable, start.argv, start.envp);
    report_and_exit(status, StartFailure::Step::Exec, errno);
}

// Waits until the child has exec'd (nothing) or failed to (what failed).
std::optional<StartFailure> read_start_status(int status_fd) {
    StartFailure failure{};
    auto* bytes = reinterpret_cast<char*>(&failure);
    size_t got = 0;
    while (got < sizeof failure) {
        ssize_t n = ::read(status_fd, bytes + got, sizeof failure - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < sizeof failure) return std::nullopt;
    return failure;
}

}  // namespace

std::optional<std::filesystem::path> find_program(const std::string& program, const std::string& search_path) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string::npos) return std::filesystem::path(program);
    size_t start = 0;
    while (start <= search_path.size()) {
        size_t end = search_path.find(':', start);
        if (end == std::string::npos) end = search_path.size();
        std::string directory = search_path.substr(start, end - start);
        if (!directory.empty()) {
            std::string candidate = directory + "/" + program;
            struct stat info {};
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0)
                return std::filesystem::path(candidate);
        }
        start = end + 1;
    }
    return std::nullopt;
}

ProcessResult SystemProcessRunner::run(const ProcessRequest& request) {
    auto executable = find_program(request.program, request.search_path);
    if (!executable) throw Error("Could not start " + request.program + ": command not found.");

    Pipe out = make_child_pipe();
    Pipe err = make_child_pipe();
    std::vector<std::string> argument_texts;
    argument_texts.push_back(request.program);
    argument_texts.insert(argument_texts.end(), request.arguments.begin(), request.arguments.end());
    std::vector<std::string> environment_texts = child_environment(request);
    std::vector<char*> argv = pointers(argument_texts);
    std::vector<char*> envp = pointers(environment_texts);

    FileDescriptor null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (null_input.get() < 0) throw Error(std::string("Could not open /dev/null: ") + std::strerror(errno) + ".");
    null_input = above_standard_streams(std::move(null_input));
    Pipe start_status = make_child_pipe();
    const ChildStart start{
        .executable = executable->c_str(),
        .argv = argv.data(),
        .envp = envp.data(),
        .working_directory = request.working_directory ? request.working_directory->c_str() : nullptr,
        .null_input = null_input.get(),
        .output = out.write.get(),
        .error_output = err.write.get(),
        .status = start_status.write.get(),
        .parent = ::getpid(),
    };

    pid_t pid = -1;
    {
        std::lock_guard lock(registry().mutex);
        if (registry().terminating) throw Error("Could not start " + request.program + ": the app is quitting.");
        pid = ::fork();
        if (pid == 0) start_child(start);
        if (pid < 0) throw Error("Could not start " + request.program + ": " + std::strerror(errno) + ".");
        // Also from here, so the group exists before anyone can kill it;
        // whichever of the two calls comes second fails harmlessly.
        ::setpgid(pid, pid);
        registry().groups.insert(pid);
    }
    start_status.write.reset();
    null_input.reset();
    if (auto failure = read_start_status(start_status.read.get())) {
        {
            std::lock_guard lock(registry().mutex);
            registry().groups.erase(pid);
        }
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (failure->step == StartFailure::Step::WorkingDirectory)
            throw Error("Could not start " + request.program + ": the working directory " +
                        request.working_directory->string() + " does not exist.");
        throw Error("Could not start " + request.program + ": " + std::strerror(failure->error) + ".");
    }
    out.write.reset();
    err.write.reset();

    ProcessResult result;
    std::atomic<bool> cancelled{false};
    {
        std::stop_callback on_stop(request.stop, [&] {
            cancelled = true;
            kill_group(pid);
        });
        FileDescriptor exit_fd = open_pidfd(pid);
        const bool limited = request.time_limit.has_value();
        const Clock::time_point deadline = limited ? Clock::now() + *request.time_limit : Clock::time_point::max();
        std::array<std::string, 2> raw;
        std::array<bool, 2> open = {true, true};
        std::array<int, 2> fds = {out.read.get(), err.read.get()};
        bool child_gone = false;
        bool killed = false;
        // After a kill, something that left our process group may still hold
        // the pipes; stop waiting for it after a short grace.
        std::optional<Clock::time_point> give_up_at;
        std::vector<char> buffer(64 * 1024);
        while (open[0] || open[1]) {
            auto now = Clock::now();
            if (killed && !give_up_at) give_up_at = now + std::chrono::seconds(2);
            if (give_up_at && now >= *give_up_at) break;
            if (!killed && limited && now >= deadline) {
                result.timed_out = true;
                killed = true;
                kill_group(pid);
            }
            std::array<pollfd, 3> polled{};
            nfds_t count = 0;
            std::array<int, 3> stream_of{};
            for (int stream = 0; stream < 2; ++stream)
                if (open[stream]) {
                    stream_of[count] = stream;
                    polled[count++] = pollfd{fds[stream], POLLIN, 0};
                }
            bool watching_exit = exit_fd.get() >= 0 && !child_gone;
            if (watching_exit) {
                stream_of[count] = -1;
                polled[count++] = pollfd{exit_fd.get(), POLLIN, 0};
            }
            int timeout_ms = -1;
            if (give_up_at)
                timeout_ms = 100;
            else if (!killed && limited)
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
                if (got <= 0) {
                    open[stream] = false;
                    continue;
                }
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
        result.stdout_text = to_valid_utf8(raw[0]);
        result.stderr_text = to_valid_utf8(raw[1]);
    }
    bool quitting = false;
    {
        std::lock_guard lock(registry().mutex);
        registry().groups.erase(pid);
        quitting = registry().terminating;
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
    result.cancelled = cancelled.load() || (quitting && result.signal == SIGKILL);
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
