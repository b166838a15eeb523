/*
 * Runs pull request snapshots through the ingestion into a real SQLite database and inspects the
 * resulting rows. The tests share one JSON fixture: each loads a copy, changes what it needs,
 * ingests it and compares tables, often with a full dump taken before. Together they pin down when
 * a snapshot is skipped, which child rows it replaces or keeps, and that a failure undoes the
 * whole snapshot. Batched writes and the ordered membership lists of filters are checked as well.
 * A snapshot meant to replace a stored one needs a later updated_at, or it is ignored.
 */
#include "core/sync/ingest.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/store/schema.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::sync {
namespace {

// Ids are built from owner, repository and number, so number 8 in the same repository gives
// github:acme~widgets:8.
constexpr const char* kPullRequestId = "github:acme~widgets:7";

// Parses the file anew on each call, so a test can alter its copy freely. A file that cannot be
// opened yields empty text, which the parser rejects with an exception.
Json load_snapshot() {
    std::ifstream file(std::string(QUORVANE_FIXTURES_DIR) + "/sync/snapshot.json");
    std::stringstream text;
    text << file.rdbuf();
    return Json::parse(text.str());
}

// Every table the ingestion writes, in full, so a comparison catches any
// changed row or column.
const char* const kWrittenTables[] = {
    "github_accounts",
    "github_repositories",
    "tracked_repositories",
    "pull_requests",
    "github_labels",
    "pull_request_labels",
    "pull_request_assignees",
    "pull_request_review_requests",
    "pull_request_check_runs",
    "review_events",
    "review_threads",
    "review_thread_participants",
    "review_comments",
    "issue_comments",
    "activity_events",
    "local_profile",
    "boards",
    "board_items",
};

// Gives each test its own database file with the schema applied, and a clock that moves only when
// a test advances it. The directory is declared before the database so that it is destroyed after
// the handle is released.
class IngestTest : public ::testing::Test {
protected:
    void SetUp() override {
        database = store::Database::open(directory.path() / "vellicor.sqlite");
        store::prepare_schema(*database);
    }

    IngestOutcome ingest(const Json& snapshot) { return ingest_snapshot(*database, snapshot, "vera", clock); }

    // Reads every listed table into one object keyed by table name. Ordering by id makes two dumps
    // comparable whatever order the rows were inserted in, and requires that a table added to the
    // list has an id column.
    Json dump() {
        Json tables = Json::object();
        for (const char* table : kWrittenTables)
            tables[table] = database->select(std::string("select * from ") + table + " order by id");
        return tables;
    }

    // The pull request id is bound as $1 whatever the condition. A condition that filters on
    // something else therefore adds "$1 is not null", which is true for this constant and merely
    // uses the parameter.
    long long count(const std::string& table, const std::string& where = "pull_request_id = $1") {
        return database
            ->select("select count(*) as n from " + table + " where " + where, Json::array({kPullRequestId}))[0]["n"]
            .get<long long>();
    }

    // Gives a null Json when the row is missing. Looking up a column in it yields null, so the
    // expectation on that column fails instead of the lookup crashing.
    Json pull_request_row() {
        auto rows = database->select("select * from pull_requests where id = $1", Json::array({kPullRequestId}));
        return rows.empty() ? Json() : rows[0];
    }

