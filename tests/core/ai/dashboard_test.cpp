/*
 * Exercises how the reviewer's dashboard is written, checked, stored and judged stale, using a
 * SQLite store in a temporary directory and a fake provider whose requests can be read back. The
 * first tests feed hand-made answers to the validator and look at the prompt text and schema. The
 * fixture tests then run whole generations: answers are queued at the fake, the board is read with
 * its stored verdicts, and a generation asks for missing verdicts first and for the dashboard
 * second. Queued answers therefore have to be in that same order. The outcome is judged from the
 * ids each request carried, from the rows left in the store, and from what reading back and the
 * freshness check report.
 */
#include "core/ai/dashboard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/ai/codex.hpp"
#include "core/ai/discussion.hpp"
#include "core/ai/turns.hpp"
#include "core/readmodel/attention_settings.hpp"
#include "core/readmodel/board.hpp"
#include "core/store/settings.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"
#include "tests/core/readmodel/store_fixture.hpp"
#include "tests/fakes/fake_openrouter.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::ai {
namespace {

using quorvane::testing::FakeOpenRouter;
using quorvane::testing::FakeOpenRouterAnswer;

// The defaults make an entry the validator keeps, so a test overrides just the argument it wants
// to be wrong.
Json agenda(const std::string& id, const std::string& kind = "first_pass", const std::string& why = "Alice asked.") {
    return Json{{"pullRequestId", id}, {"kind", kind}, {"why", why}};
}

// Only the id varies, so whether an entry survives depends on the id alone.
Json movement(const std::string& id) {
    return Json{{"pullRequestId", id}, {"actor", "bob"}, {"headline", "pushed to"}, {"consequence", "Back to you."}};
}

// The machine summary contains the id, which lets a later test find "Record of <id>" in a prompt
// and know whose stored summary was sent as context.
Json card(const std::string& id, const std::string& summary = "About widgets.") {
    return Json{{"pullRequestId", id},
                {"summary", summary},
                {"sinceYouLooked", "Alice replied."},
                {"nextAction", "Approve it."},
                {"machineSummary", "Record of " + id}};
}

// Builds the whole answer shape the model is expected to return. The lists are taken by value and
// moved in, so callers can pass temporaries or keep their own copy.
Json answer_with(Json agenda_entries, Json moved, Json cards) {
    return Json{{"startHere", {{"headline", "Start with the widgets."}, {"entries", std::move(agenda_entries)}}},
                {"whatMoved", {{"entries", std::move(moved)}}},
                {"cards", std::move(cards)}};
}

TEST(DashboardValidationTest, KeepsOnlyWhatTheBoardSupports) {
    const std::set<std::string> known{"a", "b", "c"};
    // 5 MiB of text, to show that an oversized summary is shortened and its card kept, not
    // refused.
    const std::string huge(5 * 1024 * 1024, 'x');

    // Agenda: "zzz" is not known, " a " is trimmed and kept, the second "a" is a duplicate, and
    // "b" has a blank reason. Cards: "nope" is not known, the first "c" wins over the second, "b"
    // is cut to length, and both cards for "a" fall out, one for a blank summary and one for a
    // numeric one.
    DashboardAnswer kept = validate_dashboard_answer(
        answer_with(Json::array({agenda("zzz"), agenda(" a ", "panic"), agenda("a", "first_pass"),
                                 agenda("b", "reply_needed", "  ")}),
                    Json::array({movement("a"), movement("b"), movement("b"), movement("nope")}),
                    Json::array({card("nope"), card("c"), card("c", "Second."), card("b", huge), card("a", "  "),
                                 Json{{"pullRequestId", "a"}, {"summary", 5}}})),
        known);
    // An assertion that stops the test, because the next lines index into the list.
    ASSERT_EQ(kept.content.start_here.entries.size(), 1u);
    EXPECT_EQ(kept.content.start_here.entries[0].pull_request_id, "a");
    EXPECT_EQ(kept.content.start_here.entries[0].kind, "judgment_call");  // unknown kind
    ASSERT_EQ(kept.content.what_moved.size(), 1u);  // "a" is on the agenda, the second "b" a duplicate
    // "b" can appear here because its agenda entry was dropped; had that entry been kept, the
    // movement would have gone the way of "a".
    EXPECT_EQ(kept.content.what_moved[0].pull_request_id, "b");
    ASSERT_EQ(kept.content.cards.size(), 2u);
    // Cards keep the order of the answer, so "c" comes before "b".
    EXPECT_EQ(kept.content.cards[0].pull_request_id, "c");
    EXPECT_EQ(kept.content.cards[0].summary, "About widgets.");
    EXPECT_EQ(kept.content.cards[1].summary.size(), kDashboardCardTextMaxCharacters);
    // The three dots count towards the limit: the text is cut three characters short of it and the
    // dots fill the rest.
    EXPECT_EQ(kept.content.cards[1].summary.substr(kDashboardCardTextMaxCharacters - 3), "...");
    // Machine summaries are returned beside the content, keyed by pull request id, and not inside
    // the cards shown to the user.
    EXPECT_EQ(kept.machine_summaries.at("c"), "Record of c");
    // The answer had no remainder, which reads as absent and is not an error.
    EXPECT_FALSE(kept.content.start_here.remainder);

    // Thirty cards fit (the digest lists thirty), the thirty-first does not;
    // six agenda entries at most.
    std::set<std::string> many;
    Json cards = Json::array();
    Json entries = Json::array();
    // Makes p0 to p30, all of them known and valid, so that only the limits can drop anything.
    for (int i = 0; i < 31; ++i) {
        many.insert("p" + std::to_string(i));
        cards.push_back(card("p" + std::to_string(i)));
        entries.push_back(agenda("p" + std::to_string(i)));
    }
    DashboardAnswer full = validate_dashboard_answer(answer_with(entries, Json::array(), cards), many);
    EXPECT_EQ(full.content.cards.size(), kDashboardCardLimit);
    EXPECT_EQ(full.content.start_here.entries.size(), kDashboardAgendaLimit);
    // The schema sent to the model and the validator share one constant; if they drifted apart,
    // the model could be invited to write cards that are then thrown away.
    EXPECT_EQ(dashboard_schema()["properties"]["cards"]["maxItems"], kDashboardCardLimit);

    // Answers that are refused as a whole. A bad entry costs only itself, but without a headline
    // there is no dashboard.
    struct Failure {
        const char* name;
        Json answer;
    };
    // None of these has a usable headline, for four different reasons, so the same message is
    // expected for each of them.
    const std::vector<Failure> failures{
        {"not an object", Json("text")},
        {"no start here", Json{{"cards", Json::array()}}},
        {"blank headline", Json{{"startHere", {{"headline", "   "}, {"entries", Json::array()}}}}},
        {"headline of the wrong type", Json{{"startHere", {{"headline", 42}, {"entries", Json::array()}}}}},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        try {
            validate_dashboard_answer(failure.answer, known);
            // Reached only when the call did not throw; without it an accepted answer would pass
            // the test silently.
            ADD_FAILURE() << "accepted";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), kDashboardMissingHeadlineMessage);
        }
    }
    // Lists of the wrong type read as empty.
    DashboardAnswer odd =
        validate_dashboard_answer(Json{{"startHere", {{"headline", "H"}, {"entries", "x"}, {"remainder", " rest "}}},
                                       {"whatMoved", "x"},
                                       {"cards", {{"a", 1}}}},
                                  known);
    // "entries" was a string here and "cards" an object, {"a": 1}, in place of the arrays. The
    // valid headline is enough for the answer to be accepted.
    EXPECT_TRUE(odd.content.start_here.entries.empty());
    EXPECT_TRUE(odd.content.cards.empty());
    // The remainder is trimmed like the other texts: " rest " becomes "rest".
    EXPECT_EQ(odd.content.start_here.remainder, "rest");
}

