/*
 * Works out where the app keeps its data, logs and configuration, finds the user's download and
 * autostart folders, words system errors and restricts access to the app's files. The path
 * functions only compute locations; make_app_directories_private creates the directories and
 * should run before other files are written, since its umask affects only what is created later.
 */
#include "core/platform/paths.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "core/util/error.hpp"

namespace quorvane::platform {
namespace fs = std::filesystem;
namespace {

// Unset and empty variables both give an empty string, so callers treat them alike.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

fs::path home_dir() {
    std::string home = environment("HOME");
    if (home.empty()) throw Error("Could not find the home directory: HOME is not set.");
    return fs::path(home);
}

// XDG says relative values are invalid and must be ignored.
fs::path xdg_dir(const char* variable, const char* fallback_below_home) {
    // A relative value such as "data" falls through to the folder below home. HOME is read only in
    // that case, so it may be missing when the variable holds an absolute path.
    std::string value = environment(variable);
    if (!value.empty() && fs::path(value).is_absolute()) return fs::path(value);
    return home_dir() / fallback_below_home;
}

}  // namespace

AppPaths AppPaths::from_environment() {
    fs::path data_home = xdg_dir("XDG_DATA_HOME", ".local/share");
    fs::path config_home = xdg_dir("XDG_CONFIG_HOME", ".config");
    AppPaths paths;
    paths.data_dir = data_home / kApplicationIdentifier;
    paths.local_data_dir = paths.data_dir;
    paths.log_dir = paths.local_data_dir / "logs";
    paths.config_dir = config_home / kApplicationIdentifier;
    return paths;
}

// Mirrors the layout of from_environment() below a given root, without reading any environment
// variable.
AppPaths AppPaths::under_root(const fs::path& root) {
    AppPaths paths;
    paths.data_dir = root / "data" / kApplicationIdentifier;
    paths.local_data_dir = paths.data_dir;
    paths.log_dir = paths.local_data_dir / "logs";
    paths.config_dir = root / "config" / kApplicationIdentifier;
    return paths;
}

fs::path download_dir() {
    fs::path home = home_dir();
    fs::path config_home = xdg_dir("XDG_CONFIG_HOME", ".config");
    std::ifstream file(config_home / "user-dirs.dirs");
    std::string line;
    // The first usable entry wins. A missing file ends the loop at once and leads to "Downloads"
    // below home.
    while (std::getline(file, line)) {
        const std::string key = "XDG_DOWNLOAD_DIR=";
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        // The size check keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // "$HOME/Files" leaves "/Files" after the first five characters. relative_path() drops the
        // leading slash, because joining an absolute path would discard home.
        if (value.rfind("$HOME", 0) == 0) return home / fs::path(value.substr(5)).relative_path();
        if (fs::path(value).is_absolute()) return fs::path(value);
    }
    return home / "Downloads";
}

fs::path autostart_dir() {
    return xdg_dir("XDG_CONFIG_HOME", ".config") / "autostart";
}

std::string os_error_text(int error_number) {
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& error) {
    // Only in these two categories is the value an errno number, so 2 reads "No such file or
    // directory (os error 2)". Other categories number their errors differently and supply their
    // own text.
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return os_error_text(error.value());
    return error.message();
}

}  // namespace quorvane::platform

namespace quorvane::platform {

void make_app_directories_private(const AppPaths& paths) {
    ::umask(077);
    // The umask covers new directories only, so the mode is also replaced with owner-only access
    // on ones that already exist. data_dir and local_data_dir may be the same path; repeating the
    // step changes nothing.
    for (const auto* directory : {&paths.config_dir, &paths.data_dir, &paths.local_data_dir, &paths.log_dir}) {
        std::error_code error;
        std::filesystem::create_directories(*directory, error);
        std::filesystem::permissions(*directory, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
        if (error) throw Error("Could not make " + directory->string() + " private: " + os_error_text(error));
    }
    // Logs written by an earlier version, before the directory was private.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(paths.log_dir, error))
        if (entry.is_regular_file(error)) make_file_private(entry.path());
}

// Leaves the owner read and write and removes all other permissions. A missing file is left alone,
// and a failure is not reported to the caller.
void make_file_private(const std::filesystem::path& file) {
    std::error_code error;
    if (std::filesystem::exists(file, error))
        std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace, error);
}

}  // namespace quorvane::platform
