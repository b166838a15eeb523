/*
 * Tests how a model is asked whose turn it is on a pull request and what becomes of its answer. A
 * TurnInput is rendered as a prompt and sent through the OpenRouter client to a fake server or
 * through the Codex client to a callback; the answer is checked against the input, stored under a
 * fingerprint of input and model, and applied to the board. The plain tests use hand-built inputs,
 * while the two fixtures add a database in a temporary directory and a manual clock. Answers are
 * queued at the fake before the run that uses them, and they are handed out in request order.
 */
#include "core/ai/turns.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/ai/board_item.hpp"
#include "core/domain/board.hpp"
#include "core/readmodel/board.hpp"
#include "core/store/settings.hpp"
#include "core/util/error.hpp"
#include "core/util/ids.hpp"
#include "core/util/time.hpp"
#include "tests/core/readmodel/store_fixture.hpp"
#include "tests/fakes/fake_openrouter.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::ai {
namespace {

using quorvane::testing::FakeOpenRouter;
using quorvane::testing::FakeOpenRouterAnswer;

// Dereferences the parse result without a check, so the text has to be a well-formed ISO time.
TimePoint at(const char* text) {
    return *parse_iso_time(text);
}

// Builds a plain conversation comment. A test that needs a review comment overwrites source and
// the thread and file members afterwards, as the prompt test does.
DiscussionEntry comment(std::string id, std::string actor, std::string body, std::string time) {
    DiscussionEntry entry;
    entry.id = std::move(id);
    entry.actor = std::move(actor);
    entry.body = std::move(body);
    entry.occurred_at = std::move(time);
    entry.source = "issue_comment";
    return entry;
}

// A small input: one thread and two comments, all after the anchor.
TurnInput make_input(const std::string& id) {
    TurnInput input;
    input.id = id;
    input.repository = "acme/widgets";
    input.number = 7;
    input.title = "Add widget";
    input.author_login = "alice";
    input.viewer_login = "viewer";
    input.state = "open";
    input.updated_at = "2026-03-10T10:00:00Z";
    input.structural_turn = {"viewer", "2026-03-09T09:00:00Z", "Review requested"};
    // Thread and comment ids carry the input's id as a prefix (a:t1, a:c1, a:c2), so evidence for
    // one input is foreign to another. The times are the same for every input, so a time taken
    // from one is valid for the others too.
    input.unresolved_threads.push_back(
        {id + ":t1", false, "src/a.cpp", 12, "alice", "2026-03-09T12:00:00Z", {"alice", "viewer"}});
    input.comments.push_back(comment(id + ":c1", "alice", "PTAL", "2026-03-09T11:00:00Z"));
    input.comments.push_back(comment(id + ":c2", "viewer", "Please fix", "2026-03-09T13:00:00Z"));
    return input;
}

// Builds one entry of the answer's turns list, with the JSON member names the validator reads.
// sinceEventAt is left out entirely when no time is given, rather than sent as null.
Json verdict(const std::string& id, Json evidence = Json::array({"2026-03-09T11:00:00Z"}),
             std::optional<std::string> since = std::nullopt) {
    Json json{{"pullRequestId", id},
              {"owner", "viewer"},
              {"rationale", "Alice asked for another look."},
              {"evidence", evidence},
              {"confidence", "high"}};
    if (since) json["sinceEventAt"] = *since;
    return json;
}

// The model's reply is text, so the object holding the turns list is serialized and passed as the
// content of the completion.
FakeOpenRouterAnswer answer(const Json& turns) {
    return FakeOpenRouterAnswer::completion(Json{{"turns", turns}}.dump());
}

// The pointers borrow from the vector, which must outlive their use and must not be resized
// meanwhile.
std::vector<const TurnInput*> pointers(const std::vector<TurnInput>& inputs) {
    std::vector<const TurnInput*> out;
    for (const auto& input : inputs) out.push_back(&input);
    return out;
}

// The pull-request ids of the user text of one request at the fake.
std::vector<std::string> sent_ids(const quorvane::testing::FakeOpenRouterRequest& request) {
    const Json body = Json::parse(request.body);
    // Message 0 is the system text and message 1 the user text, which has one heading per pull
    // request.
    const std::string user = body["messages"][1]["content"].get<std::string>();
    std::vector<std::string> ids;
    std::size_t at = 0;
    while ((at = user.find("\nPull request ", at)) != std::string::npos) {
        // Skips the 14 characters of the search text, newline included, so that at stands on the
        // id, which runs up to the next colon and space: "\nPull request a: acme/widgets#7" gives
        // "a". Comment bodies are indented in the prompt, so a body line starting with the same
        // words is not mistaken for a heading.
        at += 14;
        ids.push_back(user.substr(at, user.find(": ", at) - at));
    }
    return ids;
}

// Feeds whole answers to the validator and compares the evidence of the verdicts that survive. A
// bad entry costs only itself; an answer without a usable turns list throws.
TEST(TurnValidationTest, KeepsOnlyVerdictsTheInputSupports) {
    const std::vector<TurnInput> inputs{make_input("a"), make_input("b")};
    struct Case {
        const char* name;
        Json turns;
        std::map<std::string, std::vector<std::string>> expected_evidence;
    };
    // The expected map holds the surviving ids with their cleaned evidence, so an id missing from
    // it must have been dropped. In the first case the entry citing only x-unknown fails, a:c1 is
    // then the first valid one, and the later a:c2 is ignored. In the fifth, " b:t1 " is trimmed,
    // "nope" removed and the repeated b:t1 merged, which leaves a single entry.
    const std::vector<Case> cases{
        {"first valid verdict of an id wins",
         Json::array({verdict("a", Json::array({"x-unknown"})), verdict("a", Json::array({"a:c1"})),
                      verdict("a", Json::array({"a:c2"}))}),
         {{"a", {"a:c1"}}}},
        {"sinceEventAt that is no time of the input is dropped",
         Json::array({verdict("a", Json::array({"a:c1"}), "2026-01-01T00:00:00Z"),
                      verdict("b", Json::array({"b:c1"}), "2026-03-09T11:00:00Z")}),
         {{"b", {"b:c1"}}}},
        {"another input's time is foreign too", Json::array({verdict("a", Json::array({"b:c1"}))}), {}},
        {"four evidence entries are dropped",
         Json::array({verdict("a", Json::array({"a", "a:c1", "a:c2", "a:t1"})), verdict("b", Json::array({"b"}))}),
         {{"b", {"b"}}}},
        {"only unknown evidence is dropped; unknown entries beside known ones go",
         Json::array({verdict("a", Json::array({"nope"})), verdict("b", Json::array({" b:t1 ", "nope", "b:t1"}))}),
         {{"b", {"b:t1"}}}},
        {"ids trimmed; unknown ids, blank rationale and bad enumerations dropped",
         Json::array({verdict(" a ", Json::array({"a"})), verdict("c", Json::array({"c"})),
                      Json{{"pullRequestId", "b"},
                           {"owner", "viewer"},
                           {"rationale", "  "},
                           {"evidence", {"b"}},
                           {"confidence", "high"}},
                      Json{{"pullRequestId", "b"},
                           {"owner", "everyone"},
                           {"rationale", "R"},
                           {"evidence", {"b"}},
                           {"confidence", "high"}}}),
         {{"a", {"a"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const domain::TurnVerdictMap kept = validate_turn_answer(Json{{"turns", c.turns}}, pointers(inputs));
        std::map<std::string, std::vector<std::string>> evidence;
        // Only the evidence is compared, as it differs between the entries of a case and so shows
        // which one was kept.
        for (const auto& [id, v] : kept) evidence[id] = v.evidence;
        EXPECT_EQ(evidence, c.expected_evidence);
    }
    // Both a missing list and one of the wrong type throw, which lets the caller tell a broken
    // answer from a valid one that has no verdicts.
    EXPECT_THROW(validate_turn_answer(Json::object(), pointers(inputs)), Error);
    EXPECT_THROW(validate_turn_answer(Json{{"turns", "none"}}, pointers(inputs)), Error);
}

TEST(TurnInputTest, FingerprintFollowsInputAndModelAndTextsAreCut) {
    const TurnInput input = make_input("a");
    // Only one character of the last comment differs, which must be enough to change the
    // fingerprint and so make a stored verdict stale.
    TurnInput changed = input;
    changed.comments.back().body += "!";
    EXPECT_EQ(turn_input_fingerprint(input, "m/x"), turn_input_fingerprint(make_input("a"), "m/x"));
    EXPECT_NE(turn_input_fingerprint(input, "m/x"), turn_input_fingerprint(changed, "m/x"));
    EXPECT_NE(turn_input_fingerprint(input, "m/x"), turn_input_fingerprint(input, "m/y"));
    EXPECT_EQ(turn_input_fingerprint(input, "m/x").size(), 64u);

    // 1,510 characters go in and exactly 1,500 come out: 1,497 letters and three dots. The spaces
    // before the cut are gone, so the dots follow the last letter directly.
    const std::string cut = cut_text(std::string(1497, 'a') + "   " + std::string(10, 'b'), 1500);
    EXPECT_EQ(cut, std::string(1497, 'a') + "...");
    EXPECT_EQ(cut_text("  short  ", 1500), "short");

    // Members in their order, threads marked unresolved.
    const Json json = input;
    // The expected order is not alphabetical, so this holds only while Json keeps members in
    // insertion order. The viewer's latest review is unset in this input and has no member at all,
    // not a null one.
    std::vector<std::string> names;
    for (const auto& [name, value] : json.items()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"id", "repository", "number", "title", "authorLogin", "viewerLogin",
                                               "state", "isDraft", "updatedAt", "structuralTurn",
                                               "outstandingReviewRequests", "unresolvedThreads", "comments"}));
    EXPECT_EQ(json["unresolvedThreads"][0]["status"], "unresolved");
}

// Pins the user text character by character, so any change of wording or layout has to be made
// here as well. The optional parts are filled in to reach their branches: the draft mark, a review
// body of two lines, and a comment placed on a file and thread.
TEST(TurnPromptTest, UserTextListsEveryFact) {
    TurnInput input = make_input("a");
    input.is_draft = true;
    input.viewer_latest_review = TurnViewerReview{"changes_requested", "2026-03-09T10:00:00Z", "Fix\nthis", "c1", true};
    // The second comment becomes a review comment on the thread a:t1, but its thread status stays
    // unset, which the text shows as "(unknown)".
    input.comments[1].source = "review_comment";
    input.comments[1].review_thread_id = "a:t1";
    input.comments[1].file_path = "src/a.cpp";
    input.comments[1].line = 3;
    EXPECT_EQ(turn_user_text({&input}),
              "Infer turn ownership for these board-scoped pull requests.\n"
              "Return JSON matching the schema.\n"
              "\n"
              "Pull request a: acme/widgets#7 Add widget\n"
              "Author: alice\n"
              "Viewer: viewer\n"
              "State: open (draft)\n"
              "Updated at: 2026-03-10T10:00:00Z\n"
              "Checks: unknown\n"
              "Structural turn:\n"
              "- owner: viewer\n"
              "- sinceEventAt: 2026-03-09T09:00:00Z\n"
              "- reason: Review requested\n"
              "Outstanding review requests to viewer:\n"
              "- (none)\n"
              "Viewer latest review:\n"
              "- changes_requested at 2026-03-09T10:00:00Z; commitsLandedAfter=true\n"
              "  Fix\n"
              "  this\n"
              "Unresolved threads:\n"
              "- id a:t1 on src/a.cpp:12; lastActivityAt 2026-03-09T12:00:00Z; lastActor alice; participants alice, "
              "viewer; outdated=false\n"
              "Discussion since anchor, oldest first:\n"
              "- id a:c1; [2026-03-09T11:00:00Z] issue_comment by alice:\n"
              "  PTAL\n"
              "- id a:c2; [2026-03-09T13:00:00Z] review_comment on src/a.cpp:3 thread=a:t1(unknown) by viewer:\n"
              "  Please fix");
    const std::string system = turn_system_text();
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(system.rfind("You infer whose turn it is", 0), 0u);
    EXPECT_NE(system.find("Rubric, in priority order: 1. Explicit handoffs win."), std::string::npos);
    const Json schema = turn_inference_schema();
    EXPECT_EQ(schema["$schema"], "http://json-schema.org/draft-07/schema#");
    // This is the limit the validator applies too: an entry with four pieces of evidence is
    // dropped even though every one is known.
    EXPECT_EQ(schema["properties"]["turns"]["items"]["properties"]["evidence"]["maxItems"], 3);
    EXPECT_EQ(schema["properties"]["turns"]["items"]["additionalProperties"], false);
}

// Runs inference end to end against a real store. OpenRouter calls go over HTTP to the fake
// server, while Codex calls end in a callback that records the prompt and returns codex_answer, so
// no process is started.
class TurnInferenceTest : public ::testing::Test {
protected:
    TurnInferenceTest()
        : database(readmodel::testing::open_fixture_database(temp.path() / "store.sqlite")),
          writer(*database),
          clock(at("2026-03-12T10:00:00Z")),
          provider(OpenRouterClient(std::make_shared<platform::CurlHttpClient>(), options()),
                   CodexClient(
                       [this](const CodexProcessRequest& request) {
                           // The prompt is taken to be the last command-line argument, which is
                           // why its size is capped.
                           codex_prompts.push_back(request.arguments.back());
                           CodexProcessResult result;
                           result.code = 0;
                           // Imitates the Codex output of one JSON event per line: the agent
                           // message holding the answer, then the end of the turn. codex_answer is
                           // read when the call happens, so a test may set it any time before the
                           // run.
                           Json message{{"type", "item.completed"},
                                        {"item", {{"type", "agent_message"}, {"text", codex_answer}}}};
                           result.standard_output = message.dump() + "\n{\"type\":\"turn.completed\"}";
                           return result;
                       },
                       [this] { return temp.path(); }),
                   limiter) {}

    // Called while the provider member is being initialized, so it may use only members declared
    // before it, such as fake.
    OpenRouterOptions options() {
        OpenRouterOptions result;
        result.base_url = fake.base_url();
        return result;
    }

    // An open pull request stored for each id, so its verdict rows stay.
    std::vector<TurnInput> stored_inputs(int count) {
        std::vector<TurnInput> inputs;
        for (int i = 1; i <= count; ++i) {
            readmodel::testing::PullRequestSeed seed;
            seed.number = i;
            // Only the number of the stored row varies. The inputs keep the fixed content of
            // make_input, number 7 included, and take just their id from the store.
            inputs.push_back(make_input(writer.pull_request(seed)));
        }
        return inputs;
    }

    // Empty when no failure is on record, which the tests read as the last run having cleared it.
    std::optional<Json> failure_record() {
        return store::read_setting_record(*database, store::kAiTurnInferenceLastFailureKey);
    }

    // Declaration order matters, since members are built in this order and destroyed in reverse.
    // The database file lies in temp, writer needs the database, and provider needs the fake's
    // address and the limiter, while its callbacks reach back into temp, codex_prompts and
    // codex_answer.
    quorvane::testing::TempDir temp;
    FakeOpenRouter fake;
    std::shared_ptr<store::Database> database;
    readmodel::testing::FixtureWriter writer;
    // Stands at 2026-03-12T10:00:00Z for the whole test, so ages worked out from it are fixed.
    ManualClock clock;
    ModelCallLimiter limiter;
    std::vector<std::string> codex_prompts;
    std::string codex_answer = R"({"turns":[]})";
    AiProvider provider;
    // The model name is part of what a stored verdict is matched on, so lookups must pass the same
    // "m/x".
    const AiCallConfig config{"openrouter", "m/x", "sk-test"};
};

TEST_F(TurnInferenceTest, PartialAnswerIsReportedUntilEveryInputHasAVerdict) {
    const std::vector<TurnInput> inputs = stored_inputs(4);
    Json three = Json::array();
    // An input's own id is valid evidence, which keeps these verdicts independent of the threads
    // and comments.
    for (int i = 0; i < 3; ++i) three.push_back(verdict(inputs[i].id, Json::array({inputs[i].id})));
    fake.push_answer(answer(three));

    // The last argument is the force flag. When it is false, inputs that already have a valid
    // stored verdict are not sent again.
    TurnVerdictsResult first = infer_turn_verdicts_for_inputs(*database, provider, clock, inputs, config, false);
    EXPECT_EQ(first.turns.size(), 3u);
    EXPECT_EQ(first.error_message, "Turn inference returned no valid verdict for 1 pull request.");
    EXPECT_EQ(failure_record(), (Json{{"message", "Turn inference returned no valid verdict for 1 pull request."}}));
    // Reads the rows back from the store, so this shows that a partial answer is saved and not
    // just returned.
    EXPECT_EQ(valid_stored_verdicts(*database, inputs, "m/x").size(), 3u);
    // Another model sees none of them.
    EXPECT_TRUE(valid_stored_verdicts(*database, inputs, "m/y").empty());

    // The next run sends only the one without a verdict; covering it clears
    // the record.
    fake.push_answer(answer(Json::array({verdict(inputs[3].id, Json::array({inputs[3].id}))})));
    TurnVerdictsResult second = infer_turn_verdicts_for_inputs(*database, provider, clock, inputs, config, false);
    ASSERT_EQ(fake.requests().size(), 2u);
    EXPECT_EQ(sent_ids(fake.requests()[1]), std::vector<std::string>{inputs[3].id});
    // Three verdicts come from the store and one from the new answer; the result joins them.
    EXPECT_EQ(second.turns.size(), 4u);
    EXPECT_FALSE(second.error_message);
    EXPECT_FALSE(failure_record());

    // A record left by an earlier failure goes once nothing is pending.
    store::write_setting(*database, store::kAiTurnInferenceLastFailureKey, Json{{"message", "old"}}, clock);
    TurnVerdictsResult third = infer_turn_verdicts_for_inputs(*database, provider, clock, inputs, config, false);
    // The count is still two: with nothing pending the model is not called, yet the old failure
    // record is cleared.
    EXPECT_EQ(fake.requests().size(), 2u);
    EXPECT_EQ(third.turns.size(), 4u);
    EXPECT_FALSE(failure_record());
}

// Thirty inputs make three requests of ten. The second gets an error, so its ten verdicts are
// missing while those of the first and third are kept.
TEST_F(TurnInferenceTest, ForcedRunIsSplitIntoBatchesAndAFailedBatchKeepsTheOthers) {
    const std::vector<TurnInput> inputs = stored_inputs(30);
    Json all = Json::array();
    // Each batch is answered with verdicts for all thirty inputs. Only those for the batch's own
    // ids may count, or the first answer would also cover the batch that fails.
    for (const auto& input : inputs) all.push_back(verdict(input.id, Json::array({input.id})));
    fake.push_answer(answer(all));
    fake.push_answer(FakeOpenRouterAnswer::error(500, "Upstream broke."));
    fake.push_answer(answer(all));

    TurnVerdictsResult result = infer_turn_verdicts_for_inputs(*database, provider, clock, inputs, config, true);
    const auto requests = fake.requests();
    // Exactly three requests also shows that the failed one is not sent again within the run.
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) EXPECT_EQ(sent_ids(request).size(), kTurnBatchPullRequests);
    EXPECT_EQ(result.turns.size(), 20u);
    // Index 10 is the first input of the failed second batch, and index 29 the last of the third,
    // which shows that the run goes on after the error.
    EXPECT_FALSE(result.turns.contains(inputs[10].id));
    EXPECT_TRUE(result.turns.contains(inputs[29].id));
    ASSERT_TRUE(result.error_message);
    EXPECT_EQ(failure_record(), (Json{{"message", *result.error_message}}));

    // Forced again: every input is sent, none reused.
    fake.set_default_answer(answer(all));
    result = infer_turn_verdicts_for_inputs(*database, provider, clock, inputs, config, true);
    EXPECT_EQ(fake.requests().size(), 6u);
    EXPECT_EQ(result.turns.size(), 30u);
    EXPECT_FALSE(failure_record());
}

TEST_F(TurnInferenceTest, MissingTurnsListCountsAsAFailedCall) {
    const std::vector<TurnInput> inputs = stored_inputs(1);
    // The reply is valid JSON but has no turns member. That is reported with its own message, not
    // with the one counting pull requests left without a verdict.
    fake.push_answer(FakeOpenRouterAnswer::completion(R"({"verdicts":[]})"));
    TurnVerdictsResult result = infer_turn_verdicts_for_inputs(*database, provider, clock, inputs, config, false);
    EXPECT_TRUE(result.turns.empty());
    EXPECT_EQ(result.error_message, kTurnMissingVerdictsMessage);
}

// Old rows are removed by the state of the pull request, not by whether the current run includes
// it.
TEST_F(TurnInferenceTest, RowsGoOnlyForPullRequestsNoLongerOpen) {
    const std::vector<TurnInput> inputs = stored_inputs(3);
    Json all = Json::array();
    for (const auto& input : inputs) all.push_back(verdict(input.id, Json::array({input.id})));
    fake.push_answer(answer(all));
    infer_turn_verdicts_for_inputs(*database, provider, clock, inputs, config, false);

    database->execute("update pull_requests set state = 'closed' where id = $1", Json::array({inputs[2].id}));
    // A run over another filter holding only the first.
    infer_turn_verdicts_for_inputs(*database, provider, clock, {inputs[0]}, config, false);
    const store::Rows rows = database->select("select pull_request_id from ai_turn_verdicts order by pull_request_id");
    std::set<std::string> left;
    for (const auto& row : rows) left.insert(row["pull_request_id"].get<std::string>());
    EXPECT_EQ(left, (std::set<std::string>{inputs[0].id, inputs[1].id}));
}

TEST_F(TurnInferenceTest, CodexPromptDropsOldestCommentsToFitTheArgumentCap) {
    // Four-byte characters: thirty bodies of 1,500 of them pass the cap alone.
    std::string wide;
    // Each character takes four bytes in UTF-8, so one body is 6,000 bytes and thirty are 180,000.
    // A cap counted in characters would see only a quarter of that.
    for (int i = 0; i < 1500; ++i) wide += "\U0001F600";
    std::vector<TurnInput> inputs = stored_inputs(1);
    for (auto& input : inputs) {
        input.comments.clear();
        for (int i = 0; i < 30; ++i) {
            // Minutes are padded to two digits so the stamps are valid and rise with i: k0 is the
            // oldest comment, at 10:00, and k29 the newest, at 10:29.
            std::string stamp = "2026-03-09T10:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00Z";
            input.comments.push_back(comment(input.id + ":k" + std::to_string(i), "alice", wide, stamp));
        }
    }
    // The evidence is the newest comment, one that is still in the shortened prompt.
    codex_answer = Json{{"turns", Json::array({verdict(inputs[0].id, Json::array({inputs[0].id + ":k29"}))})}}.dump();
    TurnVerdictsResult result =
        infer_turn_verdicts_for_inputs(*database, provider, clock, inputs, {"codex", "gpt-5.5", std::nullopt}, false);
    ASSERT_EQ(codex_prompts.size(), 1u);
    EXPECT_LE(codex_prompts[0].size(), kCodexPromptMaxBytes);
    // One comment takes 6,000 bytes plus a short heading, less than 7,000. Staying within that
    // distance of the cap shows that no more comments were dropped than needed.
    EXPECT_GT(codex_prompts[0].size(), kCodexPromptMaxBytes - 7000);
    EXPECT_NE(codex_prompts[0].find(inputs[0].id + ":k29;"), std::string::npos);
    EXPECT_EQ(codex_prompts[0].find(inputs[0].id + ":k0;"), std::string::npos);
    // The verdict is checked against the whole input and stored under its
    // full fingerprint.
    EXPECT_EQ(result.turns.size(), 1u);
    EXPECT_EQ(valid_stored_verdicts(*database, inputs, "gpt-5.5").size(), 1u);
}

// The stored board: two open pull requests awaiting the viewer's review.
class TurnBoardTest : public TurnInferenceTest {
protected:
    TurnBoardTest() {
        for (int i = 1; i <= 2; ++i) {
            readmodel::testing::PullRequestSeed seed;
            seed.number = i;
            ids.push_back(writer.pull_request(seed));
            writer.board_item(ids.back());
            writer.conversation_comment(ids.back(), ids.back() + ":c", "alice", "2026-03-09T11:00:00Z");
        }
        // An update without a matching row changes nothing, so this relies on the fixture database
        // already holding a profile row. The login is what makes this user the viewer of the
        // inputs.
        database->execute("update local_profile set github_login = 'viewer'");
    }

    // Reads the store on every call, so the digest reflects what the test has written up to then.
    domain::BoardDigest plain_digest() {
        return readmodel::read_board(*database, clock.now(), std::nullopt, std::nullopt, std::nullopt).digest;
    }

    // Names the same model as config. With another one, verdicts stored through config would count
    // as stale and not be read.
    void set_ai(bool enabled) {
        store::write_setting(
            *database, store::kAiSettingsKey,
            Json{{"enabled", enabled}, {"provider", "openrouter"}, {"model", "m/x"}, {"apiKeyConfigured", true}},
            clock);
    }

    // In creation order. The cache test compares this list with a sorted one, so the ids must also
    // come out in ascending string order.
    std::vector<std::string> ids;
};

TEST_F(TurnBoardTest, StoredVerdictsAreReadOnlyWithAiOnAndTheCurrentModel) {
    const domain::BoardDigest digest = plain_digest();
    ASSERT_EQ(digest.items.size(), 2u);
    // The digest decides which pull requests get an input; their discussion is read from the
    // store.
    const std::vector<TurnInput> inputs = read_turn_inputs(*database, digest, clock.now());
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].viewer_login, "viewer");
    ASSERT_EQ(inputs[0].comments.size(), 1u);
    EXPECT_EQ(inputs[0].comments[0].body, "Thanks!");

