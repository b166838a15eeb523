// Pull-request addresses from GitHub answers and from the page, checked
// before they are opened on the desktop.
#include "core/domain/pull_request_url.hpp"

#include "support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

// Input: the address, then optionally "%%" records with the repository, the
// number and the allowed origin.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parts = split_records(text_of(data, size));
    const std::string_view url = parts[0];
    // Records that are absent fall back to octo/repo, number 7 and no origin.
    const std::string_view repository = parts.size() > 1 ? parts[1] : "octo/repo";
    std::uint64_t number = 7;
    if (parts.size() > 2) {
        number = 0;
        // At most 19 digits are read, and 9999999999999999999 is below 2^64, so the number cannot
        // overflow. Other characters are skipped: "1a2" gives 12, and a record without digits
        // gives 0.
        for (char c : parts[2].substr(0, 19))
            if (c >= '0' && c <= '9') number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    const std::string_view origin = parts.size() > 3 ? parts[3] : "";
    const auto checked = domain::pull_request_web_url(url, repository, number, origin);
    if (!checked) return 0;
    const std::string suffix = "/pull/" + std::to_string(number);
    // The size test comes first because the subtraction would wrap for a result shorter than the
    // suffix.
    require(checked->size() >= suffix.size() &&
                checked->compare(checked->size() - suffix.size(), suffix.size(), suffix) == 0,
            "pull_request_web_url: result does not end in this pull request's path", *checked);
    // rfind at position 0 is a prefix test. An empty origin would be a prefix of any result and so
    // switch off the https requirement below, hence the extra condition.
    const bool from_origin = !origin.empty() && checked->rfind(origin, 0) == 0;
    require(from_origin || checked->rfind("https://", 0) == 0, "pull_request_web_url: result is not https", *checked);
    for (char c : *checked) {
        const auto byte = static_cast<unsigned char>(c);
        // Allows printable ASCII without the space. Refusing '?' and '#' also means the suffix
        // found above ends the path and not a query or fragment.
        require(byte > 0x20 && byte < 0x7F && c != '?' && c != '#' && c != '\\' && c != '"',
                "pull_request_web_url: result holds a character an address must not", *checked);
    }
    require(checked->find('@') == std::string::npos, "pull_request_web_url: result carries credentials", *checked);
    // A checked address passes again unchanged.
    const auto again = domain::pull_request_web_url(*checked, repository, number, origin);
    // Catches both a refusal and a change on the second pass.
    require(again && *again == *checked, "pull_request_web_url: not idempotent", *checked);
    return 0;
}
