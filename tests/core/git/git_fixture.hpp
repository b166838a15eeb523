#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/platform/process_runner.hpp"

// Real git on repositories the test makes: a "GitHub" of bare repositories
// under a directory served over file://, and a git wrapper that records every
// invocation before running the real git.
namespace quorvane::review::testing {
namespace fs = std::filesystem;

// Runs a shell script with git in a fixed environment of its own (no user
// configuration, fixed identity and dates); throws with the output when it
// fails. Returns standard output.
inline std::string sh(const std::string& script, const fs::path& directory = fs::current_path()) {
    platform::SystemProcessRunner runner;
    platform::ProcessRequest request;
    request.program = "sh";
    request.arguments = {"-c", "set -e\n" + script};
    request.search_path = "/usr/bin:/bin";
    request.working_directory = directory;
    request.unset_prefixes = {"GIT_"};
    request.overrides = {{"GIT_CONFIG_GLOBAL", "/dev/null"},          {"GIT_CONFIG_NOSYSTEM", "1"},
                         {"GIT_AUTHOR_NAME", "Ada Author"},           {"GIT_AUTHOR_EMAIL", "ada@example.com"},
                         {"GIT_COMMITTER_NAME", "Ada Author"},        {"GIT_COMMITTER_EMAIL", "ada@example.com"},
                         {"GIT_AUTHOR_DATE", "2026-03-01T10:00:00Z"}, {"GIT_COMMITTER_DATE", "2026-03-01T10:00:00Z"}};
    platform::ProcessResult result = runner.run(request);
    if (result.exit_code != 0)
        throw std::runtime_error("script failed: " + script + "\n" + result.stdout_text + result.stderr_text);
    return result.stdout_text;
}

inline std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

inline std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A fake GitHub of bare repositories below `root`, reached as file://root.
// Each repository gets a work clone in which the test makes commits.
class GitRemote {
public:
    explicit GitRemote(fs::path root) : root_(std::move(root)) {}

    std::string web_base() const { return "file://" + root_.string(); }
    fs::path bare(const std::string& full_name) const { return root_ / (full_name + ".git"); }
    fs::path work(const std::string& full_name) const { return root_ / "work" / full_name; }

    // A repository whose main branch holds the given files.
    void create(const std::string& full_name) {
        fs::create_directories(bare(full_name));
        sh("git init -q --bare -b main . && git config uploadpack.allowFilter true && "
           "git config uploadpack.allowAnySHA1InWant true",
           bare(full_name));
        fs::create_directories(work(full_name));
        sh("git init -q -b main . && git remote add origin '" + bare(full_name).string() + "'", work(full_name));
    }

    // Commits everything in the work tree on the current branch.
    std::string commit(const std::string& full_name, const std::string& message) {
        return trimmed(sh("git add -A && git commit -q --allow-empty -m '" + message + "' && git rev-parse HEAD",
                          work(full_name)));
    }

    void checkout(const std::string& full_name, const std::string& branch, bool create = false) {
        sh(std::string("git checkout -q ") + (create ? "-b " : "") + branch, work(full_name));
    }

    void push_branch(const std::string& full_name, const std::string& branch) {
        sh("git push -q -f origin " + branch + ":refs/heads/" + branch, work(full_name));
    }

    // Publishes the current HEAD as refs/pull/N/head.
    void push_pull(const std::string& full_name, int number) {
        sh("git push -q -f origin HEAD:refs/pull/" + std::to_string(number) + "/head", work(full_name));
    }

    void write(const std::string& full_name, const std::string& path, const std::string& text) {
        write_text(work(full_name) / path, text);
    }

    // Forgets every object no ref reaches, as GitHub eventually does with a
    // force-pushed commit.
    void collect_garbage(const std::string& full_name) {
        sh("git reflog expire --expire=now --all && git gc -q --prune=now", bare(full_name));
    }

private:
    fs::path root_;
};

// A "git" that appends its arguments and its GIT_*/LC_ALL/SSH_ASKPASS
// environment to `log`, optionally waits on a hold for one subcommand, then
// runs the real git. With a file "kill-after-SUBCOMMAND" beside it, the next
// such run does its work and is then killed (SIGKILL) before it can report,
// as a quit or a limit ends a git that was nearly done.
//   ARGV [arg] [arg] …
//   ENV NAME=value
inline void write_git_wrapper(const fs::path& directory, const fs::path& log) {
    const std::string hold = (directory / "hold-").string();
    const std::string kill_after = (directory / "kill-after-").string();
    write_text(directory / "git",
               "#!/bin/sh\n"
               "{ printf 'ARGV'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; printf '\\n';\n"
               "  env | grep -E '^(GIT_|LC_ALL=|SSH_ASKPASS=|PATH=)' | sed 's/^/ENV /'; } >> '" +
                   log.string() +
                   "'\n"
                   "for a in \"$@\"; do\n"
                   "  if [ -p '" +
                   hold +
                   "'\"$a\" ]; then\n"
                   "    echo \"HELD $a\" >> '" +
                   log.string() +
                   "'\n"
                   "    cat '" +
                   hold +
                   "'\"$a\" > /dev/null\n"
                   "    break\n"
                   "  fi\n"
                   "done\n"
                   "for a in \"$@\"; do\n"
                   "  if [ -e '" +
                   kill_after +
                   "'\"$a\" ]; then\n"
                   "    rm -f '" +
                   kill_after +
                   "'\"$a\"\n"
                   "    /usr/bin/git \"$@\"\n"
                   "    kill -KILL $$\n"
                   "  fi\n"
                   "done\n"
                   "exec /usr/bin/git \"$@\"\n");
    fs::permissions(directory / "git", fs::perms::owner_all);
}

// Holds the next git invocation with `subcommand` among its arguments until
// release() (a named pipe the wrapper reads).
class GitHold {
public:
    GitHold(const fs::path& wrapper_dir, const std::string& subcommand) : fifo_(wrapper_dir / ("hold-" + subcommand)) {
        sh("mkfifo '" + fifo_.string() + "'");
    }
    ~GitHold() { release(); }
    // Unblocks the held git: a writer that opens and closes the pipe ends the
    // wrapper's read; the pipe is gone before that, so later calls pass.
    // Never blocks (O_RDWR opens a pipe without waiting for a reader).
    void release() {
        if (released_) return;
        released_ = true;
        int fd = ::open(fifo_.c_str(), O_RDWR);
        std::error_code ignored;
        fs::remove(fifo_, ignored);
        if (fd >= 0) ::close(fd);
    }

private:
    fs::path fifo_;
    bool released_ = false;
};

// Waits (without sleeping) until `file` contains `text`.
inline void wait_for_text(const fs::path& file, const std::string& text) {
    while (read_text(file).find(text) == std::string::npos) std::this_thread::yield();
}

// Whether some thread of this process is blocked on a file lock now.
inline bool a_lock_is_awaited() {
    const std::string pid = std::to_string(::getpid());
    std::istringstream locks(read_text("/proc/locks"));
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(" " + pid + " ") != std::string::npos) return true;
    return false;
}

// Waits until some thread of this process is blocked on a file lock.
inline void wait_for_blocked_lock() {
    while (!a_lock_is_awaited()) std::this_thread::yield();
}

}  // namespace quorvane::review::testing
