// What the user types in the GitHub settings: the repository list, the API
// address and the login; and the stored record read back.
#include "core/accounts/github_settings.hpp"
#include "core/util/error.hpp"
#include "support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

namespace {

// Compares with the six ASCII white-space bytes directly, so the result does not depend on the
// locale and bytes of multi-byte characters do not count.
bool is_space_byte(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// An empty list passes, as there is nothing to check in it.
void check_repository_list(std::string_view text) {
    for (const std::string& repository : accounts::parse_repository_list(text)) {
        const size_t slash = repository.find('/');
        // Demands exactly one slash with text on both sides. "octo/repo" has it at 4 and passes;
        // "/repo" has it at 0, "octo/" has nothing after it, and "a/b/c" has a second one.
        require(slash != std::string::npos && slash > 0 && slash + 1 < repository.size() &&
                    repository.find('/', slash + 1) == std::string::npos,
                "parse_repository_list: kept a name that is not owner/name", repository);
        require(repository.find(',') == std::string::npos, "parse_repository_list: kept a comma", repository);
        for (char c : repository) require(!is_space_byte(c), "parse_repository_list: kept white space", repository);
    }
}

// A thrown Error and an empty result both end the check, since there is no address to judge.
void check_api_base_url(std::string_view text) {
    std::optional<std::string> canonical;
    try {
        canonical = accounts::normalize_api_base_url(text);
    } catch (const Error&) {
        return;
    }
    if (!canonical) return;
    const bool known_form =
        *canonical == accounts::kPublicApiBaseUrl || (canonical->rfind("https://", 0) == 0 && canonical->size() > 15 &&
                                                      canonical->compare(canonical->size() - 7, 7, "/api/v3") == 0);
    require(known_form, "normalize_api_base_url: result is neither the public API nor https://host/api/v3", *canonical);
    std::optional<std::string> again;
    try {
        again = accounts::normalize_api_base_url(*canonical);
    } catch (const Error& failure) {
        contract_broken("normalize_api_base_url refuses its own result", failure.what());
    }
    // Both sides are optionals, so an empty second result counts as a difference too.
    require(again == canonical, "normalize_api_base_url: not idempotent", *canonical);
}

// Reads the text, writes the settings out and reads them again. The comparison is between the two
// settings, not the texts, because the input may be spelled differently from what to_json writes.
void check_stored_record(std::string_view text) {
    accounts::GithubSettings settings;
    try {
        settings = accounts::github_settings_from_stored_text(std::string(text));
    } catch (const Error&) {
        return;
    }
    // What is read back is what would be written, and reads back the same.
    const std::string stored = to_compact_text(accounts::to_json(settings));
    accounts::GithubSettings reread;
    try {
        reread = accounts::github_settings_from_stored_text(stored);
    } catch (const Error& failure) {
        contract_broken("github_settings_from_stored_text refuses a record it produced", failure.what());
    }
    require(reread == settings, "github settings: stored round trip changed the record", stored);
}

}  // namespace

// Tries the same bytes as a repository list, an API address, a login and a stored record. The
// login call has no handler, so an Error from it would leave the function.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = text_of(data, size);
    check_repository_list(input);
    check_api_base_url(input);
    (void)accounts::normalize_viewer_login(input);
    check_stored_record(input);
    return 0;
}
