/*
 * Runs two processes on the same vault files and checks that neither loses what the other saved.
 * Each child builds its own engine and session, so the two meet only in the files below one root.
 * The parent steers them through start_step and finish_step, which decides which changes overlap
 * and which follow one another. When both children have ended, the parent reads the records with a
 * start of its own and compares them with the expected ones.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/util/error.hpp"
#include "core/vault/key_derivation.hpp"
#include "core/vault/vault_index.hpp"
#include "core/vault/vault_session.hpp"
#include "tests/core/vault/stepped_child.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::vault {
namespace {

namespace fs = std::filesystem;
using testing::SteppedChild;

constexpr int kTestWorkFactor = 10;

// One start of the program: its own engine and session over the shared files.
struct Start {
    // The empty last argument gives the session no legacy password record to consult.
    explicit Start(const fs::path& root)
        : vault(root / "local" / kSaltFileName, kTestWorkFactor), session(vault, root / "local", root / "data", {}) {}
    // The engine is declared before the session because the session is constructed from it.
    // Members are built in this order and destroyed in reverse.
    Vault vault;
    VaultSession session;
};

// What one process does with the vault once both have opened it.
struct Action {
    enum class Kind { Write, Remove, ExpectRead } kind;
    std::string key;
    std::optional<std::string> text;  // written, or expected (nothing: absent)
};

// Runs inside a child. A wrong read is thrown, not checked with EXPECT, because a failure recorded
// in the child's copy of the test state would not reach the parent.
void perform(VaultSession& session, const Action& action) {
    switch (action.kind) {
        case Action::Kind::Write:
            // A Write action must carry a text, since it is dereferenced without a check. Remove
            // actions pass nullopt.
            session.write_text(action.key, *action.text);
            break;
        case Action::Kind::Remove:
            session.remove_record(action.key);
            break;
        case Action::Kind::ExpectRead:
            // Both sides are optionals, so an expected nullopt matches only an absent record, not
            // an empty text.
            if (session.read_text(action.key) != action.text)
                throw Error("the record \"" + action.key + "\" does not read as expected");
            break;
    }
}

using Records = std::map<std::string, std::string>;

// Two processes (a running window and a command started beside it) open the
// vault, then act in rounds: every process of a round starts at once and the
// round ends when all of them are done. Every child must end well.
void run_two_processes(const fs::path& root, const std::vector<Action> (&actions)[2],
                       const std::vector<std::vector<int>>& rounds) {
    // These stay empty in the parent. The optional delays construction until the first step runs
    // in the child, so each engine is created in the process that uses it.
    std::optional<Start> starts[2];  // each child fills its own copy
    std::vector<std::unique_ptr<SteppedChild>> children;
    for (int child = 0; child < 2; ++child) {
        std::vector<std::function<void()>> steps{[&, child] {
            starts[child].emplace(root);
            starts[child]->session.open();
        }};
        // child and action are copied into the step, which runs after the loop variables have
        // moved on.
        for (const Action& action : actions[child])
            steps.push_back([&starts, child, action] { perform(starts[child]->session, action); });
        children.push_back(std::make_unique<SteppedChild>(std::move(steps)));
    }
    // Both hold the vault open before either changes it.
    for (auto& child : children) child->start_step();
    // A failed ASSERT leaves only this function. The calling test goes on to its own comparisons.
    for (auto& child : children) ASSERT_TRUE(child->finish_step());
    // A child takes its next step each time its number comes up, so it should appear once for each
    // of its actions. With rounds {0}, {1}, {0} child 0 has two actions and child 1 has one. All
    // children of a round are started before the first is awaited, or {0, 1} would not overlap.
    for (const auto& round : rounds) {
        for (int child : round) children[static_cast<size_t>(child)]->start_step();
        for (int child : round) ASSERT_TRUE(children[static_cast<size_t>(child)]->finish_step()) << "child " << child;
    }
    for (auto& child : children) EXPECT_EQ(child->wait(), 0);
}

// Reads from disk through a fresh start, with no explicit open, since read_text opens the vault
// when needed. Absent keys are left out, and a record whose key is not asked for goes unnoticed.
Records records_of(const fs::path& root, const std::vector<std::string>& keys) {
    Start start(root);
    Records found;
    for (const std::string& key : keys)
        if (std::optional<std::string> text = start.session.read_text(key)) found[key] = *text;
    return found;
}

TEST(VaultAcrossProcesses, NoProcessLosesWhatAnotherSaved) {
    using enum Action::Kind;
    // Index 0 of actions is the window and index 1 the command line. The after records are the
    // complete expected content, not just the changes.
    struct Case {
        const char* name;
        Records before;
        std::vector<Action> actions[2];
        std::vector<std::vector<int>> rounds;
        Records after;
    };
    // Both children open before either acts, so the second to save holds an outdated view. In the
    // first case child 1 opened a vault with only "other" in it, and its save must still keep
    // ghp_window. In the case of the record never seen, child 0 opened an empty vault and must
    // still remove the token that child 1 wrote afterwards.
    const Case cases[] = {
        {"the window saves, then the command line",
         {{"other", "kept"}},
         {{{Write, "github-token", "ghp_window"}}, {{Write, "openrouter-api-key", "sk_cli"}}},
         {{0}, {1}},
         {{"github-token", "ghp_window"}, {"openrouter-api-key", "sk_cli"}, {"other", "kept"}}},
        {"the command line saves, then the window",
         {{"other", "kept"}},
         {{{Write, "github-token", "ghp_window"}}, {{Write, "openrouter-api-key", "sk_cli"}}},
         {{1}, {0}},
         {{"github-token", "ghp_window"}, {"openrouter-api-key", "sk_cli"}, {"other", "kept"}}},
        {"both save at once",
         {{"other", "kept"}},
         {{{Write, "github-token", "ghp_window"}}, {{Write, "openrouter-api-key", "sk_cli"}}},
         {{0, 1}},
         {{"github-token", "ghp_window"}, {"openrouter-api-key", "sk_cli"}, {"other", "kept"}}},
        {"both save at once into a vault no start has created yet",
         {},
         {{{Write, "github-token", "ghp_window"}}, {{Write, "openrouter-api-key", "sk_cli"}}},
         {{0, 1}},
         {{"github-token", "ghp_window"}, {"openrouter-api-key", "sk_cli"}}},
        {"a removal is not undone by the other's later save",
         {{"github-token", "ghp_old"}},
         {{{Write, "openrouter-api-key", "sk_window"}}, {{Remove, "github-token", std::nullopt}}},
         {{1}, {0}},
         {{"openrouter-api-key", "sk_window"}}},
        {"a record removed where it was never seen still goes",
         {},
         {{{Remove, "github-token", std::nullopt}}, {{Write, "github-token", "ghp_cli"}}},
         {{1}, {0}},
         {}},
        {"the later save of one record wins",
         {},
         {{{Write, "github-token", "ghp_window"}}, {{Write, "github-token", "ghp_cli"}}},
         {{0}, {1}},
         {{"github-token", "ghp_cli"}}},
        {"a read sees what the other process saved since the open",
         {{"github-token", "ghp_old"}},
         {{{ExpectRead, "github-token", "ghp_old"}, {ExpectRead, "github-token", "ghp_new"}},
          {{Write, "github-token", "ghp_new"}}},
         {{0}, {1}, {0}},
         {{"github-token", "ghp_new"}}},
    };
    // These are all the keys the table uses. A case with a new key needs it here too, or
    // records_of will not look for it.
    const std::vector<std::string> keys{"github-token", "openrouter-api-key", "other"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quorvane::testing::TempDir root;
        // With no records before, this start is skipped, so the two children meet a root without a
        // vault and create it at the same time.
        if (!c.before.empty()) {
            Start setup(root.path());
            for (const auto& [key, text] : c.before) setup.session.write_text(key, text);
        }
        run_two_processes(root.path(), c.actions, c.rounds);
        EXPECT_EQ(records_of(root.path(), keys), c.after);
        // The index beside the vault names exactly the records it holds.
        std::optional<RecordKeys> indexed = current_record_keys(root.path() / "data" / kVaultFileName);
        ASSERT_TRUE(indexed);
        std::set<std::string> expected_keys;
        for (const auto& [key, text] : c.after) expected_keys.insert(key);
        // The client is expected in the index even when no records remain, then with an empty set.
        EXPECT_EQ(*indexed, (RecordKeys{{kVaultClientName, expected_keys}}));
    }
}

// Forty saves under forty different keys, so no save may replace another and a missing key means a
// lost save.
TEST(VaultAcrossProcesses, ManySavesAtOnceLoseNothing) {
    quorvane::testing::TempDir root;
    constexpr int kSavesEach = 20;
    std::vector<Action> actions[2];
    Records expected;
    for (int i = 0; i < kSavesEach; ++i) {
        for (int child = 0; child < 2; ++child) {
            std::string key = std::string(child == 0 ? "window-" : "cli-") + std::to_string(i);
            // Key and text both come from child and i: child 1 with i = 3 writes "value of cli-3"
            // under "cli-3".
            actions[child].push_back({Action::Kind::Write, key, "value of " + key});
            expected[key] = "value of " + key;
        }
    }
    // Each process runs all its saves in one step, so they interleave freely.
    std::optional<Start> starts[2];
    std::vector<std::unique_ptr<SteppedChild>> children;
    for (int child = 0; child < 2; ++child) {
        children.push_back(std::make_unique<SteppedChild>(
            std::vector<std::function<void()>>{[&, child] {
                                                   starts[child].emplace(root.path());
                                                   starts[child]->session.open();
                                               },
                                               [&, child] {
                                                   for (const Action& action : actions[child])
                                                       perform(starts[child]->session, action);
                                               }}));
    }
    // The first pass lets both children open the vault, and the second lets both write their
    // twenty records.
    for (int step = 0; step < 2; ++step) {
        for (auto& child : children) child->start_step();
        for (auto& child : children) ASSERT_TRUE(child->finish_step());
    }
    for (auto& child : children) EXPECT_EQ(child->wait(), 0);
    std::vector<std::string> keys;
    for (const auto& [key, text] : expected) keys.push_back(key);
    EXPECT_EQ(records_of(root.path(), keys), expected);
}

}  // namespace
}  // namespace quorvane::vault