    testing::TempDir directory;
    std::shared_ptr<store::Database> database;
    ManualClock clock{*parse_iso_time("2026-03-11T08:00:00.000Z")};
};

TEST_F(IngestTest, WritesTheWholeGraph) {
    IngestOutcome outcome = ingest(load_snapshot());
    EXPECT_EQ(outcome.pull_request_id, kPullRequestId);
    EXPECT_TRUE(outcome.written);

    Json pull = pull_request_row();
    EXPECT_EQ(pull["github_node_id"], "PR_kw1");
    EXPECT_EQ(pull["body"], "Caches widgets per request.");
    EXPECT_EQ(pull["state"], "open");
    EXPECT_EQ(pull["review_decision"], "approved");
    EXPECT_EQ(pull["status_check_summary_json"], R"({"state":"success","totalCount":1})");
    // The whole snapshot is kept as compact text, not just its pull_request part.
    EXPECT_EQ(pull["raw_payload_json"], to_compact_text(load_snapshot()));
    // This stamp is the start time of the manual clock, so created_at tells when the row was
    // stored here.
    EXPECT_EQ(pull["created_at"], "2026-03-11T08:00:00.000Z");

    auto labels = database->select("select name, color, description from github_labels order by name");
    EXPECT_EQ(Json(labels), Json::parse(R"([{"name":"Bug","color":"d73a4a","description":"Something is broken"},
                                            {"name":"perf","color":null,"description":null}])"));
    EXPECT_EQ(count("pull_request_labels"), 2);
    EXPECT_EQ(count("pull_request_assignees"), 1);
    EXPECT_EQ(database->select("select requested_at from pull_request_review_requests")[0]["requested_at"],
              "2026-03-02T08:00:00Z")
        << "requested reviewer Carol matches the request of carol";
    EXPECT_EQ(count("pull_request_check_runs"), 1);
    EXPECT_EQ(count("review_events"), 1);
    auto threads = database->select("select diff_side, last_actor_login, last_activity_at from review_threads");
    EXPECT_EQ(Json(threads), Json::parse(R"([{"diff_side":"new","last_actor_login":"alice",
                                              "last_activity_at":"2026-03-09T13:00:00Z"}])"));
    // Participants are found through their thread, so the condition names the thread id and the
    // bound pull request id goes unused.
    EXPECT_EQ(count("review_thread_participants", "review_thread_id = 'PRRT_1' and $1 is not null"), 2);
    EXPECT_EQ(count("review_comments"), 2);
    EXPECT_EQ(count("issue_comments"), 1);
    auto events = database->select("select event_type from activity_events order by occurred_at");
    EXPECT_EQ(Json(events), Json::parse(R"([{"event_type":"commit"},{"event_type":"review"},
                                            {"event_type":"pull_request"},{"event_type":"review_request"}])"));
    EXPECT_EQ(count("board_items"), 1);

    // The filter picks accounts that reach the table in different ways. Where name and avatar are
    // unknown the columns hold null, and the owner acme is told apart as an organization.
    auto accounts = database->select(
        "select login, name, avatar_url, account_type from github_accounts "
        "where login in ('acme', 'alice', 'dave', 'vera') order by login");
    EXPECT_EQ(Json(accounts), Json::parse(R"([
        {"login":"acme","name":null,"avatar_url":null,"account_type":"organization"},
        {"login":"alice","name":"Alice Doe","avatar_url":"https://avatars.test/alice","account_type":"user"},
        {"login":"dave","name":"Dave","avatar_url":"https://avatars.test/dave","account_type":"user"},
        {"login":"vera","name":null,"avatar_url":null,"account_type":"user"}])"));
    // The login handed to the ingestion becomes that of the local profile.
    EXPECT_EQ(database->select("select github_login from local_profile")[0]["github_login"], "vera");
}

TEST_F(IngestTest, EqualOrOlderSnapshotsWriteNothing) {
    Json snapshot = load_snapshot();
    ingest(snapshot);
    Json before = dump();
    // A minute passes, so a row stamped again from the clock would differ from the first dump even
    // if its other values were equal.
    clock.advance(Milliseconds(60000));

    IngestOutcome equal = ingest(snapshot);
    EXPECT_EQ(equal.pull_request_id, kPullRequestId);
    EXPECT_FALSE(equal.written);

    Json older = snapshot;
    older["pull_request"]["updated_at"] = "2026-03-10T09:59:59Z";
    // The new title would show up in the dump if the older snapshot were written in spite of its
    // date.
    older["pull_request"]["title"] = "Stale title";
    IngestOutcome stale = ingest(older);
    EXPECT_EQ(stale.pull_request_id, kPullRequestId);
    EXPECT_FALSE(stale.written);

    // One comparison covers both attempts, as neither may leave a trace in any of the listed
    // tables.
    EXPECT_EQ(dump(), before);
}

