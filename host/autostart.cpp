/*
 * Switches start at login on and off by writing or removing a desktop entry, whose presence alone
 * counts as enabled. File system errors are thrown as Error with the system's text.
 */
#include "host/autostart.hpp"

#include <cerrno>
#include <fstream>
#include <string_view>
#include <system_error>

#include "core/platform/paths.hpp"
#include "core/util/error.hpp"

namespace quorvane::host {
namespace {

// An Exec argument is quoted, with the characters the desktop-entry format
// reserves inside quotes escaped; then the value's own backslash escaping and
// the field-code "%" doubling apply on top.
std::string exec_value(const std::string& path) {
    // Two passes, in this order: /opt/a$b%c first becomes "/opt/a\$b%c" with its quotes, then
    // "/opt/a\\$b%%c".
    std::string quoted = "\"";
    for (char c : path) {
        // Control characters, line breaks among them, are refused; a line break would end the Exec
        // line early.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            throw Error("The program's path cannot be written into an autostart entry.");
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value.push_back(c);
    }
    return value;
}

}  // namespace

std::string autostart_entry_text(const std::filesystem::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=Quorvane\n"
           "Comment=Quorvane startup script\n"
           "Exec=" +
           exec_value(executable.string()) +
           "\n"
           "StartupNotify=false\n"
           "Terminal=false\n";
}

Autostart::Autostart(std::filesystem::path autostart_dir, std::filesystem::path executable)
    : dir_(std::move(autostart_dir)), executable_(std::move(executable)) {}

bool Autostart::is_enabled() const {
    std::error_code error;
    // A missing entry is not an error here; it just gives false.
    bool exists = std::filesystem::exists(entry_path(), error);
    if (error) throw Error(platform::os_error_text(error));
    return exists;
}

void Autostart::enable() const {
    // Built before the file is opened, so a path that is refused leaves an existing entry
    // untouched.
    std::string text = autostart_entry_text(executable_);
    std::error_code error;
    std::filesystem::create_directories(dir_, error);
    if (error) throw Error(platform::os_error_text(error));
    std::ofstream file(entry_path(), std::ios::binary | std::ios::trunc);
    if (!file) throw Error(platform::os_error_text(errno));
    file << text;
    // Closed by hand so that a failed final write shows in the stream's state; the destructor
    // would hide it.
    file.close();
    if (!file) throw Error(platform::os_error_text(errno));
}

void Autostart::disable() const {
    std::error_code error;
    // Removing an absent entry sets no error, so switching off twice is fine.
    std::filesystem::remove(entry_path(), error);
    if (error) throw Error(platform::os_error_text(error));
}

std::filesystem::path current_executable() {
    std::error_code error;
    // Linux appends " (deleted)" to this link's target once the running file has been removed or
    // replaced.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw Error(platform::os_error_text(error));
    return path;
}

std::filesystem::path autostart_program(const std::filesystem::path& running_executable) {
    constexpr std::string_view kReplaced = " (deleted)";
    std::string text = running_executable.string();
    std::error_code error;
    std::filesystem::path program = running_executable;
    // "/opt/q (deleted)" becomes "/opt/q" only if no file has the longer name, so a program really
    // named that way keeps its path.
    if (text.ends_with(kReplaced) && !std::filesystem::exists(running_executable, error))
        program = text.substr(0, text.size() - kReplaced.size());
    // Stops an entry from being written for a program that is gone.
    if (!std::filesystem::is_regular_file(program, error))
        throw Error("Quorvane's program is no longer at " + program.string() +
                    "; start Quorvane again, then switch this on.");
    return program;
}

}  // namespace quorvane::host
