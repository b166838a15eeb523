// "git log" records read from a mirror.
#include "core/git/commits.hpp"
#include "core/util/time.hpp"
#include "support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

// Runs parse_commit_log over the raw input and checks each commit it keeps, then writes the commit
// as JSON. No exception is caught, so malformed log text has to be handled without a throw; a log
// that yields no commits passes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_logs();
    for (const review::MirrorCommit& commit : review::parse_commit_log(text_of(data, size))) {
        require(commit.sha.size() == 40 || commit.sha.size() == 64, "parse_commit_log: id of the wrong length",
                commit.sha);
        for (char c : commit.sha)
            require((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'), "parse_commit_log: id not lower-case hex",
                    commit.sha);
        require(parse_iso_time(commit.date).has_value(), "parse_commit_log: kept a date that is not ISO", commit.date);
        // A commit without a body must hold no value rather than an empty string.
        require(!commit.body || !commit.body->empty(), "parse_commit_log: an empty body kept");
        for (const std::string* field : {&commit.sha, &commit.date, &commit.author, &commit.subject})
            require(field->find('\0') == std::string::npos, "parse_commit_log: a field holds a NUL");
        (void)to_compact_text(review::to_json(commit));
    }
    return 0;
}
