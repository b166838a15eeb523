#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "core/vault/vault_session.hpp"

namespace quorvane::vault {

// One text record of the vault as a feature keeps it (the GitHub token, the
// OpenRouter key). The value once read is reused while the records' revision
// stays the same, so the vault is read at most once while a value exists and
// no other process changes the vault; concurrent first reads share one read;
// an absent value is never remembered, so a later call reads again; a store or
// removal bumps a generation, so a read begun before it never overwrites what
// it did.
//
// Thread safe.
class CachedRecord {
public:
    // `normalise` shapes the text read from the vault (trimming, say); none
    // keeps it as it is. REQUIRES: secrets outlives the record.
    CachedRecord(SecretRecords& secrets, std::string key, std::function<std::string(std::string)> normalise = {});

    // The value; empty when the vault holds none. Throws the vault's Error.
    std::string read();
    // Whether a non-empty value is stored: told without opening the vault
    // when SecretRecords::record_presence knows, otherwise by read().
    bool present();
    // Writes the text to the vault (which saves at once) and keeps it.
    void store(const std::string& text);
    // Removes the record from the vault (which saves at once) and forgets
    // the kept value. The value stays kept when the removal fails.
    void remove();

private:
    SecretRecords& secrets_;
    const std::string key_;
    const std::function<std::string(std::string)> normalise_;

    std::mutex mutex_;  // guards the members below
    std::optional<std::string> value_;
    std::uint64_t value_revision_ = 0;  // the records' revision the value is known for
    std::optional<std::shared_future<std::string>> pending_read_;
    unsigned long generation_ = 0;
};

}  // namespace quorvane::vault