TEST_F(IngestTest, SnapshotWithoutThreadsKeepsThemAndReplacesTheRest) {
    ingest(load_snapshot());
    Json next = load_snapshot();
    // A missing list means "not known" and keeps the stored threads, while the empty arrays set
    // below mean "none" and remove what was stored.
    next.erase("review_threads");
    // Must be later than the stored time, or the snapshot would be skipped as equal or older and
    // nothing below would be tested.
    next["pull_request"]["updated_at"] = "2026-03-12T10:00:00Z";
    next["pull_request"]["labels"] = Json::array();
    next["pull_request"]["assignees"] = Json::array();
    next["pull_request"]["requested_reviewers"] = Json::array();
    next["check_runs"] = Json::array();
    next["reviews"] = Json::parse(R"([{"id": 902, "node_id": "PRR_2", "state": "CHANGES_REQUESTED",
                                       "submitted_at": "2026-03-12T09:00:00Z", "user": {"login": "frank"}}])");
    next["commits"] = Json::array();
    clock.advance(Milliseconds(60000));
    EXPECT_TRUE(ingest(next).written);

    EXPECT_EQ(count("review_threads"), 1);
    // Participants and review comments hang on the threads, so they have to survive together with
    // them.
    EXPECT_EQ(count("review_thread_participants", "review_thread_id = 'PRRT_1' and $1 is not null"), 2);
    EXPECT_EQ(count("review_comments"), 2);
    EXPECT_EQ(count("issue_comments"), 1) << "conversation comments were listed again";
    EXPECT_EQ(count("pull_request_labels"), 0);
    EXPECT_EQ(count("pull_request_assignees"), 0);
    EXPECT_EQ(count("pull_request_review_requests"), 0);
    EXPECT_EQ(count("pull_request_check_runs"), 0);
    auto reviews = database->select("select id, decision from review_events");
    // The earlier review is gone, not joined by the new one. The node id serves as the row id, and
    // the decision is the state in lower case.
    EXPECT_EQ(Json(reviews), Json::parse(R"([{"id":"PRR_2","decision":"changes_requested"}])"));
    // Activity is rebuilt too: the commit and review request events have disappeared. Event ids
    // extend the pull request id, for a review with its node id, and the review submitted at 09:00
    // comes before the update.
    auto events = database->select("select id from activity_events order by occurred_at");
    EXPECT_EQ(Json(events), Json::parse(R"([{"id":"github:acme~widgets:7:review:PRR_2"},
                                            {"id":"github:acme~widgets:7:updated"}])"));

    // Starts from the snapshot that already lacks threads and takes the conversation comments away
    // as well. The stored comment must then stay, by the same rule as for threads.
    Json without_comments = next;
    without_comments.erase("issue_comments");
    without_comments["pull_request"]["updated_at"] = "2026-03-13T10:00:00Z";
    EXPECT_TRUE(ingest(without_comments).written);
    EXPECT_EQ(count("issue_comments"), 1);
}

TEST_F(IngestTest, MergedPullRequestIsStoredClosedWithMergeTime) {
    Json snapshot = load_snapshot();
    snapshot["pull_request"]["state"] = "closed";
    // The test sets the merged flag and a closing time but no merge time of its own, and expects
    // the closing time in both columns. The state stays "closed", so merged_at is what marks a
    // merge.
    snapshot["pull_request"]["merged"] = true;
    snapshot["pull_request"]["closed_at"] = "2026-03-10T10:00:00Z";
    ingest(snapshot);
    Json pull = pull_request_row();
    EXPECT_EQ(pull["state"], "closed");
    EXPECT_EQ(pull["merged_at"], "2026-03-10T10:00:00Z");
    EXPECT_EQ(pull["closed_at"], "2026-03-10T10:00:00Z");
}

TEST_F(IngestTest, LabelRenamedOnlyInLetterCaseUpdatesTheStoredLabel) {
    ingest(load_snapshot());
    Json renamed = load_snapshot();
    renamed["pull_request"]["updated_at"] = "2026-03-12T10:00:00Z";
    // Changes nothing but the case of the name, and the colour with it, so the update can be told
    // from a row left as it was.
    renamed["pull_request"]["labels"][0]["name"] = "BUG";
    renamed["pull_request"]["labels"][0]["color"] = "00ff00";
    EXPECT_TRUE(ingest(renamed).written);

    auto labels = database->select("select name, color from github_labels order by name");
    // Two rows, not three: "Bug" and "BUG" count as one label, whose stored name and colour take
    // the new values.
    EXPECT_EQ(Json(labels), Json::parse(R"([{"name":"BUG","color":"00ff00"},{"name":"perf","color":null}])"));
    EXPECT_EQ(count("pull_request_labels"), 2);
}

