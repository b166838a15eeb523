#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>
#include <vector>

namespace quorvane::vault::testing {

// A forked copy of the test process that runs its steps one at a time, each
// when the test says so: the test starts a step, may start steps of other
// children, and then waits for it to finish. This orders the work of real
// processes exactly (one after the other, or at once) without sleeping.
// A step that throws ends the child with exit code 1 and its reason on
// standard error; the child exits with 0 after its last step. A child still
// running when the object goes is killed.
class SteppedChild {
public:
    explicit SteppedChild(std::vector<std::function<void()>> steps) {
        int channel[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
            throw std::runtime_error("socketpair failed");
        process_ = ::fork();
        if (process_ < 0) throw std::runtime_error("fork failed");
        if (process_ == 0) {
            ::close(channel[0]);
            for (auto& step : steps) {
                char signal = 0;
                if (::recv(channel[1], &signal, 1, 0) != 1) ::_exit(2);
                try {
                    step();
                } catch (const std::exception& failure) {
                    std::fprintf(stderr, "a child's step failed: %s\n", failure.what());
                    ::_exit(1);
                }
                if (::send(channel[1], "d", 1, MSG_NOSIGNAL) != 1) ::_exit(2);
            }
            // No destructors: the test's temporary directories belong to the parent.
            ::_exit(0);
        }
        ::close(channel[1]);
        channel_ = channel[0];
    }
    ~SteppedChild() {
        if (channel_ >= 0) ::close(channel_);
        if (process_ > 0 && !ended_) {
            ::kill(process_, SIGKILL);
            int status = 0;
            ::waitpid(process_, &status, 0);
        }
    }
    SteppedChild(const SteppedChild&) = delete;
    SteppedChild& operator=(const SteppedChild&) = delete;

    void start_step() { ::send(channel_, "g", 1, MSG_NOSIGNAL); }
    // True when the step finished; false when the child ended instead.
    bool finish_step() {
        char signal = 0;
        return ::recv(channel_, &signal, 1, 0) == 1;
    }
    // Waits for the child to end and returns its exit code (-1 when killed).
    int wait() {
        ::close(channel_);
        channel_ = -1;
        int status = 0;
        ::waitpid(process_, &status, 0);
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t process_ = -1;
    int channel_ = -1;
    bool ended_ = false;
};

}  // namespace quorvane::vault::testing
