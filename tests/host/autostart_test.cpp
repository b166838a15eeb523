#include "host/autostart.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/util/error.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::host {
namespace {

std::string exec_line(const std::filesystem::path& executable) {
    std::istringstream text(autostart_entry_text(executable));
    for (std::string line; std::getline(text, line);)
        if (line.starts_with("Exec=")) return line;
    return {};
}

TEST(AutostartEntry, RunsTheExecutableWithoutArguments) {
    std::string text = autostart_entry_text("/usr/bin/quorvane");
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n"));
    EXPECT_NE(text.find("\nName=Quorvane\n"), std::string::npos);
    EXPECT_EQ(exec_line("/usr/bin/quorvane"), "Exec=\"/usr/bin/quorvane\"");
}

TEST(AutostartEntry, QuotesReservedCharacters) {
    EXPECT_EQ(exec_line("/opt/my apps/quorvane"), "Exec=\"/opt/my apps/quorvane\"");
    EXPECT_EQ(exec_line("/opt/$x/100%/\"q\"/a\\b"), R"(Exec="/opt/\\$x/100%%/\\"q\\"/a\\\\b")");
    EXPECT_THROW(autostart_entry_text("/opt/line\nbreak"), Error);
}

TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
    testing::TempDir dir;
    Autostart autostart(dir.path() / "autostart", "/usr/bin/quorvane");
    EXPECT_FALSE(autostart.is_enabled());
    autostart.disable();  // nothing to remove is fine
    autostart.enable();
    EXPECT_TRUE(autostart.is_enabled());
    std::ifstream file(dir.path() / "autostart" / kAutostartFileName);
    std::stringstream written;
    written << file.rdbuf();
    EXPECT_EQ(written.str(), autostart_entry_text("/usr/bin/quorvane"));
    autostart.disable();
    EXPECT_FALSE(autostart.is_enabled());
}

}  // namespace
}  // namespace quorvane::host
