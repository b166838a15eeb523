#include "host/logging.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>

namespace quorvane::host {
namespace {

class UpperCaseLevel final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& message, const std::tm&, spdlog::memory_buf_t& destination) override {
        std::string_view name = level_name(message.level);
        destination.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperCaseLevel>(); }

private:
    static std::string_view level_name(spdlog::level::level_enum level) {
        switch (level) {
            case spdlog::level::trace:
                return "TRACE";
            case spdlog::level::debug:
                return "DEBUG";
            case spdlog::level::info:
                return "INFO";
            case spdlog::level::warn:
                return "WARN";
            case spdlog::level::err:
            case spdlog::level::critical:
                return "ERROR";
            default:
                return "INFO";
        }
    }
};

struct LogState {
    std::mutex mutex;
    std::vector<spdlog::sink_ptr> sinks;
    std::shared_ptr<spdlog::logger> host;
};

LogState& state() {
    static LogState instance;
    return instance;
}

std::shared_ptr<spdlog::logger> make_logger(const std::string& target, const std::vector<spdlog::sink_ptr>& sinks) {
    auto logger = std::make_shared<spdlog::logger>(target, sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    return logger;
}

// The page writes these texts; a line break in them could forge a record
// that looks like the host's own.
std::string without_line_breaks(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c == '\n')
            result += "\\n";
        else if (c == '\r')
            result += "\\r";
        else
            result.push_back(c);
    }
    return result;
}

}  // namespace

std::unique_ptr<spdlog::formatter> make_log_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The flag must be known before the pattern that uses it is parsed.
    formatter->add_flag<UpperCaseLevel>('*');
    formatter->set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
    return formatter;
}

std::vector<spdlog::sink_ptr> make_log_sinks(const std::filesystem::path& log_dir, bool to_stdout) {
    std::filesystem::create_directories(log_dir);
    std::vector<spdlog::sink_ptr> sinks;
    // spdlog counts only the rotated files in max_files; the current one comes on top.
    sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>((log_dir / kLogFileName).string(),
                                                                           kLogFileBytes, kLogFilesKept - 1));
    if (to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    for (auto& sink : sinks) sink->set_formatter(make_log_formatter());
    return sinks;
}

std::string page_log_target(const std::optional<std::string>& location) {
    if (!location || location->empty()) return "webview";
    std::string target = "webview:";
    for (char c : *location) target.push_back(static_cast<unsigned char>(c) < 0x20 || c == ']' ? '?' : c);
    return target;
}

spdlog::level::level_enum page_log_level(int level) {
    switch (level) {
        case 1:
            return spdlog::level::trace;
        case 2:
            return spdlog::level::debug;
        case 3:
            return spdlog::level::info;
        case 4:
            return spdlog::level::warn;
        default:
            return spdlog::level::err;
    }
}

void Log::start(std::vector<spdlog::sink_ptr> sinks) {
    LogState& log = state();
    std::lock_guard lock(log.mutex);
    log.sinks = std::move(sinks);
    log.host = make_logger(kHostLogTarget, log.sinks);
    // The core logs through spdlog's default logger; its warnings (a pull
    // request GitHub would not show, a git failure) belong in the same file.
    spdlog::set_default_logger(log.host);
}

std::shared_ptr<spdlog::logger> Log::host() {
    LogState& log = state();
    std::lock_guard lock(log.mutex);
    if (!log.host) log.host = make_logger(kHostLogTarget, {});
    return log.host;
}

void Log::page(int level, const std::string& message, const std::optional<std::string>& location) {
    auto spd_level = page_log_level(level);
    if (spd_level < spdlog::level::info) return;
    std::vector<spdlog::sink_ptr> sinks;
    {
        LogState& log = state();
        std::lock_guard lock(log.mutex);
        sinks = log.sinks;
    }
    // A short-lived logger per record: the page chooses the location, so
    // keeping one logger per target would let it grow the registry at will.
    make_logger(page_log_target(location), sinks)->log(spd_level, without_line_breaks(message));
}

}  // namespace quorvane::host
