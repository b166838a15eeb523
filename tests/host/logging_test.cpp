/*
 * Checks the text of log records, the names given to page records, file rotation and the filter on
 * page levels. The format tests render one record in memory at a fixed time, while the file tests
 * write through the real sinks into a temporary directory and read the result back. Log is state
 * shared by the whole process, so the last test installs its sinks at the start and clears them
 * before reading.
 */
#include "host/logging.hpp"

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>

#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.hpp"

namespace quorvane::host {
namespace {

std::string format_line(const char* target, spdlog::level::level_enum level, const char* text) {
    spdlog::details::log_msg message(target, level, text);
    // 2026-03-04 05:06:07 UTC, whatever the machine's zone.
    message.time = std::chrono::system_clock::time_point(std::chrono::seconds(1772600767));
    spdlog::memory_buf_t buffer;
    make_log_formatter()->format(message, buffer);
    return fmt::to_string(buffer);
}

TEST(LogFormat, WritesDateTimeTargetAndUpperCaseLevelInUtc) {
    // Six spdlog levels map to five names, since critical is written as ERROR too.
    struct Case {
        spdlog::level::level_enum level;
        const char* name;
    } cases[] = {{spdlog::level::err, "ERROR"}, {spdlog::level::critical, "ERROR"}, {spdlog::level::warn, "WARN"},
                 {spdlog::level::info, "INFO"}, {spdlog::level::debug, "DEBUG"},    {spdlog::level::trace, "TRACE"}};
    for (const auto& c : cases)
        EXPECT_EQ(format_line("vellicor_desktop", c.level, "ready"),
                  std::string("[2026-03-04][05:06:07][vellicor_desktop][") + c.name + "] ready\n");
}

TEST(LogFormat, PageTargetsNameTheLocationWithoutBreakingTheLine) {
    EXPECT_EQ(page_log_target(std::nullopt), "webview");
    EXPECT_EQ(page_log_target(""), "webview");
    EXPECT_EQ(page_log_target("src/app/main.tsx:12"), "webview:src/app/main.tsx:12");
    // A newline would split the record and a closing bracket would end the target field early, so
    // each becomes a question mark.
    EXPECT_EQ(page_log_target("a\nb]c"), "webview:a?b?c");
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
    return files;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(LogFile, RotatesAtOneMebibyteKeepingFiveFiles) {
    testing::TempDir dir;
    // Only the first sink is used, the one that writes the file.
    auto logger =
        std::make_shared<spdlog::logger>("vellicor_desktop", make_log_sinks(dir.path() / "logs", false).front());
    const std::string line(1000, 'x');
    // Five files of 1 MiB cannot hold this much, so the oldest records must be dropped, not just
    // moved to another file.
    for (int i = 0; i < 7000; ++i) logger->info(line);  // about 7 MiB
    // Buffered text has to reach the disk before the sizes are measured.
    logger->flush();

    auto files = files_in(dir.path() / "logs");
    EXPECT_EQ(files.size(), kLogFilesKept);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "logs" / "quorvane.log"));
    for (const auto& file : files) EXPECT_LE(std::filesystem::file_size(file), kLogFileBytes) << file;
}

TEST(LogFile, DropsPageRecordsBelowInfo) {
    testing::TempDir dir;
    Log::start(make_log_sinks(dir.path(), false));
    Log::page(1, "trace from page", std::nullopt);
    Log::page(2, "debug from page", std::nullopt);
    Log::page(3, "info from page", "src/a.ts:3");
    // The line break must come out as a backslash and an n, so that page text cannot begin a log
    // line of its own.
    Log::page(5, "error\nforged line", std::nullopt);
    Log::host()->debug("host debug");
    Log::host()->warn("host warn");
    // Replaces the file sinks with none before the file is read back.
    Log::start({});

    std::string text = read_file(dir.path() / "quorvane.log");
    // The search covers the host's debug record as well as the page's, so neither may appear.
    EXPECT_EQ(text.find("debug"), std::string::npos);
    EXPECT_EQ(text.find("trace"), std::string::npos);
    EXPECT_NE(text.find("[webview:src/a.ts:3][INFO] info from page\n"), std::string::npos);
    EXPECT_NE(text.find("[webview][ERROR] error\\nforged line\n"), std::string::npos);
    EXPECT_NE(text.find("[vellicor_desktop][WARN] host warn\n"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::host
