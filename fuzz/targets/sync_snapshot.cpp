// A pull-request snapshot in GitHub's shapes (REST members kept as GitHub
// sent them) normalised into the rows the sync writes.
#include "core/util/error.hpp"
#include "github_support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_logs();
    Json snapshot;
    try {
        snapshot = parse_json_strict(text_of(data, size));
    } catch (const Error&) {
        return 0;
    }
    // The readers only ever hand over objects (see github_listing and github_details).
    if (!snapshot.is_object()) return 0;
    check_snapshots({snapshot}, "");
    return 0;
}