TEST_F(IngestTest, SnapshotWithoutDetailLeavesAStoredPullRequestAlone) {
    ingest(load_snapshot());
    Json before = dump();

    // Cuts the snapshot down to what a plain listing would carry. The reviews stay present as an
    // empty list, which must not be taken as proof that the stored reviews are gone.
    Json listed = load_snapshot();
    for (const char* name : {"review_requests", "review_threads", "issue_comments", "commits", "status_check_rollup",
                             "review_decision", "check_runs"})
        listed.erase(name);
    listed["reviews"] = Json::array();
    // By date this snapshot is newer than the stored one, so only its lack of detail can be what
    // holds the write back.
    listed["pull_request"]["updated_at"] = "2026-03-12T10:00:00Z";
    clock.advance(Milliseconds(60000));
    IngestOutcome outcome = ingest(listed);
    EXPECT_EQ(outcome.pull_request_id, kPullRequestId);
    EXPECT_FALSE(outcome.written);
    EXPECT_EQ(dump(), before);

    // One never seen before is stored from what the listing knew.
    Json fresh = listed;
    fresh["pull_request"]["node_id"] = "PR_kw2";
    fresh["pull_request"]["number"] = 8;
    IngestOutcome stored = ingest(fresh);
    EXPECT_EQ(stored.pull_request_id, "github:acme~widgets:8");
    EXPECT_TRUE(stored.written);
    // The count helper is tied to number 7, so the queries for number 8 bind their own id.
    auto row = database->select("select review_decision, status_check_summary_json from pull_requests where id = $1",
                                Json::array({"github:acme~widgets:8"}));
    // Details the listing did not have get neutral values: null for the decision and an empty
    // object for the check summary.
    EXPECT_EQ(Json(row), Json::parse(R"([{"review_decision":null,"status_check_summary_json":"{}"}])"));
    // Labels are part of the pull_request object, which the listing still carries, so both links
    // are stored.
    EXPECT_EQ(database->select("select count(*) as n from pull_request_labels where pull_request_id = $1",
                               Json::array({"github:acme~widgets:8"}))[0]["n"],
              2);
}

TEST_F(IngestTest, FailureInsideOneSnapshotKeepsTheOldChildren) {
    ingest(load_snapshot());
    Json before = dump();
    // Created after the first ingestion, which must be able to insert its own activity. From here
    // on each such insert aborts its statement.
    database->execute(
        "create trigger refuse_activity before insert on activity_events begin select raise(abort, 'refused'); end");

    Json next = load_snapshot();
    next["pull_request"]["updated_at"] = "2026-03-12T10:00:00Z";
    next["pull_request"]["title"] = "Renamed";
    // Empty lists ask for the stored reviews and threads to be removed, so there is something to
    // lose if the failure did not undo the earlier steps.
    next["reviews"] = Json::array();
    next["review_threads"] = Json::array();
    clock.advance(Milliseconds(60000));
    EXPECT_THROW(ingest(next), Error);

    // The old title and all old children are back, which shows that the snapshot is written as a
    // unit.
    EXPECT_EQ(dump(), before);
}

