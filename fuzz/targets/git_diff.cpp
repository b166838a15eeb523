// "git diff" output read from a mirror, and the changed lines the review
// findings are placed on.
#include "core/git/diff_reader.hpp"
#include "core/review/review_validation.hpp"
#include "support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_logs();
    const std::string_view input = text_of(data, size);
    const std::vector<review::ChangedFile> files = review::parse_unified_diff(input);
    static const std::set<std::string> kStatuses{"added", "removed", "renamed", "modified"};
    for (const review::ChangedFile& file : files) {
        require(kStatuses.contains(file.status), "parse_unified_diff: unknown status", file.status);
        require(file.additions >= 0 && file.deletions >= 0, "parse_unified_diff: a negative count", file.path);
        if (file.patch) {
            // A patch only holds lines of the diff, so the counts cannot pass its line count.
            const auto lines = static_cast<long long>(std::count(file.patch->begin(), file.patch->end(), '\n')) + 1;
            require(file.additions + file.deletions <= lines, "parse_unified_diff: counts beyond the patch", file.path);
            for (auto side : {review::DiffSide::Old, review::DiffSide::New})
                (void)review::changed_lines(*file.patch, side);
        }
        // The JSON form (what the screen and the brief cache keep) reads back the same.
        const auto reread = review::changed_file_from_json(review::to_json(file));
        require(reread && reread->path == file.path && reread->status == file.status &&
                    reread->additions == file.additions && reread->deletions == file.deletions &&
                    reread->patch == file.patch,
                "changed_file: JSON round trip changed the file", file.path);
    }
    // A patch as GitHub sends it goes through the same line reader.
    for (auto side : {review::DiffSide::Old, review::DiffSide::New}) (void)review::changed_lines(input, side);
    (void)review::unquote_c_path(input.substr(0, input.find('\n')));
    return 0;
}
