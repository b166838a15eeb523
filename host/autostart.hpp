#pragma once

#include <filesystem>
#include <string>

namespace quorvane::host {

inline constexpr const char* kAutostartFileName = "Quorvane.desktop";

// The desktop-session autostart entry: it runs the executable with no
// arguments. Throws Error for a path that cannot be written into an Exec line.
std::string autostart_entry_text(const std::filesystem::path& executable);

// The login item in one autostart directory (the user's is
// platform::autostart_dir()). Start-up never touches it; only the page's
// enable and disable do. Failures throw Error with the file-system text.
class Autostart {
public:
    Autostart(std::filesystem::path autostart_dir, std::filesystem::path executable);
    bool is_enabled() const;
    void enable() const;
    void disable() const;

private:
    std::filesystem::path entry_path() const { return dir_ / kAutostartFileName; }
    std::filesystem::path dir_;
    std::filesystem::path executable_;
};

// The running executable (/proc/self/exe).
std::filesystem::path current_executable();

// The program a login item starts, from the running executable as
// /proc/self/exe names it: the installed program when the app runs installed,
// the build tree's when it runs from there. When a package upgrade or a
// rebuild replaced the file under the running app, the kernel's name ends in
// " (deleted)"; the program now at that place is the one to start. Throws
// Error when no program is there any more (uninstalled while running).
std::filesystem::path autostart_program(const std::filesystem::path& running_executable);

}  // namespace quorvane::host