TEST_F(IngestTest, BatchedWritesCommitWhatCameBeforeAFailingSnapshotAndNothingOfIt) {
    // Five pull requests, two to a batch; the fourth fails half-way through
    // its children, after its row and labels are written.
    std::vector<Json> snapshots;
    for (int number = 1; number <= 5; ++number) {
        Json snapshot = load_snapshot();
        snapshot["pull_request"]["number"] = number;
        snapshot["pull_request"]["node_id"] = "PR_batch_" + std::to_string(number);
        snapshot["pull_request"]["title"] = number == 4 ? "Refused" : "Accepted";
        // The five copies come from one fixture, so their reviews, threads and comments would
        // repeat the same ids under different pull requests. They are left out here.
        snapshot["reviews"] = Json::array();
        snapshot["review_threads"] = Json::array();
        snapshot.erase("issue_comments");
        snapshot.erase("commits");
        snapshots.push_back(snapshot);
    }
    // The trigger looks up the title through the new event's pull request id, so it can refuse
    // only once the pull request row has been written. Snapshots titled "Accepted" pass it.
    database->execute(
        "create trigger refuse_activity before insert on activity_events "
        "when (select title from pull_requests where id = new.pull_request_id) = 'Refused' "
        "begin select raise(abort, 'refused'); end");
    std::vector<std::size_t> attempted;
    try {
        // The batches are the indexes 0 and 1, then 2 and 3, then 4. Writing through the runner
        // handed in keeps each snapshot inside the batch's transaction.
        write_in_batches(*database, snapshots.size(), 2, [&](store::StatementRunner& runner, std::size_t index) {
            attempted.push_back(index);
            write_snapshot(runner, snapshots[index], "vera", clock);
        });
        FAIL() << "the failing snapshot must fail the batch";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("refused"), std::string::npos) << error.what();
    }
    // The index is noted before the write, so the failing 3 is listed. Index 4 is missing because
    // the error ends the run.
    EXPECT_EQ(attempted, (std::vector<std::size_t>{0, 1, 2, 3}));
    auto titles = database->select("select number, title from pull_requests order by number");
    // Numbers 1 and 2 come from the finished first batch. Number 3 shared a batch with the failing
    // 4 and is kept all the same.
    ASSERT_EQ(titles.size(), 3u);
    for (const auto& row : titles) EXPECT_EQ(row["title"], "Accepted");
    // Number 4 had already written its label links when it failed, so a count of three times the
    // labels shows that they were undone.
    EXPECT_EQ(database->select("select count(*) as n from pull_request_labels")[0]["n"],
              3 * snapshots[0]["pull_request"]["labels"].size());
    // The connection is usable again: nothing is left open.
    EXPECT_EQ(ingest(snapshots[4]).written, true);
}

TEST_F(IngestTest, PullRequestThatCannotBeReadBackFailsWithoutWriting) {
    // Changes the node id as soon as the row is inserted, so that looking the pull request up by
    // the node id of the snapshot finds nothing.
    database->execute(
        "create trigger move_node after insert on pull_requests begin "
        "update pull_requests set github_node_id = 'elsewhere' where id = new.id; end");
    try {
        ingest(load_snapshot());
        FAIL() << "the ingestion succeeded";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Could not resolve stored pull request after upsert.");
    }
    // Both tables are empty again although the pull request had been inserted before the error, so
    // the whole attempt was rolled back.
    EXPECT_EQ(database->select("select count(*) as n from github_accounts")[0]["n"], 0);
    EXPECT_EQ(database->select("select count(*) as n from pull_requests")[0]["n"], 0);
}

TEST_F(IngestTest, FilterMembershipsAreReplacedInOrder) {
    ingest(load_snapshot());
    Json second = load_snapshot();
    second["pull_request"]["node_id"] = "PR_kw2";
    second["pull_request"]["number"] = 8;
    // The second pull request is a copy of the first, so the lists whose entries carry fixed ids
    // are emptied to keep them from colliding with the stored ones.
    for (const char* name : {"reviews", "review_threads", "issue_comments"}) second[name] = Json::array();
    ingest(second);

    // Puts number 7 at position 0 with the time 08:00, which gives the next call an entry to move
    // and stamp again.
    replace_filter_memberships(*database, "fp", "is:open", {kPullRequestId}, "2026-03-11T08:00:00.000Z");
    // Number 8 is given twice and its first place counts, so the list becomes 8 at position 0 and
    // 7 at position 1, without a gap for the repeat.
    replace_filter_memberships(*database, "fp", "is:open",
                               {"github:acme~widgets:8", kPullRequestId, "github:acme~widgets:8"},
                               "2026-03-11T09:00:00.000Z");
    auto rows = database->select(
        "select pull_request_id, sort_order, matched_at from board_filter_memberships where fingerprint = 'fp' "
        "order by sort_order");
    // Number 7 has moved from 0 to 1 and carries 09:00, so the earlier entry under this
    // fingerprint was replaced and not kept beside the new ones.
    EXPECT_EQ(Json(rows), Json::parse(R"([
        {"pull_request_id":"github:acme~widgets:8","sort_order":0,"matched_at":"2026-03-11T09:00:00.000Z"},
        {"pull_request_id":"github:acme~widgets:7","sort_order":1,"matched_at":"2026-03-11T09:00:00.000Z"}])"));
}

}  // namespace
}  // namespace quorvane::sync
