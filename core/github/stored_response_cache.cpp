/*
 * Persists remembered answers in a database table that stands behind the in-memory cache. Loading
 * and saving hash the key in the same way, which is what lets a row be found again. Each operation
 * catches exceptions and logs a warning, so a failing store costs a remembered answer but not the
 * GitHub request that needed it.
 */
#include "core/github/stored_response_cache.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

namespace quorvane::github {

namespace {

// The digest takes no key, so equal input gives equal text in every process; rows written before a
// restart could not be found otherwise. The static makes sodium_init run once, even with several
// threads.
std::string hashed(const std::string& key) {
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(key.data()), key.size(), nullptr,
                       0);
    // Two hex digits for each byte, plus the terminating zero that sodium_bin2hex writes.
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

}  // namespace

StoredResponseCache::StoredResponseCache(std::function<store::Database&()> database, std::size_t byte_budget)
    : database_(std::move(database)), byte_budget_(byte_budget) {}

std::optional<ResponseCache::Entry> StoredResponseCache::load(const std::string& key) {
    try {
        auto rows = database_().select("select etag, body, link from github_response_cache where cache_key = $1",
                                       Json::array({hashed(key)}));
        if (rows.empty()) return std::nullopt;
        return ResponseCache::Entry{rows[0]["etag"].get<std::string>(), rows[0]["body"].get<std::string>(),
                                    rows[0]["link"].get<std::string>()};
    } catch (const std::exception& failure) {
        spdlog::warn("Could not read a remembered GitHub answer: {}", failure.what());
        // A failed read looks like a miss, so the caller simply asks GitHub without an ETag.
        return std::nullopt;
    }
}

void StoredResponseCache::save(const std::string& key, const ResponseCache::Entry& entry) {
    try {
        // The new row and the trimming commit together or not at all. With a budget of 100 and
        // rows of 40, 50 and 30 bytes, newest first, the running sums are 40, 90 and 120, so the
        // third row is deleted.
        database_().transaction([&](store::Connection& connection) {
            // stored_order becomes one more than the current maximum on an update too, so saving a
            // key again makes its row the newest.
            connection.execute(
                "insert into github_response_cache (cache_key, etag, body, link, bytes, stored_order) "
                "values ($1, $2, $3, $4, $5, (select coalesce(max(stored_order), 0) + 1 from github_response_cache)) "
                "on conflict (cache_key) do update set etag = excluded.etag, body = excluded.body, "
                "link = excluded.link, bytes = excluded.bytes, stored_order = excluded.stored_order",
                Json::array({hashed(key), entry.etag, entry.body, entry.link, static_cast<long long>(entry.bytes())}));
            // Newest first, everything past the budget goes.
            connection.execute(
                "delete from github_response_cache where cache_key in (select cache_key from (select cache_key, "
                "sum(bytes) over (order by stored_order desc) as running from github_response_cache) "
                "where running > $1)",
                Json::array({static_cast<long long>(byte_budget_)}));
        });
    } catch (const std::exception& failure) {
        spdlog::warn("Could not remember a GitHub answer: {}", failure.what());
    }
}

void StoredResponseCache::clear() {
    try {
        database_().execute("delete from github_response_cache");
    } catch (const std::exception& failure) {
        spdlog::warn("Could not forget the remembered GitHub answers: {}", failure.what());
    }
}

std::shared_ptr<ResponseCache> make_stored_response_cache(std::function<store::Database&()> database) {
    auto cache = std::make_shared<ResponseCache>();
    // The function is only handed on here; the database is first asked for when the cache loads,
    // saves or clears.
    cache->set_backing(std::make_shared<StoredResponseCache>(std::move(database)));
    return cache;
}

}  // namespace quorvane::github