    Json both = Json::array();
    for (const auto& id : ids) both.push_back(verdict(id, Json::array({id + ":c"}), "2026-03-09T11:00:00Z"));
    fake.push_answer(answer(both));
    EXPECT_EQ(infer_turn_verdicts(*database, provider, clock, digest, config, false).turns.size(), 2u);

    set_ai(false);
    // Written while AI is off, to show that the setting hides the failure message as well as the
    // verdicts. Neither is deleted: both appear once AI is turned on again.
    store::write_setting(*database, store::kAiTurnInferenceLastFailureKey, Json{{"message", "old"}}, clock);
    TurnVerdictsResult off = get_turn_verdicts(*database, digest, clock.now());
    EXPECT_TRUE(off.turns.empty());
    EXPECT_FALSE(off.error_message);

    set_ai(true);
    TurnVerdictsResult on = get_turn_verdicts(*database, digest, clock.now());
    EXPECT_EQ(on.turns.size(), 2u);
    EXPECT_EQ(on.error_message, "old");

    // Switching the model makes every row stale.
    store::write_setting(
        *database, store::kAiSettingsKey,
        Json{{"enabled", true}, {"provider", "openrouter"}, {"model", "m/other"}, {"apiKeyConfigured", true}}, clock);
    EXPECT_TRUE(get_turn_verdicts(*database, digest, clock.now()).turns.empty());
}

