// The plain index file beside the vault, read to learn which secrets exist.
#include "core/vault/vault_index.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/util/error.hpp"
#include "support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

namespace {

const std::filesystem::path& work_directory() {
    static const std::filesystem::path directory = [] {
        // The process id gives fuzzers running side by side separate directories; within one
        // process, each input reuses the same two file names.
        auto path = std::filesystem::temp_directory_path() / ("quorvane-fuzz-vault-index-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        std::atexit([] { std::filesystem::remove_all(work_directory()); });
        return path;
    }();
    return directory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path vault_path = work_directory() / "vault.hold";
    {
        // The inner scope closes the stream, so the bytes are flushed before the reader opens the
        // file. Truncating matters because a shorter input would otherwise keep the tail of the
        // previous one.
        std::ofstream index(vault::index_file_of(vault_path), std::ios::binary | std::ios::trunc);
        index.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto index = vault::read_vault_index(vault_path);
    // Input that yields no index is an accepted outcome; only an index that was read goes on to
    // the round trip.
    if (!index) return 0;
    // What was read is what a write of it gives back.
    const std::filesystem::path copy_path = work_directory() / "copy.hold";
    try {
        vault::write_vault_index(copy_path, *index);
    } catch (const Error& failure) {
        contract_broken("write_vault_index refuses an index it read", failure.what());
    }
    const auto reread = vault::read_vault_index(copy_path);
    // A copy that does not read back at all fails here too, before the comparison dereferences it.
    require(reread && *reread == *index, "vault index: write and read changed the index");
    return 0;
}
