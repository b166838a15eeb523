// The code-review agent's answer, made into a review the screen can trust.
#include "core/review/review_validation.hpp"
#include "core/util/error.hpp"
#include "support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

namespace {

const std::vector<review::ChangedFile>& reviewed_files() {
    static const std::vector<review::ChangedFile> files = [] {
        std::vector<review::ChangedFile> list;
        list.push_back({"src/main.cpp", "modified", 2, 1,
                        "@@ -10,3 +10,4 @@ int main()\n context\n-old line\n+new line\n+another\n context"});
        list.push_back({"README.md", "added", 1, 0, "@@ -0,0 +1 @@\n+hello"});
        list.push_back({"image.png", "added", 0, 0, std::nullopt});
        return list;
    }();
    return files;
}

// Walks down through lists and objects. Iterating an object yields its values, so member names are
// not searched; numbers, booleans and null hold no text and are passed over.
void check_texts(const Json& value, const std::string& secret) {
    if (value.is_string()) {
        require(value.get<std::string>().find(secret) == std::string::npos, "validate_review: a secret is left",
                value.get<std::string>());
    } else if (value.is_structured()) {
        for (const Json& member : value) check_texts(member, secret);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_logs();
    std::optional<Json> parsed = json_of(data, size);
    if (!parsed) return 0;
    const Json& answer = *parsed;
    // The same list goes to validate_review and to the search afterwards, so whatever it was told
    // to remove is what is looked for.
    static const std::vector<std::string> kSecrets{"ghp_secrettoken", "sk-or-key"};
    Json review;
    try {
        review = review::validate_review(answer, reviewed_files(), kSecrets);
    } catch (const Error&) {
        return 0;
    }
    require(review.is_object(), "validate_review: not an object");
    for (const std::string& secret : kSecrets) check_texts(review, secret);
    const Json* findings = find_member(review, "findings");
    // The pointer is tested first, since a review without the member must fail here and not be
    // dereferenced.
    require(findings && findings->is_array() && findings->size() <= review::kMaxFindings,
            "validate_review: findings missing or too many", review.dump());
    // A validated review passes validation again unchanged: it is what is stored and shown.
    Json again;
    try {
        // Uses the same files and secrets as the first pass; with others, a difference would say
        // nothing about stability.
        again = review::validate_review(review, reviewed_files(), kSecrets);
    } catch (const Error& failure) {
        contract_broken("validate_review refuses its own result", failure.what());
    }
    require(again == review, "validate_review: not idempotent", review.dump());
    return 0;
}