// Verdicts checked once may be reused by later reads, but a change of the store must end that,
// whether it comes through this connection or another.
TEST_F(TurnBoardTest, TheBoardKeepsItsCheckedVerdictsOnlyUntilTheStoreChanges) {
    set_ai(true);
    Json both = Json::array();
    for (const auto& id : ids) both.push_back(verdict(id, Json::array({id + ":c"}), "2026-03-09T11:00:00Z"));
    fake.push_answer(answer(both));
    ASSERT_EQ(infer_turn_verdicts(*database, provider, clock, plain_digest(), config, false).turns.size(), 2u);

    // Read as the board operation reads it: inside a snapshot, more than
    // once, so a kept answer is what the second read gets.
    auto inferred = [&] {
        return database->snapshot([&](store::Connection& connection) {
            std::vector<std::string> turns;
            // Binding to the items member keeps the whole returned temporary alive during the
            // loop. Before C++23, a call that returned a reference in between would leave the loop
            // reading a destroyed object.
            for (const auto& item :
                 read_board_with_verdicts(connection, clock.now(), std::nullopt, std::nullopt).board.items)
                if (item.turn_inferred) turns.push_back(item.id);
            std::sort(turns.begin(), turns.end());
            return turns;
        });
    };
    EXPECT_EQ(inferred(), ids);
    EXPECT_EQ(inferred(), ids);

    // A new comment changes the first one's input: its verdict no longer holds.
    writer.conversation_comment(ids[0], ids[0] + ":new", "alice", "2026-03-10T09:00:00Z");
    // The first row is still stored, but it was saved for the input without the new comment, so
    // its fingerprint no longer matches. The second pull request is untouched.
    EXPECT_EQ(inferred(), std::vector<std::string>{ids[1]});

    // So does a change written by another process.
    {
        // A second handle on the same file stands in for the other process. Its write does not
        // pass through this fixture's database object, so the change has to be noticed from the
        // store itself.
        auto other = store::Database::open(database->file());
        other->execute("delete from ai_turn_verdicts where pull_request_id = $1", Json::array({ids[1]}));
    }
    EXPECT_TRUE(inferred().empty());
}

