#include "host/rendering.hpp"

#include <unistd.h>

#include <system_error>

namespace quorvane::host {

bool has_gpu_render_node(const std::filesystem::path& dri) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        if (name.starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
    }
    return false;
}

}  // namespace quorvane::host