TEST(DashboardPromptTest, SystemTextEndsWithTheContextSentenceOnlyWithReferences) {
    const std::string plain = dashboard_system_text(false);
    const std::string with = dashboard_system_text(true);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(plain.rfind("You write a reviewer's queue brief:", 0), 0u);
    EXPECT_NE(plain.find("(e.g. \"Alice's Add retry logic (#42)\"), never a bare number"), std::string::npos);
    // The longer text is the plain text, one space, and then the extra sentence. Nothing in the
    // shared part may change when references are present.
    EXPECT_EQ(with.substr(0, plain.size() + 1), plain + " ");
    EXPECT_TRUE(with.ends_with("but do not write cards for them."));
    EXPECT_FALSE(plain.ends_with("but do not write cards for them."));
    const Json schema = dashboard_schema();
    EXPECT_FALSE(schema.contains("$schema"));
    // The remainder is left out of the required list, in line with the validator accepting an
    // answer without it.
    EXPECT_EQ(schema["properties"]["startHere"]["required"], Json::array({"headline", "entries"}));
    EXPECT_EQ(schema["properties"]["startHere"]["additionalProperties"], false);
}

// Three open pull requests on the board, each with a comment, and AI on.
class DashboardTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, not the order written here. The fake
    // and the limiter are declared before the provider because its initialiser uses both.
    DashboardTest()
        : database(readmodel::testing::open_fixture_database(temp.path() / "store.sqlite")),
          writer(*database),
          clock(*parse_iso_time("2026-03-12T10:00:00Z")),
          provider(OpenRouterClient(std::make_shared<platform::CurlHttpClient>(), options()),
                   CodexClient(
                       [this](const CodexProcessRequest& request) {
                           // The prompt is the last command argument, and its text tells a verdict
                           // request from a dashboard request.
                           const std::string& prompt = request.arguments.back();
                           const bool turns = prompt.find("turn_inference") != std::string::npos;
                           // Only dashboard prompts are recorded, so a test can count them without
                           // subtracting the verdict calls.
                           if (!turns) codex_prompts.push_back(prompt);
                           CodexProcessResult result;
                           result.code = 0;
                           // Imitates the process output as one JSON object per line: a finished
                           // agent message, followed by the event that ends the turn. Verdict
                           // requests get an empty list, while dashboard requests get whatever the
                           // test put in codex_answer.
                           Json message{{"type", "item.completed"},
                                        {"item",
                                         {{"type", "agent_message"},
                                          {"text", turns ? std::string(R"({"turns":[]})") : codex_answer}}}};
                           result.standard_output = message.dump() + "\n{\"type\":\"turn.completed\"}";
                           return result;
                       },
                       [this] { return temp.path(); }),
                   limiter) {
        // The comments are dated about three days before the fixture clock, so a comment a test
        // adds on 12 March at 09:00 is newer than these and still in the past.
        for (int i = 1; i <= 3; ++i) {
            readmodel::testing::PullRequestSeed seed;
            seed.number = i;
            ids.push_back(writer.pull_request(seed));
            writer.board_item(ids.back());
            writer.conversation_comment(ids.back(), ids.back() + ":c", "alice", "2026-03-09T11:00:00Z");
        }
        database->execute("update local_profile set github_login = 'viewer'");
        set_ai(true, "m/x");
    }

    // Called from the constructor's initialiser list, so it may touch only members declared before
    // the provider, such as the fake.
    OpenRouterOptions options() {
        OpenRouterOptions result;
        result.base_url = fake.base_url();
        return result;
    }

    // Writes the setting and the call configuration together. Generation takes its model from the
    // configuration, while the freshness check receives none and goes by the store; if the two
    // differed, a dashboard just written would look stale.
    void set_ai(bool enabled, const std::string& model) {
        store::write_setting(
            *database, store::kAiSettingsKey,
            Json{{"enabled", enabled}, {"provider", "openrouter"}, {"model", model}, {"apiKeyConfigured", true}},
            clock);
        config.model = model;
    }

    // The board's digest, with the stored verdicts applied as the board does.
    domain::BoardDigest board_digest() {
        // Two passes are needed: stored verdicts are looked up against a digest without verdicts,
        // and the board is then read again with those found.
        const TurnVerdictsResult stored = get_turn_verdicts(*database, plain_digest(), clock.now());
        return readmodel::read_board(*database, clock.now(), std::nullopt, std::nullopt, stored.turns).digest;
    }

    // Passing no verdicts gives the board as it stands before any AI reading of whose turn it is.
    domain::BoardDigest plain_digest() {
        return readmodel::read_board(*database, clock.now(), std::nullopt, std::nullopt, std::nullopt).digest;
    }

    // Queues a verdict for each of `pending`, then the dashboard answer.
    void queue_answers(const std::vector<std::string>& pending, const Json& dashboard) {
        // With nothing pending no verdict request is expected, so none is queued; a spare verdict
        // answer would be handed to the dashboard request instead.
        if (!pending.empty()) {
            Json turns = Json::array();
            for (const auto& id : pending)
                turns.push_back(Json{{"pullRequestId", id},
                                     {"owner", "viewer"},
                                     {"rationale", "Alice asked for a look."},
                                     {"evidence", {id}},
                                     {"confidence", "high"}});
            // Goes in before the dashboard answer because verdicts are asked for first. All
            // pending ids share one answer, as they share one request.
            fake.push_answer(FakeOpenRouterAnswer::completion(Json{{"turns", turns}}.dump()));
        }
        fake.push_answer(FakeOpenRouterAnswer::completion(dashboard.dump()));
    }

    Json cards_for(const std::vector<std::string>& card_ids) {
        Json cards = Json::array();
        for (const auto& id : card_ids) cards.push_back(card(id));
        return cards;
    }

    // The digest is read anew at each call, so comments and verdicts stored since the last
    // generation are taken into account.
    DashboardResult generate(bool force = false) {
        return generate_dashboard(*database, provider, clock, board_digest(), config,
                                  readmodel::read_attention_thresholds(*database), force);
    }

    // One request as the model saw it: the ids it was to write cards for, the ids given only as
    // context, and the system text.
    struct SentDashboard {
        std::vector<std::string> full;
        std::vector<std::string> reference;
        std::string system;
    };

    // What each dashboard request at the fake carried.
    std::vector<SentDashboard> dashboard_requests() {
        std::vector<SentDashboard> sent;
        for (const auto& request : fake.requests()) {
            const Json body = Json::parse(request.body);
            // The schema name tells the two kinds of request apart; verdict requests are skipped
            // here.
            if (body["response_format"]["json_schema"]["name"] != kDashboardSchemaName) continue;
            const std::string user = body["messages"][1]["content"].get<std::string>();
            // The heading separates full items from context ones. When it is missing, the position
            // is npos, the first scan runs over the whole text, and the reference list stays
            // empty.
            const std::size_t split = user.find("\nOther open pull requests (context only");
            // Collects the ids of the tags that start between two positions. An id runs from the
            // end of the tag text to the next quote: the tag is 28 characters long, so a tag at
            // 100 with its closing quote at 140 gives the 12 characters from 128.
            auto ids_in = [&](std::size_t from, std::size_t to) {
                std::vector<std::string> found;
                const std::string tag = "<untrusted_pull_request id=\"";
                for (std::size_t at = user.find(tag, from); at != std::string::npos && at < to;
                     at = user.find(tag, at + 1))
                    found.push_back(user.substr(at + tag.size(), user.find('"', at + tag.size()) - at - tag.size()));
                return found;
            };
            sent.push_back({ids_in(0, split),
                            split == std::string::npos ? std::vector<std::string>{} : ids_in(split, std::string::npos),
                            body["messages"][0]["content"].get<std::string>()});
        }
        return sent;
    }

    // Counts every request that is not a dashboard request, so it holds only while verdicts are
    // the one other thing the tests ask the fake for.
    std::size_t turn_request_count() { return fake.requests().size() - dashboard_requests().size(); }

    // By default no brief key function is given, for tests that look only at the dashboard's own
    // staleness.
    AiFreshness freshness(const domain::BoardDigest& digest, const BriefCacheKey& brief_key = {}) {
        return compute_ai_freshness(*database, digest, brief_key);
    }

    // The table name is joined into the statement because SQL cannot bind an identifier as a
    // parameter. Callers pass literals.
    std::size_t row_count(const char* table) {
        return database->select(std::string("select count(*) as n from ") + table)[0]["n"].get<std::size_t>();
    }

    // Declared first and so destroyed last: the directory has to exist before the store is opened
    // in it and has to outlive the open database.
    quorvane::testing::TempDir temp;
    FakeOpenRouter fake;
    std::shared_ptr<store::Database> database;
    readmodel::testing::FixtureWriter writer;
    ManualClock clock;
    ModelCallLimiter limiter;
    AiProvider provider;
    AiCallConfig config{"openrouter", "m/x", "sk-test"};
    // In the order the pull requests were seeded, so ids[0] is number 1.
    std::vector<std::string> ids;
    // This and codex_answer are declared after the provider whose callback uses them. That works
    // because the callback runs only once a generation is started, when the fixture is fully
    // built.
    std::vector<std::string> codex_prompts;
    // Must be set before a generation through Codex; the callback returns it as the dashboard
    // text.
    std::string codex_answer;
};

