#pragma once

#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::host {

inline constexpr const char* kHostLogTarget = "vellicor_desktop";
inline constexpr const char* kLogFileName = "quorvane.log";
inline constexpr std::size_t kLogFileBytes = 1048576;
// The current file plus the newest rotated ones.
inline constexpr std::size_t kLogFilesKept = 5;

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", date and time in UTC,
// levels written ERROR, WARN, INFO, DEBUG, TRACE.
std::unique_ptr<spdlog::formatter> make_log_formatter();

// The rotating file in log_dir (created if missing) and, when asked, standard
// output; each sink carries the formatter above.
std::vector<spdlog::sink_ptr> make_log_sinks(const std::filesystem::path& log_dir, bool to_stdout);

// The target of a record forwarded from the page: "webview", or
// "webview:<location>" when the page names where it came from.
std::string page_log_target(const std::optional<std::string>& location);

// Levels as the page numbers them: 1 Trace, 2 Debug, 3 Info, 4 Warn, 5 Error.
spdlog::level::level_enum page_log_level(int level);

// The process-wide log: one logger per target sharing the same sinks, minimum
// level Info. Until start() runs, records go nowhere.
class Log {
public:
    static void start(std::vector<spdlog::sink_ptr> sinks);
    // The host's own records (target "vellicor_desktop").
    static std::shared_ptr<spdlog::logger> host();
    // A record from the page, under its own target.
    static void page(int level, const std::string& message, const std::optional<std::string>& location);
};

}  // namespace quorvane::host