// The viewer's newest review, r1, is the anchor: the discussion starts with it and leaves out
// whatever came before.
TEST_F(TurnInferenceTest, InputsReadTheDiscussionSinceTheViewersLatestReview) {
    // Capitalized here but lower case in the requests and reviews below, so logins have to match
    // regardless of case, while the input keeps the spelling of the profile.
    writer.local_profile_login("Viewer");
    readmodel::testing::PullRequestSeed seed;
    seed.status_check_summary_json = R"({"state":"failure"})";
    const std::string id = writer.pull_request(seed);
    writer.board_item(id);
    writer.user_review_request(id, "viewer", "2026-03-08T08:00:00Z", "2026-03-08T08:00:00Z");
    // A request to someone else must not show up among those outstanding to the viewer.
    writer.user_review_request(id, "bob", std::nullopt, "2026-03-08T08:00:00Z");
    writer.review(id, "r0", "viewer", "commented", "2026-03-07T10:00:00Z", "head1", "Old thoughts");
    // Made on the commit "old" while r2 and r3 are on head1, which is why commits are expected to
    // have landed after it. The 2,000-character body is there to be cut to 1,500.
    writer.review(id, "r1", "viewer", "changes_requested", "2026-03-08T10:00:00Z", "old", std::string(2000, 'r'));
    writer.review(id, "r2", "alice", "commented", "2026-03-09T10:00:00Z", "head1", "Addressed everything.");
    // A review body of nothing but spaces adds nothing to the discussion, so r3 is missing from
    // the expected ids.
    writer.review(id, "r3", "alice", "commented", "2026-03-09T11:00:00Z", "head1", "   ");
    // Compared as instants: 10:30Z is after the review, 08:30Z before it.
    writer.conversation_comment(id, "after", "alice", "2026-03-08T09:30:00-01:00");
    writer.conversation_comment(id, "before", "alice", "2026-03-08T10:30:00+02:00");
    for (int i = 0; i < 32; ++i) {
        readmodel::testing::ThreadSeed thread;
        thread.id = "t" + std::to_string(i);
        // Spreads the threads over nine days, with the hour rising every nine threads. Thread 26
        // gets day 1 + 8 = 9 and hour 2, the latest of all; 8 and 17 share its day but come at
        // hours 0 and 1.
        thread.last_activity_at = "2026-03-0" + std::to_string(1 + i % 9) + "T0" + std::to_string(i / 9) + ":00:00Z";
        thread.participants = {"alice"};
        // Only the last thread is resolved. It is left out of the unresolved list, yet its comment
        // rc still belongs to the discussion and carries the resolved status.
        thread.resolved = i == 31;
        writer.thread(id, thread);
    }

    writer.review_comment(id, "t31", "rc", "alice", "2026-03-09T12:00:00Z");
    const domain::BoardDigest digest =
        readmodel::read_board(*database, clock.now(), std::nullopt, std::nullopt, std::nullopt).digest;
    const std::vector<TurnInput> inputs = read_turn_inputs(*database, digest, clock.now());
    ASSERT_EQ(inputs.size(), 1u);
    const TurnInput& input = inputs[0];
    EXPECT_EQ(input.viewer_login, "Viewer");
    EXPECT_EQ(input.checks_state, "failure");
    ASSERT_EQ(input.outstanding_review_requests.size(), 1u);
    EXPECT_EQ(input.outstanding_review_requests[0].requested_at, "2026-03-08T08:00:00Z");
    ASSERT_TRUE(input.viewer_latest_review);
    EXPECT_EQ(input.viewer_latest_review->decision, "changes_requested");
    EXPECT_TRUE(input.viewer_latest_review->commits_landed_after);
    EXPECT_EQ(input.viewer_latest_review->body, std::string(1497, 'r') + "...");
    std::vector<std::string> comment_ids;
    for (const auto& comment : input.comments) comment_ids.push_back(comment.id);
    // Oldest first, with reviews, conversation comments and review comments merged by time. The
    // indexes used below depend on this order: 2 is r2 and 3 is rc.
    EXPECT_EQ(comment_ids, (std::vector<std::string>{"r1", "after", "r2", "rc"}));
    EXPECT_EQ(input.comments[2].review_decision, "commented");
    EXPECT_EQ(input.comments[3].source, "review_comment");
    EXPECT_EQ(input.comments[3].thread_status, "resolved");
    EXPECT_EQ(input.comments[3].body, "Looks odd here.");
    // There are 31 unresolved threads, so the list is cut at the limit, and the most recently
    // active one stands first.
    EXPECT_EQ(input.unresolved_threads.size(), kTurnUnresolvedThreadLimit);
    EXPECT_EQ(input.unresolved_threads.front().id, "t26");  // 2026-03-09T02:00

    // The board builds the same inputs from its own read (records without
    // review bodies), else its stored verdicts would never apply.
    const domain::BoardSources sources = readmodel::read_board_sources(*database, clock.now(), std::nullopt);
    const std::vector<TurnInput> from_board = board_turn_inputs(*database, sources, digest);
    ASSERT_EQ(from_board.size(), 1u);
    EXPECT_EQ(Json(from_board[0]), Json(input));
    EXPECT_EQ(turn_input_fingerprint(from_board[0], "m/x"), turn_input_fingerprint(input, "m/x"));
}

