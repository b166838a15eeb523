// One GraphQL PullRequest node converted to facts, then to a snapshot and
// its normalised rows, as the sync files it.
#include "core/github/detail.hpp"
#include "core/github/facts.hpp"
#include "core/util/error.hpp"
#include "github_support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

// Parses the input as one JSON node, converts it to facts and runs the resulting snapshots through
// the shared checks. Just the parse is guarded by a handler, so an Error from a later conversion
// leaves the function.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_logs();
    Json node;
    try {
        node = parse_json_strict(text_of(data, size));
    } catch (const Error&) {
        return 0;
    }
    const github::PullRequestFacts facts = github::convert_facts(node);
    (void)github::convert_threads(node);
    Json pull_request = facts.detail.pull_request.value_or(Json::object());
    // A missing pull request and one of another JSON type both become an empty object, so the
    // completion step gets an object in either case.
    if (!pull_request.is_object()) pull_request = Json::object();
    std::vector<Json> snapshots;
    for (auto bodies : {github::ReviewBodies::Keep, github::ReviewBodies::Strip})
        snapshots.push_back(github::make_snapshot(github::repository_record("octo/repo"),
                                                  github::complete_listed_pull_request(pull_request, facts.detail),
                                                  facts.detail, bodies));
    check_snapshots(snapshots, "octo/repo");
    return 0;
}
