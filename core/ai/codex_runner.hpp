#pragma once

#include <memory>

#include "core/ai/codex.hpp"
#include "core/ai/codex_installation.hpp"
#include "core/platform/paths.hpp"

namespace quorvane::ai {

// Codex through the one runner of git and codex: argument vector, no shell,
// no standard input, its own process group ended on time-out or output cap.
// The child gets our environment as it is (no secret of ours is ever in it)
// with Rust backtraces off.
//
// A run with --ephemeral fails with CodexUnusable, before anything starts,
// once the installation knows the program refuses that option; a run that
// sees the refusal tells the installation.
CodexProcessRunner codex_process_runner(std::shared_ptr<CodexInstallation> installation);
// As above, with an installation of its own.
CodexProcessRunner codex_process_runner(std::shared_ptr<const review::ToolRunner> tools);

// The Codex CLI the service runs: codex looked up along the search path of
// HOME and PATH as they are now. One per search path in this process, so the
// service's runner and the status operation share what either learnt.
std::shared_ptr<CodexInstallation> system_codex_installation(const platform::AppPaths& paths);

// The runner the service uses, over system_codex_installation.
CodexProcessRunner system_codex_process_runner(const platform::AppPaths& paths);

}  // namespace quorvane::ai
