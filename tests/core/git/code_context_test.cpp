#include "core/git/code_context.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace quorvane::review {
namespace {

std::string numbered_lines(int count) {
    std::string text;
    for (int line = 1; line <= count; ++line) text += "line " + std::to_string(line) + "\n";
    return text;
}

TEST(SnippetAt, GivesTheLinesAroundTheThreadWithinTheFile) {
    const std::string text = numbered_lines(200);
    struct Case {
        const char* name;
        long long line;
        std::optional<long long> start_line;
        std::string first_line;
        std::string last_line;
    };
    const Case cases[] = {
        {"middle", 100, 70, "line 70", "line 130"},
        {"near the start", 10, 1, "line 1", "line 40"},
        {"near the end", 195, 165, "line 165", "line 200"},
        // GitHub's line numbers are taken as sent; no number may overflow the arithmetic.
        {"largest number", std::numeric_limits<long long>::max(), std::numeric_limits<long long>::max() - 30, "", ""},
        {"smallest number", std::numeric_limits<long long>::min(), 1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CodeContextEntry entry = snippet_at("a.txt", c.line, text);
        EXPECT_EQ(entry.line, c.line);
        EXPECT_EQ(entry.start_line, c.start_line);
        ASSERT_TRUE(entry.content.has_value());
        const std::string& content = *entry.content;
        EXPECT_EQ(content.substr(0, content.find('\n')), c.first_line);
        EXPECT_EQ(content.substr(content.rfind('\n') == std::string::npos ? 0 : content.rfind('\n') + 1), c.last_line);
    }
}

TEST(SnippetAt, GivesAShortFileWhole) {
    const std::string text = numbered_lines(80);
    const CodeContextEntry entry = snippet_at("a.txt", std::numeric_limits<long long>::max(), text);
    EXPECT_EQ(entry.start_line, 1);
    EXPECT_EQ(entry.content, text);
}

}  // namespace
}  // namespace quorvane::review