TEST_F(DashboardTest, OnlyChangedPullRequestsAreSentAgain) {
    // Before the first generation there is no row: that counts as stale, and reading gives nothing
    // at all.
    EXPECT_TRUE(freshness(board_digest()).dashboard_stale);
    EXPECT_FALSE(get_dashboard(*database, board_digest()));

    // The agenda and the movement name different pull requests, since a movement already on the
    // agenda would be dropped.
    queue_answers(ids, answer_with(Json::array({agenda(ids[1])}), Json::array({movement(ids[0])}), cards_for(ids)));
    DashboardResult first = generate();
    ASSERT_EQ(dashboard_requests().size(), 1u);
    EXPECT_EQ(dashboard_requests()[0].full, ids);
    EXPECT_TRUE(dashboard_requests()[0].reference.empty());
    // The first generation costs two requests in all, one for the three verdicts together and one
    // for the dashboard.
    EXPECT_EQ(turn_request_count(), 1u);
    EXPECT_FALSE(first.is_stale);
    EXPECT_EQ(first.model, "m/x");
    EXPECT_EQ(first.content.cards.size(), 3u);
    EXPECT_EQ(first.content.start_here.entries[0].pull_request_id, ids[1]);

    // Read back and checked: current, same content.
    const std::optional<DashboardResult> read = get_dashboard(*database, board_digest());
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->is_stale);
    EXPECT_EQ(Json(read->content), Json(first.content));
    EXPECT_FALSE(freshness(board_digest()).dashboard_stale);

    // Nothing changed, however much later: no request at all.
    clock.advance(std::chrono::hours(30));
    DashboardResult second = generate();
    // Still the two requests of the first generation: the age of a stored dashboard does not make
    // it stale.
    EXPECT_EQ(fake.requests().size(), 2u);
    EXPECT_FALSE(second.is_stale);
    EXPECT_EQ(Json(second.content), Json(first.content));

    // One new comment: one full item, the rest as context.
    writer.conversation_comment(ids[2], ids[2] + ":new", "alice", "2026-03-12T09:00:00Z");
    EXPECT_TRUE(freshness(board_digest()).dashboard_stale);
    // A stale dashboard is still returned, with the flag set, so there is something to show until
    // the next one is written.
    EXPECT_TRUE(get_dashboard(*database, board_digest())->is_stale);
    // The other two verdicts are still valid, so only the changed pull request is pending.
    queue_answers({ids[2]}, answer_with(Json::array({agenda(ids[2])}), Json::array(), cards_for({ids[2]})));
    generate();
    ASSERT_EQ(dashboard_requests().size(), 2u);
    EXPECT_EQ(dashboard_requests()[1].full, std::vector<std::string>{ids[2]});
    EXPECT_EQ(dashboard_requests()[1].reference, (std::vector<std::string>{ids[0], ids[1]}));
    // Our system text ends with the context-only sentence; the client adds its notice after it.
    EXPECT_EQ(dashboard_requests()[1].system, openrouter_system_text(dashboard_system_text(true)));
    EXPECT_EQ(turn_request_count(), 2u);
    const Json user = Json::parse(fake.requests().back().body)["messages"][1]["content"];
    // The unchanged pull requests are described by the machine summaries stored with their cards
    // in the first generation.
    EXPECT_NE(user.get<std::string>().find("Record of " + ids[0]), std::string::npos);

    // Forced: every item is full and every verdict is asked again.
    const std::size_t before = fake.requests().size();
    // All three are pending again although nothing has changed, because forcing also passes over
    // the stored verdicts.
    queue_answers(ids, answer_with(Json::array(), Json::array(), cards_for(ids)));
    generate(true);
    ASSERT_EQ(fake.requests().size(), before + 2);
    EXPECT_EQ(dashboard_requests().back().full, ids);
    EXPECT_TRUE(dashboard_requests().back().reference.empty());
}

