// Vault benchmark: what saving a secret costs, against one scrypt derivation
// at the vault file's own work factor measured in the same run (every seal of
// the vault costs one, so that is the floor):
//   - a save in a process whose vault is already open (the window saving its
//     settings): goal at most 1.2 derivations;
//   - a save from a fresh process (quorvane-cli call saveDesktopAiSettings,
//     the key on standard input): start, open, save; goal at most 2.2;
//   - the first open of the vault in a fresh start (Argon2id, then one scrypt
//     to read the file);
// and, for the picture, a save by an open vault after another process saved
// (it reads that file first: two derivations), Argon2id alone, and the AI
// status of a fresh start, which no longer opens the vault.
// The measurements of one run are interleaved and each ratio is taken within
// its run, then the median over the runs is printed, so the figures hold on a
// noisy machine. The real work factor (19) is used throughout.
// Usage: vault_bench [runs]   (default 5)
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/service/operations.hpp"
#include "core/util/json.hpp"
#include "core/util/time.hpp"
#include "core/vault/key_derivation.hpp"
#include "core/vault/secret_bytes.hpp"
#include "core/vault/unlock_password.hpp"
#include "core/vault/vault_session.hpp"

extern char** environ;

namespace {

using namespace quorvane;
namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

double time_of(const std::function<void()>& work) {
    auto started = std::chrono::steady_clock::now();
    work();
    return Seconds(std::chrono::steady_clock::now() - started).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The directories the CLI uses below a HOME without XDG variables.
platform::AppPaths paths_below_home(const fs::path& home) {
    platform::AppPaths paths;
    paths.data_dir = home / ".local/share" / platform::kApplicationIdentifier;
    paths.local_data_dir = paths.data_dir;
    paths.log_dir = paths.data_dir / "logs";
    paths.config_dir = home / ".config" / platform::kApplicationIdentifier;
    return paths;
}

// One start of the service in this process, as the window runs it.
struct Start {
    explicit Start(const fs::path& home)
        : context(paths_below_home(home), std::make_shared<SystemClock>(), std::make_shared<RealSleeper>()),
          table(service::make_operation_table(context)) {}
    service::ServiceContext context;
    service::OperationTable table;
};

Json ai_settings_with_key(int number) {
    return Json{{"provider", "openrouter"}, {"enabled", true}, {"apiKey", "sk-or-bench-" + std::to_string(number)}};
}

// The work factor written in the vault file's scrypt stanza.
int work_factor_of(const fs::path& vault_file) {
    std::ifstream file(vault_file, std::ios::binary);
    std::string head(512, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    size_t stanza = head.find("-> scrypt ");
    if (stanza == std::string::npos) return -1;
    size_t number = head.find(' ', stanza + 10);
    return std::atoi(head.c_str() + number + 1);
}

double scrypt_derivation(int work_factor) {
    unsigned char key[32];
    const unsigned char salt[44] = "age-encryption.org/v1/scryptbench-salt-16b";
    return time_of([&] {
        if (crypto_pwhash_scryptsalsa208sha256_ll(reinterpret_cast<const uint8_t*>("32-byte vault key stand-in......"),
                                                  32, salt, sizeof salt, uint64_t{1} << work_factor, 8, 1, key,
                                                  sizeof key) != 0) {
            std::fprintf(stderr, "scrypt could not run\n");
            std::exit(1);
        }
    });
}

// quorvane-cli call saveDesktopAiSettings - < arguments, as a fresh process
// with HOME set to `home`. The key travels on standard input, never in argv.
double cli_save(const fs::path& home, const fs::path& arguments_file) {
    std::vector<std::string> environment{"HOME=" + home.string()};
    for (char** entry = environ; *entry; ++entry) {
        std::string_view variable(*entry);
        if (variable.starts_with("HOME=") || variable.starts_with("XDG_DATA_HOME=") ||
            variable.starts_with("XDG_CONFIG_HOME="))
            continue;
        environment.emplace_back(variable);
    }
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments{QUORVANE_CLI_PATH, "call", "saveDesktopAiSettings", "-"};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, arguments_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    int status = 0;
    double seconds = time_of([&] {
        pid_t child = 0;
        if (posix_spawn(&child, QUORVANE_CLI_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) {
            std::fprintf(stderr, "could not start the CLI\n");
            std::exit(1);
        }
        waitpid(child, &status, 0);
    });
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the CLI's save failed\n");
        std::exit(1);
    }
    return seconds;
}

struct Figure {
    const char* name;
    std::vector<double> seconds;
    std::vector<double> ratios;
    const char* goal = nullptr;
    double goal_ratio = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (sodium_init() < 0) return 1;
    std::string pattern = (fs::temp_directory_path() / "quorvane-vault-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const fs::path root = pattern;
    // Two installations: the window's (only this process writes it) and the
    // command line's (the fresh processes and a window beside them write it).
    const fs::path window_home = root / "window";
    const fs::path shared_home = root / "shared";
    const fs::path arguments_file = root / "arguments.json";

    Start window(window_home);
    window.table.call("saveDesktopGithubSettings", {{"repositories", "octo/alpha"}, {"token", "ghp_bench"}});
    window.table.call("saveDesktopAiSettings", ai_settings_with_key(0));
    Start beside(shared_home);
    beside.table.call("saveDesktopGithubSettings", {{"repositories", "octo/alpha"}, {"token", "ghp_bench"}});
    const fs::path shared_vault = paths_below_home(shared_home).data_dir / vault::kVaultFileName;
    const int work_factor = work_factor_of(shared_vault);

    std::vector<double> scrypt_seconds, argon2_seconds;
    Figure open_save{"save, vault open in this process", {}, {}, "1.2", 1.2};
    Figure fresh_save{"save from a fresh process (CLI)", {}, {}, "2.2", 2.2};
    Figure first_open{"first open of the vault", {}, {}};
    Figure merged_save{"save by an open vault after another process saved", {}, {}};
    Figure status{"AI status of a fresh start (vault not opened)", {}, {}};
    for (int run = 1; run <= runs; ++run) {
        const double scrypt = scrypt_derivation(work_factor);
        scrypt_seconds.push_back(scrypt);
        auto add = [&](Figure& figure, double seconds) {
            figure.seconds.push_back(seconds);
            figure.ratios.push_back(seconds / scrypt);
        };
        add(open_save, time_of([&] { window.table.call("saveDesktopAiSettings", ai_settings_with_key(run)); }));
        {
            std::ofstream out(arguments_file);
            out << ai_settings_with_key(run).dump();
        }
        add(fresh_save, cli_save(shared_home, arguments_file));
        add(merged_save, time_of([&] { beside.table.call("saveDesktopAiSettings", ai_settings_with_key(-run)); }));
        {
            Start fresh(shared_home);
            add(status, time_of([&] { fresh.table.call("getDesktopAiSettings", Json::object()); }));
            add(first_open, time_of([&] { fresh.context.vault().open(); }));
        }
        vault::LockedBytes password =
            vault::read_or_create_stronghold_password(paths_below_home(shared_home).local_data_dir, std::nullopt);
        argon2_seconds.push_back(time_of([&] {
            vault::derive_vault_key(password, paths_below_home(shared_home).local_data_dir / vault::kSaltFileName,
                                    vault::SaltCreation::Refused);
        }));
        std::fprintf(stderr, "run %d of %d done\n", run, runs);
    }

    std::printf("vault saves against one scrypt derivation at the vault file's work factor %d (%d runs, medians;\n",
                work_factor, runs);
    std::printf("each ratio taken within its run)\n");
    std::printf("  %-52s %7.3f s\n", "scrypt derivation", median(scrypt_seconds));
    std::printf("  %-52s %7.3f s\n", "Argon2id key derivation", median(argon2_seconds));
    for (const Figure* figure : {&open_save, &fresh_save, &first_open, &merged_save, &status}) {
        double ratio = median(figure->ratios);
        std::printf("  %-52s %7.3f s  %5.2fx", figure->name, median(figure->seconds), ratio);
        if (figure->goal)
            std::printf("  goal <= %sx: %s", figure->goal, ratio <= figure->goal_ratio ? "met" : "NOT met");
        std::printf("\n");
    }
    fs::remove_all(root);
    return 0;
}
