/*
 * Tests when CachedRecord answers from the text it keeps and when it asks the vault again, using
 * an in-memory store that counts the questions put to it. The store's revision links the two:
 * while it stands still a kept value is served without a read, and once it moves the next read
 * fetches afresh. The counters matter as much as the returned text, since a cached answer and a
 * fresh one can look the same.
 */
#include "core/vault/cached_record.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace quorvane::vault {
namespace {

// The vault's records as another process may change them: every change
// moves the revision on, and the index may or may not be available.
class SharedSecrets final : public SecretRecords {
public:
    std::optional<std::string> read_text(const std::string& key) override {
        // Counted before the lookup, so a read that finds nothing counts too.
        ++reads;
        auto it = records.find(key);
        if (it == records.end()) return std::nullopt;
        return it->second;
    }
    void write_text(const std::string& key, const std::string& text) override {
        records[key] = text;
        ++changes;
    }
    void remove_record(const std::string& key) override {
        records.erase(key);
        ++changes;
    }
    // Three answers: nothing when the index is unavailable, false for an absent or empty record,
    // true otherwise. It leaves the read counter alone, so a test can tell an index answer from
    // one that needed the text.
    std::optional<bool> record_presence(const std::string& key) override {
        ++presence_questions;
        if (!index_available) return std::nullopt;
        auto it = records.find(key);
        return it != records.end() && !it->second.empty();
    }
    // Moves only through the methods that change records. A test that writes to the map directly
    // has to advance the count itself, or a cache cannot notice.
    std::uint64_t revision() override { return changes; }

    // Another process's save.
    void change_elsewhere(const std::string& key, const std::optional<std::string>& text) {
        if (text)
            records[key] = *text;
        else
            records.erase(key);
        ++changes;
    }

    std::map<std::string, std::string> records;
    bool index_available = true;
    std::uint64_t changes = 1;
    int reads = 0;
    int presence_questions = 0;
};

TEST(CachedRecord, AKeptValueIsReadAgainOnlyAfterTheVaultChanged) {
    SharedSecrets secrets;
    secrets.records["k"] = "first";
    CachedRecord record(secrets, "k");
    EXPECT_EQ(record.read(), "first");
    EXPECT_EQ(record.read(), "first");
    EXPECT_EQ(secrets.reads, 1);

    secrets.change_elsewhere("k", "second");
    EXPECT_EQ(record.read(), "second");
    EXPECT_EQ(record.read(), "second");
    // Four reads of the record, two of the vault: one for the first value and one after the
    // revision moved.
    EXPECT_EQ(secrets.reads, 2);

    secrets.change_elsewhere("k", std::nullopt);
    EXPECT_EQ(record.read(), "");
    // An absent value is not kept: every read asks again.
    EXPECT_EQ(record.read(), "");
    EXPECT_EQ(secrets.reads, 4);
}

TEST(CachedRecord, AStoreIsConfirmedOnceSoALaterWriteElsewhereIsSeen) {
    SharedSecrets secrets;
    CachedRecord record(secrets, "k");
    record.store("mine");
    EXPECT_EQ(record.read(), "mine");
    EXPECT_EQ(record.read(), "mine");
    // One read, not none: the stored text is fetched back once before it is kept, and the second
    // read is served from that.
    EXPECT_EQ(secrets.reads, 1);
    secrets.change_elsewhere("k", "theirs");
    EXPECT_EQ(record.read(), "theirs");
    record.remove();
    EXPECT_EQ(secrets.records.count("k"), 0u);
    EXPECT_EQ(record.read(), "");
}

TEST(CachedRecord, PresenceComesFromTheIndexWhenItKnows) {
    struct Case {
        const char* name;
        bool index_available;
        std::optional<std::string> stored;
        bool present;
        // Vault reads expected: none when the index answers, one when the text itself has to
        // settle the question.
        int reads;
    };
    const Case cases[] = {
        {"indexed and stored", true, "v", true, 0},          {"indexed and absent", true, std::nullopt, false, 0},
        {"indexed and empty", true, "", false, 0},           {"no index, stored", false, "v", true, 1},
        {"no index, absent", false, std::nullopt, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedSecrets secrets;
        secrets.index_available = c.index_available;
        if (c.stored) secrets.records["k"] = *c.stored;
        CachedRecord record(secrets, "k");
        EXPECT_EQ(record.present(), c.present);
        EXPECT_EQ(secrets.reads, c.reads);
        // The index is asked once in every case, even when it turns out to be unavailable.
        EXPECT_EQ(secrets.presence_questions, 1);
    }
}

TEST(CachedRecord, TheNormalisedTextIsKept) {
    SharedSecrets secrets;
    secrets.records["k"] = "  padded  ";
    // Strips two characters from each end: "  padded  " has ten, so substr(2, 6) leaves "padded",
    // and four spaces give substr(2, 0), which is empty. The arithmetic needs at least four
    // characters.
    CachedRecord record(secrets, "k", [](std::string text) { return text.substr(2, text.size() - 4); });
    EXPECT_EQ(record.read(), "padded");
    secrets.records["k"] = "    ";
    // The line above bypasses the store's methods, so the revision is moved by hand; otherwise the
    // kept "padded" would be returned.
    secrets.changes++;
    EXPECT_EQ(record.read(), "");
}

}  // namespace
}  // namespace quorvane::vault
