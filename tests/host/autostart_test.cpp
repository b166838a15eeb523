#include "host/autostart.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Where the login item points, for an app installed under a prefix and for one
// run from a build tree: the running program itself, or, once a package
// upgrade or a rebuild replaced the file under it, the program now in its place.
TEST(AutostartProgram, StartsTheProgramAtTheRunningPlace) {
    testing::TempDir dir;
    auto installed = dir.path() / "usr" / "bin" / "quorvane";
    auto built = dir.path() / "src" / "build" / "dev" / "host" / "quorvane";
    for (const auto& program : {installed, built}) {
        std::filesystem::create_directories(program.parent_path());
        std::ofstream(program) << "program";
    }
    EXPECT_EQ(autostart_program(installed), installed);
    EXPECT_EQ(autostart_program(built), built);
    EXPECT_EQ(autostart_program(installed.string() + " (deleted)"), installed);
    EXPECT_EQ(autostart_program(built.string() + " (deleted)"), built);
    // A program whose name really ends that way is taken as it is.
    auto odd = dir.path() / "opt" / "quorvane (deleted)";
    std::filesystem::create_directories(odd.parent_path());
    std::ofstream(odd) << "program";
    EXPECT_EQ(autostart_program(odd), odd);
    // Uninstalled while running: nothing to start at the next login.
    std::filesystem::remove(installed);
    EXPECT_THROW(autostart_program(installed.string() + " (deleted)"), Error);
    EXPECT_THROW(autostart_program(installed), Error);
}

// The kernel's own name for a running program whose file an upgrade replaced:
// a copy of cat, blocked on its input, has its file swapped for a new one.
TEST(AutostartProgram, FollowsAProgramReplacedWhileRunning) {
    testing::TempDir dir;
    auto program = std::filesystem::canonical(dir.path()) / "bin" / "quorvane";
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file("/bin/cat", program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(input[0], STDIN_FILENO);
        close(input[1]);
        execl(program.c_str(), "quorvane", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    auto proc_exe = std::filesystem::path("/proc") / std::to_string(child) / "exe";
    std::filesystem::path running;
    // The child names its own program once exec has happened.
    while ((running = std::filesystem::read_symlink(proc_exe)) != program) {
    }
    auto replacement = dir.path() / "bin" / "quorvane.new";
    std::filesystem::copy_file("/bin/cat", replacement);
    std::filesystem::rename(replacement, program);
    running = std::filesystem::read_symlink(proc_exe);
    close(input[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(running, program.string() + " (deleted)");
    EXPECT_EQ(autostart_program(running), program);
}

}  // namespace
}  // namespace quorvane::host
