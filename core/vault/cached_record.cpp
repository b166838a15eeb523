#include "core/vault/cached_record.hpp"

#include <exception>
#include <utility>

namespace quorvane::vault {

CachedRecord::CachedRecord(SecretRecords& secrets, std::string key, std::function<std::string(std::string)> normalise)
    : secrets_(secrets), key_(std::move(key)), normalise_(std::move(normalise)) {}

std::string CachedRecord::read() {
    // Taken before the vault is read: a change after this point makes the
    // next call read again rather than trust what this one finds.
    const std::uint64_t revision = secrets_.revision();
    std::promise<std::string> promise;
    std::shared_future<std::string> pending;
    unsigned long generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (value_ && value_revision_ == revision) return *value_;
        if (pending_read_) {
            pending = *pending_read_;
        } else {
            pending_read_ = promise.get_future().share();
            generation = generation_;
        }
    }
    if (pending.valid()) return pending.get();

    std::string value;
    try {
        value = secrets_.read_text(key_).value_or("");
        if (normalise_) value = normalise_(std::move(value));
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            if (generation_ == generation) pending_read_.reset();
        }
        promise.set_exception(std::current_exception());
        throw;
    }
    {
        std::lock_guard lock(mutex_);
        // A store or removal since the read began has the newer word.
        if (generation_ == generation) {
            if (value.empty()) {
                value_.reset();
            } else {
                value_ = value;
                value_revision_ = revision;
            }
            pending_read_.reset();
        }
    }
    promise.set_value(value);
    return value;
}

bool CachedRecord::present() {
    if (std::optional<bool> known = secrets_.record_presence(key_)) return *known;
    return !read().empty();
}

void CachedRecord::store(const std::string& text) {
    // The revision before the write: the write itself changes it, so the
    // next read asks the vault once more and learns whether another process
    // wrote after this one.
    const std::uint64_t revision = secrets_.revision();
    secrets_.write_text(key_, text);
    std::lock_guard lock(mutex_);
    ++generation_;
    value_ = text;
    value_revision_ = revision;
    pending_read_.reset();
}

void CachedRecord::remove() {
    secrets_.remove_record(key_);
    std::lock_guard lock(mutex_);
    ++generation_;
    value_.reset();
    pending_read_.reset();
}

}  // namespace quorvane::vault