// Verdicts can be laid over a finished digest or be given when the board is assembled. Both ways
// must give the same items and metrics, so a rule changed in one has to be changed in the other.
TEST_F(TurnBoardTest, ApplyingVerdictsToTheDigestMatchesTheBoardBuiltWithThem) {
    const domain::BoardSources sources = readmodel::read_board_sources(*database, clock.now(), std::nullopt);
    const domain::BoardDigest plain = domain::assemble_board(sources, std::nullopt, std::nullopt, clock.now()).digest;
    const domain::TurnVerdictMap turns{
        {ids[0], {domain::TurnOwner::Author, "2026-03-08T09:00:00Z", "Alice said she will fix it.", {ids[0]}, "low"}},
        {ids[1], {domain::TurnOwner::None, "2026-03-11T09:00:00Z", "Approved with nothing after.", {ids[1]}, "high"}},
    };
    // Takes the thresholds from the same sources as the assembled board; with others, the overdue
    // counts could differ.
    const domain::BoardDigest applied = apply_turn_verdicts(plain, turns, clock.now(), sources.thresholds);
    const domain::BoardDigest built = domain::assemble_board(sources, turns, std::nullopt, clock.now()).digest;

    EXPECT_EQ(Json(applied.metrics), Json(built.metrics));
    // Only the first verdict names the author. The second says that it is nobody's turn, so it
    // does not add to this count.
    EXPECT_EQ(applied.metrics.waiting_on_author_count, 1);
    EXPECT_EQ(applied.metrics.stalled_count, 1);  // 98 hours on the author: overdue
    // Keyed by id, so the comparison covers the content of the items and not their order.
    auto by_id = [](const domain::BoardDigest& digest) {
        std::map<std::string, Json> items;
        for (const auto& item : digest.items) items[item.id] = Json(item);
        return items;
    };
    EXPECT_EQ(by_id(applied), by_id(built));
    // The age counts from the verdict's sinceEventAt: from 2026-03-08T09:00 to the clock's
    // 2026-03-12T10:00 is four days and one hour, shown in whole days.
    EXPECT_EQ(by_id(applied)[ids[0]]["waitingAge"], "4d");
}

}  // namespace
}  // namespace quorvane::ai
