#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <vector>

namespace quorvane::host {

// Whether this machine offers a GPU to draw the window with: a DRM render node
// (renderD*) under `dri` that this user may open. Without one, WebKit's GPU
// compositing runs on a software GL, where a diff of a few thousand lines drew
// in frames of one to two seconds against a fifth of that without compositing
// (bench/diff_view.mjs); the window then draws without it.
bool has_gpu_render_node(const std::filesystem::path& dri = "/dev/dri");

// The direct children of `parent` whose command name (as the kernel keeps it,
// cut to 15 bytes) is `name`.
std::vector<pid_t> child_processes(pid_t parent, std::string_view name, const std::filesystem::path& proc = "/proc");

// The threads of `process` whose name is one of `names`.
std::vector<pid_t> named_threads(pid_t process, const std::vector<std::string_view>& names,
                                 const std::filesystem::path& proc = "/proc");

// Raises the nice value of thread `thread` to `nice` unless it is already that
// low in priority; true when it changed.
bool lower_thread_priority(pid_t thread, int nice);

// The web process's workers (syntax highlighting of diffs) and its script
// compiler threads take every core they can get. On a machine with two cores
// they left the page's own thread about half of one, and a diff scrolled in
// frames of most of a second (bench/diff_view.mjs); as background work they
// still use every idle cycle, but the page runs first. Threads start when a
// page starts workers, so `lower` is called again from time to time; it reads
// only the web process's thread names once that process is known.
class BackgroundThreads {
public:
    explicit BackgroundThreads(pid_t host, std::filesystem::path proc = "/proc");
    // Lowers the threads not yet lower; returns how many changed.
    int lower();

private:
    pid_t host_;
    std::filesystem::path proc_;
    std::vector<pid_t> web_processes_;
};

}  // namespace quorvane::host
