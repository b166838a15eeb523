// A remembered GitHub answer (ETag, body, Link) as the store hands it back,
// answered "304 Not Modified" and followed page by page.
#include "core/github/transport.hpp"
#include "core/util/error.hpp"
#include "github_support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

namespace {

// What the stored cache's table would hold: one entry for every key.
class FixedBacking final : public github::ResponseCacheBacking {
public:
    explicit FixedBacking(github::ResponseCache::Entry entry) : entry_(std::move(entry)) {}
    std::optional<github::ResponseCache::Entry> load(const std::string&) override { return entry_; }
    void save(const std::string&, const github::ResponseCache::Entry&) override {}
    void clear() override {}

private:
    github::ResponseCache::Entry entry_;
};

}  // namespace

// Input: the ETag, "%%", the Link header, "%%", the body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_logs();
    const auto parts = split_records(text_of(data, size));
    if (parts.size() < 3) return 0;
    auto cache = std::make_shared<github::ResponseCache>(64, 1u << 20);
    cache->set_backing(std::make_shared<FixedBacking>(
        github::ResponseCache::Entry{std::string(parts[0]), std::string(parts[2]), std::string(parts[1])}));
    // Every request is answered "not modified", so every page is the remembered one.
    std::string script;
    for (int page = 0; page < 4; ++page) script += page ? "\n%%\nstatus: 304\n" : "status: 304\n";
    GithubHarness harness(script, cache);
    int pages = 0;
    try {
        harness.transport.for_each_page("/repos/octo/repo/pulls", {}, [&](const Json& page) {
            require(!page.is_discarded(), "for_each_page: a discarded page was handed on");
            return ++pages < 3;
        });
    } catch (const Error&) {
        return 0;
    }
    require(pages >= 1 && pages <= 3, "for_each_page: pages visited", std::to_string(pages));
    return 0;
}
