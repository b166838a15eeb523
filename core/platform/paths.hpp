#pragma once

#include <filesystem>
#include <string>

namespace quorvane::platform {

// The reverse-domain identifier: it names the per-user directories and the
// single-instance bus name.
inline constexpr const char* kApplicationIdentifier = "app.quorvane.desktop";
inline constexpr const char* kProductName = "Quorvane";

// Per-user directories, each named by the application identifier. On Linux the
// data and local data directories coincide.
struct AppPaths {
    std::filesystem::path data_dir;        // mirrors, review worktrees, the vault file
    std::filesystem::path local_data_dir;  // codex scratch, vault salt and password files
    std::filesystem::path log_dir;         // quorvane.log
    std::filesystem::path config_dir;      // the database

    // Resolves from XDG_DATA_HOME / XDG_CONFIG_HOME with their standard
    // fallbacks below HOME. Throws Error when neither XDG nor HOME is usable.
    static AppPaths from_environment();
    // Everything below one root, as tests use it.
    static AppPaths under_root(const std::filesystem::path& root);
};

// Creates the configuration, data and log directories when missing and makes
// them (and the process's later files, through the umask) private to the
// user: 0700 directories, 0600 files. Throws Error naming the directory that
// cannot be made private.
void make_app_directories_private(const AppPaths& paths);

// Sets a file's mode to 0600 when it exists; an error is ignored (a missing
// journal file, say).
void make_file_private(const std::filesystem::path& file);

// The user's download directory: XDG_DOWNLOAD_DIR from user-dirs.dirs in the
// configuration home, with "$HOME/..." expanded; otherwise HOME/Downloads.
std::filesystem::path download_dir();

// The per-user autostart directory ($XDG_CONFIG_HOME/autostart).
std::filesystem::path autostart_dir();

// The platform's description of a failed I/O operation: the system's message,
// then " (os error N)".
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

}  // namespace quorvane::platform
