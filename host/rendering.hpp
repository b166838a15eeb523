#pragma once

#include <filesystem>

namespace quorvane::host {

// Whether this machine offers a GPU to draw the window with: a DRM render node
// (renderD*) under `dri` that this user may open. Without one, WebKit's GPU
// compositing runs on a software GL, where a diff of a few thousand lines drew
// in frames of one to two seconds against a fifth of that without compositing
// (bench/diff_view.mjs); the window then draws without it.
bool has_gpu_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace quorvane::host
