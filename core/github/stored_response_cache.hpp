#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "core/github/transport.hpp"
#include "core/store/database.hpp"

namespace quorvane::github {

// Remembered GitHub answers in the store's github_response_cache table, so
// conditional requests survive a restart and a second process (the CLI) sees
// the app's answers. Rows are keyed by a hash of the cache key (the token's
// fingerprint, method and address), never by the token itself, and the table
// keeps within `byte_budget`, the least recently stored going first.
class StoredResponseCache final : public ResponseCacheBacking {
public:
    // `database` is asked for on each use: the store opens on first use.
    StoredResponseCache(std::function<store::Database&()> database,
                        std::size_t byte_budget = ResponseCache::kDefaultByteBudget);

    std::optional<ResponseCache::Entry> load(const std::string& key) override;
    void save(const std::string& key, const ResponseCache::Entry& entry) override;
    void clear() override;

private:
    std::function<store::Database&()> database_;
    std::size_t byte_budget_;
};

// The process's cache, backed by the store.
std::shared_ptr<ResponseCache> make_stored_response_cache(std::function<store::Database&()> database);

}  // namespace quorvane::github
