// The code around a review thread's line, read from a file at the head.
#include <limits>

#include "core/git/code_context.hpp"
#include "support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

// Input: the thread's line as text, a line feed, then the file's content.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = text_of(data, size);
    const size_t feed = input.find('\n');
    if (feed == std::string_view::npos) return 0;
    // Up to 18 digits with an optional sign, or "max" / "min" for the ends of the range.
    long long line = 0;
    const std::string_view number = input.substr(0, feed);
    if (number == "max") {
        line = std::numeric_limits<long long>::max();
    } else if (number == "min") {
        line = std::numeric_limits<long long>::min();
    } else {
        const bool negative = !number.empty() && number[0] == '-';
        for (char c : number.substr(negative ? 1 : 0, 18))
            if (c >= '0' && c <= '9') line = line * 10 + (c - '0');
        if (negative) line = -line;
    }
    const std::string_view text = input.substr(feed + 1);
    const review::CodeContextEntry entry = review::snippet_at("src/file.cpp", line, text);
    require(entry.file == "src/file.cpp" && entry.line == line, "snippet_at: file or line changed");
    require(entry.content.has_value() == entry.start_line.has_value(), "snippet_at: content without start line");
    if (entry.content) {
        require(*entry.start_line >= 1, "snippet_at: start line below 1");
        require(text.find(*entry.content) != std::string_view::npos, "snippet_at: content is not a part of the file");
        // Lines as the reader counts them: a final line feed ends the last line, it does not start one.
        auto lines_of = [](std::string_view part) {
            long long count = std::count(part.begin(), part.end(), '\n');
            return part.empty() ? 0 : count + (part.back() == '\n' ? 0 : 1);
        };
        if (lines_of(text) > review::kWholeFileLineLimit)
            require(lines_of(*entry.content) <= 2 * review::kContextRadius + 1,
                    "snippet_at: more lines than the radius allows");
        else
            require(*entry.content == text && *entry.start_line == 1, "snippet_at: a short file not given whole");
    }
    (void)to_compact_text(review::to_json(entry));
    return 0;
}
