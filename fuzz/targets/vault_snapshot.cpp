// The vault file's envelope (magic, version, age, LZ4) as the vault opens it.
#include "core/util/error.hpp"
#include "core/vault/snapshot_file.hpp"
#include "support.hpp"
#include "vault_support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

namespace {

const vault::LockedBytes& vault_key() {
    static const vault::LockedBytes key =
        vault::LockedBytes::copy_of(std::string_view("0123456789abcdef0123456789abcdef"));
    return key;
}

const std::vector<uint8_t>& sealed_state() {
    static const std::vector<uint8_t> state = [] {
        std::vector<uint8_t> bytes;
        // The modulus 12 stays within the text and never reaches its terminating null: 2000 bytes
        // are 166 full rounds and then "vault st".
        for (int i = 0; i < 2000; ++i) bytes.push_back(static_cast<uint8_t>("vault state "[i % 12]));
        return bytes;
    }();
    return state;
}

const std::vector<uint8_t>& sealed_file() {
    // Sealed once per process; edited() takes its file by value, so each input damages a fresh
    // copy.
    static const std::vector<uint8_t> file = vault::seal_snapshot(sealed_state(), vault_key(), 2);
    return file;
}

// A null expected means the input brought its own file, so only the failure text and the size
// limit can be checked.
void open_and_check(std::span<const uint8_t> file, const std::vector<uint8_t>* expected) {
    vault::SecretBytes state;
    try {
        state = vault::open_snapshot(file, vault_key());
    } catch (const Error& failure) {
        const std::string reason = failure.what();
        require(!reason.empty() && reason.back() != '.', "open_snapshot: reason empty or ending in a period", reason);
        return;
    }
    require(state.size() <= vault::kSnapshotMaximumStateSize, "open_snapshot: inflated past the maximum");
    if (expected)
        require(state.size() == expected->size() && std::equal(state.begin(), state.end(), expected->begin()),
                "open_snapshot: a damaged file opened to other bytes than were sealed");
}

}  // namespace

// Input as for vault_age: 'F' and a whole file, or edits of a file sealed here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0 && data[0] == 'F') {
        const int factor = named_work_factor(text_of(data + 1, size - 1));
        // Factors from 9 to the maximum are skipped, and -1 keeps the input out of libFuzzer's
        // corpus. A factor above the maximum still goes through, to exercise the refusal, as does
        // a file naming none.
        if (factor >= kCheapestExpensiveWorkFactor && factor <= vault::kSnapshotMaximumWorkFactor) return -1;
        open_and_check({data + 1, size - 1}, nullptr);
        return 0;
    }
    // For example, bytes 1, 4, 128 XOR 4 into offset 7919 modulo the file size, then cut the file
    // to half its length. An empty input leaves it intact.
    const std::vector<uint8_t> file = edited(sealed_file(), data, size);
    open_and_check(file, &sealed_state());
    return 0;
}