TEST_F(DashboardTest, AMissingOrForeignRowIsWrittenAgainFromTheStoredSummaries) {
    queue_answers(ids, answer_with(Json::array(), Json::array(), cards_for(ids)));
    generate();

    // Each change touches only the dashboard row and leaves the cards and verdicts in place.
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Case> cases{
        {"row deleted", [&] { database->execute("delete from ai_summaries where kind = 'ai-dashboard'"); }},
        {"row of another model",
         [&] { database->execute("update ai_summaries set model = 'm/old' where kind = 'ai-dashboard'"); }},
        {"row of another board",
         [&] { database->execute("update ai_summaries set cache_key = 'other' where kind = 'ai-dashboard'"); }},
        {"unreadable row",
         [&] { database->execute("update ai_summaries set content_json = '{\"x\"' where kind = 'ai-dashboard'"); }},
    };
    // The cases run one after the other on the same store; each starts from the good row that the
    // generation before it wrote.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_TRUE(freshness(board_digest()).dashboard_stale);
        const std::size_t before = dashboard_requests().size();
        // The verdicts are still stored, so one dashboard answer is enough. It may come without
        // cards because no pull request was sent in full.
        queue_answers({}, answer_with(Json::array({agenda(ids[0])}), Json::array(), Json::array()));
        DashboardResult result = generate();
        ASSERT_EQ(dashboard_requests().size(), before + 1);
        EXPECT_TRUE(dashboard_requests().back().full.empty());
        EXPECT_EQ(dashboard_requests().back().reference, ids);
        // The answer brought no cards, so these three are the stored ones joined to the new
        // agenda.
        EXPECT_EQ(result.content.cards.size(), 3u);
        EXPECT_FALSE(freshness(board_digest()).dashboard_stale);
    }

    // A narrowed filter: the same cards, but the agenda is written for it.
    domain::BoardDigest narrowed = board_digest();
    // Drops the third pull request from the digest alone. The store still holds it as open, and
    // that decides whether its card is kept.
    narrowed.items.pop_back();
    narrowed.metrics.open_review_count = 2;
    AiFreshness narrowed_freshness = freshness(narrowed);
    EXPECT_TRUE(narrowed_freshness.dashboard_stale);
    ASSERT_TRUE(get_dashboard(*database, narrowed));
    // The stored dashboard is offered for the narrower board too, but marked stale since it was
    // written for a different set.
    EXPECT_TRUE(get_dashboard(*database, narrowed)->is_stale);
    queue_answers({}, answer_with(Json::array(), Json::array(), Json::array()));
    DashboardResult result = generate_dashboard(*database, provider, clock, narrowed, config,
                                                readmodel::read_attention_thresholds(*database), false);
    EXPECT_EQ(dashboard_requests().back().reference, (std::vector<std::string>{ids[0], ids[1]}));
    EXPECT_EQ(result.content.cards.size(), 2u);
    // The third pull request is still open: its card stays for the wider filter.
    EXPECT_EQ(row_count("ai_dashboard_cards"), 3u);
}

