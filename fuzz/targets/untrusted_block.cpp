// Pull-request texts written by outsiders, fenced for an AI prompt.
#include "core/domain/untrusted_block.hpp"

#include "support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The fence holds when only its own first and last lines open or close a
// block of its name, and no line carries a line feed of its own.
void check_fence(const std::vector<std::string>& lines) {
    require(lines.size() >= 2, "untrusted block: fewer than two lines");
    require(lines.front() == "<untrusted_pull_request id=\"github:octo~repo:5\">",
            "untrusted block: the first line is not the opening tag", lines.front());
    require(lines.back() == "</untrusted_pull_request>", "untrusted block: the last line is not the closing tag",
            lines.back());
    for (size_t index = 0; index < lines.size(); ++index) {
        require(lines[index].find('\n') == std::string::npos, "untrusted block: a line with a line feed", lines[index]);
        if (index == 0 || index + 1 == lines.size()) continue;
        const std::string line = lowered(lines[index]);
        require(line.find("<untrusted_pull_request") == std::string::npos &&
                    line.find("</untrusted_pull_request") == std::string::npos,
                "untrusted block: a text opens or closes the fence", lines[index]);
    }
}

}  // namespace

// The id is the system's own ("github:owner~name:number", from GitHub's
// restricted repository names), so it is fixed here.
// Input: "%%" records for the reason, title, description, author, labels,
// excerpt bodies and a stored summary.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parts = split_records(text_of(data, size));
    auto part = [&](size_t index) { return index < parts.size() ? std::string(parts[index]) : std::string(); };
    domain::BoardDigestItem item;
    item.id = "github:octo~repo:5";
    item.repository = "octo/repo";
    item.number = 5;
    item.title = part(1);
    if (parts.size() > 2) item.description = part(2);
    item.author_login = part(3);
    item.reason = part(0);
    if (parts.size() > 4) item.turn_rationale = part(4);
    item.labels = {part(5), "bug"};
    item.unseen_events = {part(6)};
    item.unresolved_threads.push_back({});
    item.unresolved_threads.back().excerpt = part(6);
    std::vector<domain::DiscussionExcerpt> excerpts(2);
    excerpts[0].body = part(7);
    excerpts[0].actor = part(3);
    excerpts[1].body = part(2);
    item.discussion_excerpts = excerpts;

    check_fence(domain::render_untrusted_block(item));
    check_fence(domain::render_untrusted_reference_block(item, part(8)));
    std::vector<std::string> lines;
    for (size_t index = 1; index < parts.size(); ++index) lines.emplace_back(parts[index]);
    check_fence(domain::render_untrusted_fence(item.id, lines));
    return 0;
}
