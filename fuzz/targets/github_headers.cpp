// GitHub's answer headers: the rate-limit counters kept for the status
// screen, and the Link header the pages are followed by.
#include "core/github/rate_limits.hpp"
#include "core/github/transport.hpp"
#include "core/util/error.hpp"
#include "support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

namespace {

// Turns "name: value" lines into a 200 answer. The split is at the first colon and one leading
// space is dropped, so "x: a:b" gives the name "x" and the value "a:b". A line without a colon is
// skipped, and a repeated name overwrites the earlier value.
platform::HttpResponse headers_from(std::string_view lines) {
    platform::HttpResponse response;
    response.status = 200;
    while (!lines.empty()) {
        const size_t end = lines.find('\n');
        const std::string_view line = lines.substr(0, end);
        // The last line has no line feed, and there end + 1 would wrap to 0 and give the same text
        // again, so the loop would not finish; the empty view ends it.
        lines = end == std::string_view::npos ? std::string_view{} : lines.substr(end + 1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string value(line.substr(colon + 1));
        if (!value.empty() && value.front() == ' ') value.erase(0, 1);
        response.headers[std::string(line.substr(0, colon))] = value;
    }
    return response;
}

// Having no next page is a valid result. An address that is returned must stand in the header
// between angle brackets, character for character, so one that was altered or pieced together
// fails.
void check_next_link(std::string_view header) {
    const auto next = github::next_page_link(header);
    if (!next) return;
    require(next->find('<') == std::string::npos && next->find('>') == std::string::npos,
            "next_page_link: an address holding an angle bracket", *next);
    require(header.find("<" + *next + ">") != std::string_view::npos,
            "next_page_link: an address that is not one of the header's", *next);
}

}  // namespace

// Input: header lines of up to three answers ("%%" between them), then a
// "%%" record with a stored rate-limit record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parts = split_records(text_of(data, size));
    github::RateLimitLedger ledger;
    // The third answer counts for "rest" again, so a resource can be observed twice before the
    // observations are taken.
    const char* const kResources[] = {"rest", "graphql", "rest"};
    for (size_t index = 0; index < parts.size() && index < 3; ++index) {
        const platform::HttpResponse response = headers_from(parts[index]);
        ledger.observe(kResources[index], response, fixed_now());
        if (const std::string* link = response.header("link")) check_next_link(*link);
    }
    // The whole first record is also tried as a Link value. It can hold line feeds, which
    // headers_from cannot deliver because it splits on them. Reading parts[0] relies on
    // split_records returning at least one record.
    check_next_link(parts[0]);
    // Taking the observations must leave the ledger empty, as the second call below checks; this
    // copy is kept for the merge.
    const Json observations = ledger.take_observations();
    require(observations.is_object(), "take_observations: not an object");
    for (const auto& [resource, reading] : observations.items()) {
        require(resource == "rest" || resource == "graphql", "take_observations: unknown resource", resource);
        require(reading.contains("remaining") && reading["remaining"].is_number_integer(),
                "take_observations: remaining is not a whole number", reading.dump());
        require(!reading.contains("reset") || reading["reset"].is_number_integer(),
                "take_observations: reset is not a whole number", reading.dump());
    }
    require(ledger.take_observations().empty(), "take_observations: observations kept after being taken");

    // An absent or unreadable fourth record leaves an empty object. One that parses may still be a
    // list or a number, and the merge has to return an object even then.
    Json stored = Json::object();
    if (parts.size() > 3) {
        try {
            stored = parse_json_strict(parts[3]);
        } catch (const Error&) {
        }
    }
    const Json merged = github::merge_rate_limit_record(stored, observations);
    require(merged.is_object(), "merge_rate_limit_record: not an object", merged.dump());
    // A fresh reading must win over a stored one for the same resource, unchanged.
    for (const auto& [resource, reading] : observations.items())
        require(merged.contains(resource) && merged[resource] == reading,
                "merge_rate_limit_record: an observation was not kept", merged.dump());
    (void)to_compact_text(merged);
    return 0;
}