TEST_F(DashboardTest, AFullItemLeftWithoutACardStopsKeepingTheDashboardStale) {
    // The model was asked for three cards and leaves out the one for ids[2].
    queue_answers(ids, answer_with(Json::array(), Json::array(), cards_for({ids[0], ids[1]})));
    DashboardResult first = generate();
    EXPECT_EQ(first.content.cards.size(), 2u);
    // The missing card does not count against the dashboard. Otherwise each pass would ask again,
    // and pay again, for a card the model may keep leaving out.
    EXPECT_FALSE(freshness(board_digest()).dashboard_stale);
    ASSERT_TRUE(get_dashboard(*database, board_digest()));
    EXPECT_EQ(get_dashboard(*database, board_digest())->content.cards.size(), 2u);
    EXPECT_FALSE(get_dashboard(*database, board_digest())->is_stale);

    const std::size_t before = fake.requests().size();
    generate();
    EXPECT_EQ(fake.requests().size(), before);

    // It goes again with another pull request that needs a fresh read.
    writer.conversation_comment(ids[0], ids[0] + ":new", "alice", "2026-03-12T09:00:00Z");
    // Only ids[0] needs a verdict, but two items go in full: ids[0] because it changed, and ids[2]
    // because it has no card yet.
    queue_answers({ids[0]}, answer_with(Json::array(), Json::array(), cards_for({ids[0], ids[2]})));
    DashboardResult third = generate();
    std::vector<std::string> full = dashboard_requests().back().full;
    // Sorted so that the check does not depend on the order in which the two were sent.
    std::sort(full.begin(), full.end());
    EXPECT_EQ(full, (std::vector<std::string>{ids[0], ids[2]}));
    EXPECT_EQ(dashboard_requests().back().reference, std::vector<std::string>{ids[1]});
    // Two cards come from this answer, and the one for ids[1] from the first generation.
    EXPECT_EQ(third.content.cards.size(), 3u);
}

TEST_F(DashboardTest, ClosedPullRequestsLoseTheirCardsAndOthersKeepThem) {
    queue_answers(ids, answer_with(Json::array(), Json::array(), cards_for(ids)));
    generate();
    // Changes the state in the store itself, unlike a narrowed digest, so the pull request is
    // really gone from the board.
    database->execute("update pull_requests set state = 'closed' where id = $1", Json::array({ids[2]}));
    domain::BoardDigest digest = board_digest();
    ASSERT_EQ(digest.items.size(), 2u);
    // Neither of the remaining two has changed, so no verdicts are asked for and both go as
    // context.
    queue_answers({}, answer_with(Json::array(), Json::array(), Json::array()));
    DashboardResult result = generate_dashboard(*database, provider, clock, digest, config,
                                                readmodel::read_attention_thresholds(*database), false);
    EXPECT_EQ(result.content.cards.size(), 2u);
    // Reads the table directly, because the returned content would leave the closed card out even
    // if its row were still stored.
    const store::Rows rows = database->select("select pull_request_id from ai_dashboard_cards");
    std::set<std::string> left;
    for (const auto& row : rows) left.insert(row["pull_request_id"].get<std::string>());
    EXPECT_EQ(left, (std::set<std::string>{ids[0], ids[1]}));
}

