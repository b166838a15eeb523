#include "core/util/ids.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace quorvane {
namespace {

TEST(DerivedId, MatchesKnownValuesAndShape) {
    EXPECT_EQ(derived_id("abc"), "00000000-0000-5000-a71f-a2190541574b");
    // The empty name is the bare offset basis cbf29ce484222325 with its top
    // two bits replaced by the variant bits.
    EXPECT_EQ(derived_id(""), "00000000-0000-5000-8bf2-9ce484222325");
    const std::regex shape("00000000-0000-5000-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (const char* name : {"github-account:octocat", "repository:acme/widgets", "x", "é"})
        EXPECT_TRUE(std::regex_match(derived_id(name), shape)) << name;
}

TEST(DerivedId, HashesCodePointsNotBytesOrUtf16Units) {
    // U+1F600 is four UTF-8 bytes and two UTF-16 units but one code point; the
    // expected values were computed independently over code points. Stepping
    // over the surrogate pair instead would give ...-a5e4-5a0a241b88d8.
    EXPECT_EQ(derived_id("\xF0\x9F\x98\x80"), "00000000-0000-5000-b115-bd4c88e32ddf");
    EXPECT_EQ(derived_id("a\xF0\x9F\x98\x80"
                         "b"),
              "00000000-0000-5000-b626-9913c2a5c4b2");
}

TEST(PullRequestId, ReplacesOnlyTheFirstSlash) {
    EXPECT_EQ(pull_request_id("acme/widgets", 42), "github:acme~widgets:42");
    EXPECT_EQ(pull_request_id("a/b/c", 7), "github:a~b/c:7");
}

TEST(RandomUuid, IsVersionFourAndDiffers) {
    const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        std::string id = random_uuid();
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(UuidV5, MatchesReferenceVectors) {
    // Reference values from an independent RFC 4122 implementation.
    EXPECT_EQ(uuid_v5(kUuidNamespaceDns, "python.org"), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
    EXPECT_EQ(uuid_v5(kUuidNamespaceUrl, "quorvane:sync-scope:abc"), "d669ac61-2f5c-5508-9738-31fe7a1eaf6c");
}

}  // namespace
}  // namespace quorvane
