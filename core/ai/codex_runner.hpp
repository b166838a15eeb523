#pragma once

#include <memory>

#include "core/ai/codex.hpp"
#include "core/platform/paths.hpp"

namespace quorvane::review {
class ToolRunner;
}

namespace quorvane::ai {

// Codex through the one runner of git and codex: argument vector, no shell,
// no standard input, its own process group ended on time-out or output cap.
// The child gets our environment as it is; no secret of ours is ever in it.
CodexProcessRunner codex_process_runner(std::shared_ptr<const review::ToolRunner> tools);

// The runner the service uses: codex looked up along the user's tool
// directories (from HOME) and the system's.
CodexProcessRunner system_codex_process_runner(const platform::AppPaths& paths);

}  // namespace quorvane::ai