TEST_F(DashboardTest, AFailedGenerationWritesNothing) {
    struct Case {
        const char* name;
        FakeOpenRouterAnswer answer;
    };
    const std::vector<Case> cases{
        {"no headline", FakeOpenRouterAnswer::completion(Json{{"cards", cards_for(ids)}}.dump())},
        {"not JSON", FakeOpenRouterAnswer::completion("this is not json")},
        {"provider failure", FakeOpenRouterAnswer::error(500, "Upstream broke.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The verdict request succeeds with an empty list, so the failure under test happens in
        // the second request.
        fake.push_answer(FakeOpenRouterAnswer::completion(R"({"turns":[]})"));
        fake.push_answer(c.answer);
        EXPECT_THROW(generate(), Error);
        // Zero after each case also means the next one starts from an empty store.
        EXPECT_EQ(row_count("ai_dashboard_cards"), 0u);
        EXPECT_EQ(row_count("ai_summaries"), 0u);
    }
    // Generating for an empty board is an error, whereas the freshness check calls such a board
    // not stale; a caller that asks for freshness first does not get here.
    EXPECT_THROW(generate_dashboard(*database, provider, clock, domain::BoardDigest{}, config,
                                    readmodel::read_attention_thresholds(*database), false),
                 Error);
}

TEST_F(DashboardTest, AnAnswerWithNoUsableCardFailsWritesNothingAndIsAskedForAgain) {
    // The summary is present but only spaces, which counts as no summary once trimmed.
    Json blank = card(ids[0]);
    blank["summary"] = "  ";
    struct Case {
        const char* name;
        Json cards;
    };
    const std::vector<Case> cases{
        {"no cards", Json::array()},
        {"a card without a summary", Json::array({blank})},
        {"a card for a pull request not on the board", Json::array({card("github:acme~other:9")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The verdicts and the headline are good, so only the cards can make the generation fail.
        queue_answers(ids, answer_with(Json::array({agenda(ids[0])}), Json::array(), c.cards));
        try {
            generate();
            ADD_FAILURE() << "generated";
        } catch (const Error& error) {
            // A different message from the one for a missing headline: the answer was readable but
            // held nothing to show.
            EXPECT_STREQ(error.what(), "The AI answer had no usable cards. Try again.");
        }
        EXPECT_EQ(row_count("ai_dashboard_cards"), 0u);
        EXPECT_EQ(row_count("ai_summaries"), 0u);
        // Good verdicts were received before the failure, yet they are not kept: they are stored
        // only together with the dashboard they led to.
        EXPECT_EQ(row_count("ai_turn_verdicts"), 0u);
        // Absent and stale, so the pass after the next sync asks again.
        EXPECT_FALSE(get_dashboard(*database, board_digest()));
        EXPECT_TRUE(freshness(board_digest()).dashboard_stale);
    }
    // Proves the failures left nothing behind that blocks a later good answer.
    queue_answers(ids, answer_with(Json::array({agenda(ids[0])}), Json::array(), cards_for(ids)));
    EXPECT_EQ(generate().content.cards.size(), 3u);
    EXPECT_FALSE(freshness(board_digest()).dashboard_stale);

    // A changed pull request whose answer brings a card only for one sent as
    // context: the stored dashboard stays shown, and stale.
    writer.conversation_comment(ids[2], ids[2] + ":new", "alice", "2026-03-12T09:00:00Z");
    // Taken after the new comment but before the failing generation, so any difference afterwards
    // would come from that generation.
    const std::size_t cards_before = row_count("ai_dashboard_cards");
    const Json dashboard_before = database->select("select * from ai_summaries");
    // A card for ids[0] does not help: ids[2] was the one sent in full, and at least one full item
    // has to come back with a usable card.
    queue_answers({ids[2]}, answer_with(Json::array({agenda(ids[2])}), Json::array(), cards_for({ids[0]})));
    EXPECT_THROW(generate(), Error);
    EXPECT_EQ(row_count("ai_dashboard_cards"), cards_before);
    EXPECT_EQ(Json(database->select("select * from ai_summaries")), dashboard_before);
    ASSERT_TRUE(get_dashboard(*database, board_digest()));
    EXPECT_TRUE(get_dashboard(*database, board_digest())->is_stale);
    EXPECT_TRUE(freshness(board_digest()).dashboard_stale);
}

TEST_F(DashboardTest, AStoreFailurePartWayLeavesTheLastGenerationWhole) {
    queue_answers(ids, answer_with(Json::array({agenda(ids[0])}), Json::array(), cards_for(ids)));
    generate();
    // Snapshots the three tables a generation writes. The rows are ordered because SQL promises no
    // order otherwise, and two equal snapshots could then compare unequal.
    auto stored_rows = [&] {
        Json rows = Json::object();
        for (const char* table : {"ai_turn_verdicts", "ai_dashboard_cards", "ai_summaries"})
            rows[table] = database->select(std::string("select * from ") + table + " order by pull_request_id");
        return rows;
    };
    const Json before = stored_rows();

    // The next generation has a new verdict and a new card to store, and the
    // store refuses its last statement, the dashboard row.
    writer.conversation_comment(ids[2], ids[2] + ":new", "alice", "2026-03-12T09:00:00Z");
    // Both kinds of trigger are set so that the refusal does not depend on whether the row is
    // inserted or updated in place. The condition on the kind limits it to the dashboard row, so
    // verdicts and cards can still be written before it.
    for (const char* when : {"insert", "update"})
        database->execute(std::string("create trigger refuse_dashboard_") + when + " before " + when +
                          " on ai_summaries when new.kind = 'ai-dashboard' begin select raise(abort, 'disk full'); "
                          "end");
    queue_answers({ids[2]}, answer_with(Json::array({agenda(ids[2])}), Json::array(), cards_for({ids[2]})));
    try {
        generate();
        ADD_FAILURE() << "generated";
    } catch (const Error& error) {
        // The store's own message reaches the caller and is not replaced by a general one.
        EXPECT_NE(std::string(error.what()).find("disk full"), std::string::npos) << error.what();
    }
    // The new verdict and card are gone as well, so the three writes stand or fall together. A
    // card kept without its dashboard row would make ids[2] look up to date when the dashboard had
    // not yet taken it in.
    EXPECT_EQ(stored_rows(), before);
    EXPECT_TRUE(freshness(board_digest()).dashboard_stale);
    EXPECT_TRUE(get_dashboard(*database, board_digest())->is_stale);

    // Once the store takes it, the same generation goes through whole.
    for (const char* when : {"insert", "update"})
        database->execute(std::string("drop trigger refuse_dashboard_") + when);
    // Both answers are queued again: the failed generation used up the first pair, and its verdict
    // was not stored, so ids[2] is still pending.
    queue_answers({ids[2]}, answer_with(Json::array({agenda(ids[2])}), Json::array(), cards_for({ids[2]})));
    generate();
    EXPECT_FALSE(freshness(board_digest()).dashboard_stale);
    EXPECT_NE(stored_rows(), before);
}

TEST_F(DashboardTest, FreshnessFollowsTheModelAndAvailability) {
    queue_answers(ids, answer_with(Json::array(), Json::array(), cards_for(ids)));
    generate();
    EXPECT_FALSE(freshness(board_digest()).dashboard_stale);
    // An empty board is not stale, as there is nothing to write about.
    EXPECT_FALSE(freshness(domain::BoardDigest{}).dashboard_stale);

    // The stored dashboard was written for "m/x", so choosing another model makes it stale with no
    // change on the board.
    set_ai(true, "m/y");
    EXPECT_TRUE(freshness(board_digest()).dashboard_stale);
    set_ai(false, "m/x");
    // Stale here means that a refresh should be run. With AI off none can be, so the answer is no
    // even though something may be out of date.
    EXPECT_FALSE(freshness(board_digest()).dashboard_stale);
    // Enabled without a key is not available either.
    store::write_setting(*database, store::kAiSettingsKey,
                         Json{{"enabled", true}, {"provider", "openrouter"}, {"model", "m/x"}}, clock);
    EXPECT_FALSE(freshness(board_digest()).dashboard_stale);
}

TEST_F(DashboardTest, OnlyExistingStaleBriefsOfBoardItemsAreListed) {
    // Inserts a brief row directly, with a chosen cache key and empty content, as the key is what
    // this test compares.
    const auto brief = [&](const std::string& id, const std::string& key) {
        database->execute(
            "insert into ai_summaries (pull_request_id, kind, cache_key, model, content_json) values ($1, "
            "'pr-brief', $2, 'm/x', '{}')",
            Json::array({id, key}));
    };
    brief(ids[0], "current:" + ids[0]);
    brief(ids[1], "old");
    // ids[2] has no brief: it is written when the user asks for one.
    std::vector<std::string> asked;
    // Stands in for the real key calculation and notes each call. The current key for an id is
    // "current:" plus that id, so ids[0] matches its stored row and ids[1], stored under "old",
    // does not.
    const BriefCacheKey key = [&](store::StatementRunner&, const std::string& id, const std::string& model) {
        asked.push_back(id + "@" + model);
        return "current:" + id;
    };
    EXPECT_EQ(freshness(board_digest(), key).stale_pr_brief_ids, std::vector<std::string>{ids[1]});
    // The key is worked out only for pull requests that have a brief, so ids[2] is not asked
    // about. The model passed along is the one in the stored settings.
    EXPECT_EQ(asked, (std::vector<std::string>{ids[0] + "@m/x", ids[1] + "@m/x"}));

    // An item no longer on the board is not refreshed, even when the caller's
    // digest still lists it.
    const domain::BoardDigest before = board_digest();
    database->execute("update board_items set archived_at = '2026-03-11T00:00:00Z' where pull_request_id = $1",
                      Json::array({ids[1]}));
    EXPECT_TRUE(freshness(before, key).stale_pr_brief_ids.empty());

    // Puts ids[1] back on the board; without this the empty list below would prove nothing about
    // AI being off.
    database->execute("update board_items set archived_at = null");
    set_ai(false, "m/x");
    EXPECT_TRUE(freshness(board_digest(), key).stale_pr_brief_ids.empty());
}

TEST_F(DashboardTest, CodexPromptDropsExcerptsToFitTheArgumentCap) {
    // Thirty pull requests, five long comments each, in four-byte characters:
    // far past the cap with every excerpt.
    for (int i = 4; i <= 30; ++i) {
        readmodel::testing::PullRequestSeed seed;
        seed.number = i;
        ids.push_back(writer.pull_request(seed));
        writer.board_item(ids.back());
    }
    std::string wide;
    // 600 characters of 4 bytes each make 2,400 bytes a comment, so a limit measured in bytes is
    // reached much sooner than a count of characters would suggest.
    for (int i = 0; i < 600; ++i) wide += "\U0001F600";
    for (const auto& id : ids)
        for (int k = 0; k < 5; ++k)
            writer.conversation_comment(id, id + ":w" + std::to_string(k), "alice",
                                        "2026-03-10T1" + std::to_string(k) + ":00:00Z");
    // Sets the body of every comment in the store, including the three the fixture wrote.
    database->execute("update issue_comments set body = $1", Json::array({wide}));
    // The freshness check at the end goes by the stored model, so it has to be the same as in the
    // Codex configuration below.
    set_ai(true, "gpt-5.5");
    const AiCallConfig codex{"codex", "gpt-5.5", std::nullopt};
    codex_answer = answer_with(Json::array(), Json::array(), cards_for(ids)).dump();

    const domain::BoardDigest digest = board_digest();
    ASSERT_EQ(digest.items.size(), 30u);
    DashboardResult result = generate_dashboard(*database, provider, clock, digest, codex,
                                                readmodel::read_attention_thresholds(*database), false);
    ASSERT_EQ(codex_prompts.size(), 1u);
    EXPECT_LE(codex_prompts[0].size(), kCodexPromptMaxBytes);
    // The lower bound matters as much as the cap: excerpts are to be dropped only until the prompt
    // fits, not all at once.
    EXPECT_GT(codex_prompts[0].size(), kCodexPromptMaxBytes - 10'000);
    // Every pull request still goes, and its card is stored under the
    // fingerprint of everything it has.
    for (const auto& id : ids) EXPECT_NE(codex_prompts[0].find("id=\"" + id + "\""), std::string::npos) << id;
    EXPECT_EQ(result.content.cards.size(), 30u);
    EXPECT_FALSE(freshness(board_digest()).dashboard_stale);
}

TEST_F(DashboardTest, VerdictsAppliedToTheDigestGiveTheBoardsCardFingerprints) {
    // ids[2] gets no verdict on purpose, so the comparison also covers an item that verdicts leave
    // alone.
    const domain::TurnVerdictMap turns{
        {ids[0], {domain::TurnOwner::Author, "2026-03-08T09:00:00Z", "Alice said she will fix it.", {ids[0]}, "low"}},
        {ids[1], {domain::TurnOwner::None, "2026-03-11T09:00:00Z", "Approved.", {ids[1]}, "high"}},
    };
    // Two routes to the same board: here verdicts are laid over a finished digest, and below they
    // are given to the board reader. If the results differed, a card stored by one route would
    // look changed when checked by the other.
    domain::BoardDigest applied =
        apply_turn_verdicts(plain_digest(), turns, clock.now(), readmodel::read_attention_thresholds(*database));
    domain::BoardDigest built = readmodel::read_board(*database, clock.now(), std::nullopt, std::nullopt, turns).digest;
    // Applying them again to the board's digest changes nothing either.
    domain::BoardDigest twice =
        apply_turn_verdicts(built, turns, clock.now(), readmodel::read_attention_thresholds(*database));
    // The three digests are enriched alike before comparing, so a difference in fingerprint can
    // come only from how the verdicts were applied.
    enrich_digest_with_discussion(*database, applied);
    enrich_digest_with_discussion(*database, built);
    enrich_digest_with_discussion(*database, twice);
    ASSERT_EQ(applied.items.size(), built.items.size());
    for (std::size_t i = 0; i < built.items.size(); ++i) {
        SCOPED_TRACE(built.items[i].id);
        EXPECT_EQ(dashboard_card_fingerprint(applied.items[i], "m/x"),
                  dashboard_card_fingerprint(built.items[i], "m/x"));
        EXPECT_EQ(dashboard_card_fingerprint(twice.items[i], "m/x"), dashboard_card_fingerprint(built.items[i], "m/x"));
    }
    // The model is part of the fingerprint, so cards written by one model are not taken as current
    // for another.
    EXPECT_NE(dashboard_card_fingerprint(built.items[0], "m/x"), dashboard_card_fingerprint(built.items[0], "m/y"));
    // The clock alone changes nothing.
    domain::BoardDigestItem later = built.items[0];
    later.waiting_age = "9d";
    // The two items below share this review and its counts and differ only in when it took place.
    later.since_last_review = domain::DigestSinceLastReview{"approved", "2026-03-01T00:00:00Z", 1, 2, 3};
    domain::BoardDigestItem other_time = later;
    other_time.since_last_review->reviewed_at = "2026-03-02T00:00:00Z";
    EXPECT_EQ(dashboard_card_fingerprint(later, "m/x"), dashboard_card_fingerprint(other_time, "m/x"));
    // The changes made to this item do alter the fingerprint, which shows that the equality above
    // is not a matter of these fields being ignored altogether.
    EXPECT_NE(dashboard_card_fingerprint(later, "m/x"), dashboard_card_fingerprint(built.items[0], "m/x"));
}

}  // namespace
}  // namespace quorvane::ai
