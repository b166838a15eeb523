/*
 * Looks for a usable render node in a DRM directory and, separately, walks a proc tree to find a
 * host's web processes and lower the priority of their background threads.
 * BackgroundThreads::lower drives the second part: it drops remembered ids that no longer pass
 * is_child, searches again through child_processes when none is left, then hands what
 * named_threads finds to lower_thread_priority. Directory errors end a walk quietly, so a process
 * that vanishes midway gives fewer results, not an exception.
 */
#include "host/rendering.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace quorvane::host {
namespace {

// The missing last letter is deliberate: the full name has 16 letters and the kernel keeps 15
// bytes. is_child compares for equality, so the full spelling would match nothing.
constexpr std::string_view kWebProcessName = "WebKitWebProces";
constexpr int kBackgroundNice = 10;
const std::vector<std::string_view> kBackgroundThreadNames = {"WebCore: Worker", "JITWorker"};

std::optional<pid_t> numeric_name(const std::filesystem::path& entry) {
    const auto name = entry.filename().string();
    pid_t value = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
    // The number must fill the whole name: "12ab" parses as 12 but stops at 'a', and "self" or a
    // value too large for pid_t sets the error.
    if (error != std::errc{} || end != name.data() + name.size()) return std::nullopt;
    return value;
}

// A process may end between the listing and this read. The stream then fails to open and the
// result is an empty line, which is_child rejects for lack of a '('.
std::string first_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Every numbered entry of `directory`, for each of which `visit` is called.
template <typename Visit>
void each_numbered(const std::filesystem::path& directory, Visit visit) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        if (auto id = numeric_name(it->path())) visit(*id, it->path());
}

// Whether process `id` is a child of `parent` named `name`, read from its
// "pid (name) state ppid …" line; the name may itself hold spaces and
// parentheses, so it runs to the last ')'.
bool is_child(pid_t id, pid_t parent, std::string_view name, const std::filesystem::path& proc) {
    const auto stat = first_line(proc / std::to_string(id) / "stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    if (std::string_view(stat).substr(open + 1, close - open - 1) != name) return false;
    std::string_view rest = std::string_view(stat).substr(close + 1);  // " S 1234 …"
    // At least one character must remain after the space, state letter and space removed next.
    // From "42 (x) S 7 1" the rest is " S 7 1", then "7 1", and the parse stops at the blank with
    // 7; further fields follow, so `end` is not checked.
    if (rest.size() < 4) return false;
    rest.remove_prefix(3);
    pid_t ppid = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), ppid);
    return error == std::errc{} && ppid == parent;
}

}  // namespace

bool has_gpu_render_node(const std::filesystem::path& dri) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        // The name alone is not enough: a node the user may not both read and write is passed over
        // and the search goes on.
        if (name.starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
    }
    return false;
}

std::vector<pid_t> child_processes(pid_t parent, std::string_view name, const std::filesystem::path& proc) {
    std::vector<pid_t> children;
    each_numbered(proc, [&](pid_t id, const std::filesystem::path&) {
        if (is_child(id, parent, name, proc)) children.push_back(id);
    });
    // Directory order is unspecified; sorting makes the result repeatable.
    std::ranges::sort(children);
    return children;
}

std::vector<pid_t> named_threads(pid_t process, const std::vector<std::string_view>& names,
                                 const std::filesystem::path& proc) {
    std::vector<pid_t> threads;
    each_numbered(proc / std::to_string(process) / "task", [&](pid_t id, const std::filesystem::path& entry) {
        if (std::ranges::find(names, first_line(entry / "comm")) != names.end()) threads.push_back(id);
    });
    std::ranges::sort(threads);
    return threads;
}

bool lower_thread_priority(pid_t thread, int nice) {
    // getpriority can return -1 as a real nice value, so only errno tells failure apart, and it
    // must be cleared first.
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    // A higher nice value means a lower priority. With a target of 10, a thread at 0 is changed,
    // while one at 10 or 15 is left alone and not counted.
    if (errno != 0 || current >= nice) return false;
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice) == 0;
}

BackgroundThreads::BackgroundThreads(pid_t host, std::filesystem::path proc) : host_(host), proc_(std::move(proc)) {}

int BackgroundThreads::lower() {
    // A web process that ended (WebKit starts a new one after a crash) is
    // looked for again among the host's children; its id may by then be
    // another process's.
    std::erase_if(web_processes_, [&](pid_t id) { return !is_child(id, host_, kWebProcessName, proc_); });
    if (web_processes_.empty()) web_processes_ = child_processes(host_, kWebProcessName, proc_);
    int changed = 0;
    for (const pid_t process : web_processes_)
        for (const pid_t thread : named_threads(process, kBackgroundThreadNames, proc_))
            if (lower_thread_priority(thread, kBackgroundNice)) ++changed;
    return changed;
}

}  // namespace quorvane::host
