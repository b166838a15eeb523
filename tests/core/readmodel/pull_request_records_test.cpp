/*
 * Stored pull request rows and their child rows are read back as domain records and compared field
 * by field. Tests write through the fixture writer, read with a selection and the fixed now, and
 * check list order, fallbacks and left-out texts. Batched reads are checked against records
 * assembled from separate reads of each pull request, so both routes must agree. The remaining
 * tests settle which pull requests a selection returns, in what order, and where the result is cut
 * off.
 */
#include "core/readmodel/pull_request_records.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "tests/core/readmodel/readmodel_test_support.hpp"
#include "tests/support/record_oracle.hpp"

namespace quorvane::readmodel {
namespace {

using testing::assemble_pull_request_record;
using testing::days_ago;
using testing::fixed_now;
using testing::PullRequestChildRows;
using testing::PullRequestSeed;
using testing::read_pull_request_children;
using testing::ReadModelTest;
using testing::ThreadSeed;

class PullRequestRecords : public ReadModelTest {
protected:
    // Goes through the same list reader as the batched tests, with a selection of one id.
    domain::PullRequestRecord read_one(const std::string& id) {
        auto records = read_pull_request_records(database(), PullRequestSelection::one(id), fixed_now());
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value.
        EXPECT_EQ(records.size(), 1u);
        // An empty result gives a blank record, so the caller's field checks fail in the ordinary
        // way instead of calling front() on an empty vector.
        return records.empty() ? domain::PullRequestRecord{} : records.front();
    }

    // A pull request with every kind of child, inserted out of order so each
    // list's own order shows.
    std::string rich_pull_request(const std::string& repository = "acme/widgets", long long number = 7) {
        // What is not set here comes from the fixture's defaults. The tests rely on those too:
        // author "alice", head "head1" and state "open" are never named in this method.
        PullRequestSeed seed;
        seed.repository = repository;
        seed.number = number;
        seed.body = "Adds the widget.";
        seed.additions = 12;
        seed.deletions = 3;
        seed.changed_files = 2;
        seed.status_check_summary_json = R"({"state":"failure","totalCount":4})";
        std::string pr = write_.pull_request(seed);
        // Written as bug, Alpha, beta and expected back as Alpha, beta, bug, so a reader that kept
        // insertion order would fail.
        write_.label(pr, repository, "bug", "d73a4a");
        write_.label(pr, repository, "Alpha", std::nullopt, "first");
        write_.label(pr, repository, "beta");
        write_.assignee(pr, "zed");
        write_.assignee(pr, "Amy");
        // The last time is when the row was created, the one before it when the review was
        // requested. Creation order is vera (1 March 09:00), the core team (1 March 10:00), carol
        // (2 March), the reverse of the order written here. Carol has no requested time, which
        // separates the two reviewer lists of the record.
        write_.user_review_request(pr, "carol", std::nullopt, "2026-03-02 10:00:00");
        write_.team_review_request(pr, "core", "2026-03-01 10:00:00");
        write_.user_review_request(pr, "vera", "2026-03-01T08:00:00Z", "2026-03-01 09:00:00");
        // The later comment is written first, and the earlier one has no author, so one pair
        // covers both the sort and the "unknown" fallback.
        write_.conversation_comment(pr, pr + ":ic2", "bob", "2026-03-05T10:00:00Z");
        write_.conversation_comment(pr, pr + ":ic1", std::nullopt, "2026-03-04T10:00:00Z");
        // The two flags are resolved, then outdated. The participants run vera, bob here and bob,
        // vera in the newer thread, so sorting them by name would break one of the two.
        write_.thread(pr,
                      {pr + ":t-old", "2026-03-03T10:00:00Z", {"vera", "bob"}, true, false, "bob", "src/a.cpp", 10});
        // File path and line are left out, so the record must show them as absent.
        write_.thread(pr, {pr + ":t-new", "2026-03-06T10:00:00Z", {"bob", "vera"}, false, true, "vera"});
        // Every child id starts with the pull request id. That keeps the ids distinct when this
        // method runs several times against one store.
        write_.review_comment(pr, pr + ":t-new", pr + ":rc2", "vera", "2026-03-06T10:00:00Z");
        write_.review_comment(pr, pr + ":t-old", pr + ":rc1", "bob", "2026-03-03T10:00:00Z");
        // Only the older review has a commit and a body; the newer one has neither, and no
        // reviewer.
        write_.review(pr, pr + ":r-old", "vera", "changes_requested", "2026-03-02T10:00:00Z", "head0", "Please fix.");
        write_.review(pr, pr + ":r-new", std::nullopt, "approved", "2026-03-07T10:00:00Z");
        // The three payloads cover the cases for addresses: text members, a number where text is
        // expected, and text that is not JSON. By time the order is e1, e2, e3.
        write_.activity(pr, pr + ":e2", "commit", "alice", "2026-03-08T10:00:00Z", "alice pushed a commit",
                        R"({"url":"https://github.test/c/2","diffUrl":"https://github.test/c/2.diff"})");
        write_.activity(pr, pr + ":e1", "comment", std::nullopt, "2026-03-04T10:00:00Z", "someone commented",
                        R"({"url":42})");
        write_.activity(pr, pr + ":e3", "pull_request", "bob", "2026-03-09T10:00:00Z", "bob updated", "not json");
        return pr;
    }
};

// Each list of the record has its own ordering rule, so the expectations below have to be read
// against the times in rich_pull_request, not against its order of calls.
TEST_F(PullRequestRecords, AssemblesEveryFieldWithItsOwnOrder) {
    const std::string pr = rich_pull_request();
    domain::PullRequestRecord record = read_one(pr);

    // The id is built from the repository and the number, with the slash turned into a tilde:
    // "acme/widgets" and 7 give "github:acme~widgets:7".
    EXPECT_EQ(record.id, "github:acme~widgets:7");
    EXPECT_EQ(record.repository, "acme/widgets");
    EXPECT_EQ(record.number, 7);
    EXPECT_EQ(record.description, "Adds the widget.");
    EXPECT_EQ(record.url, "https://github.test/acme/widgets/pull/7");
    EXPECT_EQ(record.author_id, "alice");
    EXPECT_EQ(record.state, "open");
    EXPECT_EQ(record.latest_commit_sha, "head1");
    EXPECT_EQ(record.additions, 12);
    EXPECT_EQ(record.changed_files, 2);
    // ASSERT stops the test here, since the next lines dereference the optional.
    ASSERT_TRUE(record.status_check_rollup);
    EXPECT_EQ(record.status_check_rollup->state, "failure");
    EXPECT_EQ(record.status_check_rollup->total_count, 4);

    // Labels and assignees ignore letter case; a label keeps only what it has.
    EXPECT_EQ(Json(record.labels), Json::parse(R"([{"name":"Alpha","description":"first"},{"name":"beta"},
                                                   {"name":"bug","color":"d73a4a"}])"));
    EXPECT_EQ(record.assignee_ids, (std::vector<std::string>{"Amy", "zed"}));

    // Requests in creation order; the team request names nobody, and only
    // requests with a time become review requests.
    EXPECT_EQ(record.requested_reviewer_ids, (std::vector<std::string>{"vera", "carol"}));
    // Three requests were stored, but only vera's has a requested time. Carol stays in the id list
    // above and is missing here.
    ASSERT_EQ(record.review_requests.size(), 1u);
    EXPECT_EQ(record.review_requests[0].reviewer_id, "vera");
    EXPECT_EQ(record.review_requests[0].requested_at, "2026-03-01T08:00:00Z");

    // Conversation comments, then review comments, each oldest first.
    std::vector<std::string> comments;
    // Joining id and author lets one comparison check both the order and the author fallback.
    for (const auto& comment : record.comments) comments.push_back(comment.id + "/" + comment.author_id);
    // The two kinds are appended, not merged by time: rc1 is from 3 March and still follows ic2
    // from 5 March.
    EXPECT_EQ(comments,
              (std::vector<std::string>{pr + ":ic1/unknown", pr + ":ic2/bob", pr + ":rc1/bob", pr + ":rc2/vera"}));

    // Reviews newest first; a reviewer without an account is "unknown".
    ASSERT_EQ(record.reviews.size(), 2u);
    // 7 March comes before 2 March, the opposite direction to comments and activity.
    EXPECT_EQ(record.reviews[0].id, pr + ":r-new");
    EXPECT_EQ(record.reviews[0].reviewer_id, "unknown");
    EXPECT_FALSE(record.reviews[0].commit_sha);
    EXPECT_EQ(record.reviews[1].commit_sha, "head0");
    EXPECT_EQ(record.reviews[1].body, "Please fix.");

    // Threads latest activity first, participants in participant-row order.
    ASSERT_EQ(record.threads.size(), 2u);
    // t-new was active on 6 March, t-old on 3 March.
    EXPECT_EQ(record.threads[0].id, pr + ":t-new");
    EXPECT_EQ(record.threads[0].participant_ids, (std::vector<std::string>{"bob", "vera"}));
    EXPECT_EQ(record.threads[0].is_outdated, true);
    EXPECT_FALSE(record.threads[0].file_path);
    EXPECT_EQ(record.threads[1].participant_ids, (std::vector<std::string>{"vera", "bob"}));
    EXPECT_TRUE(record.threads[1].is_resolved);
    EXPECT_EQ(record.threads[1].file_path, "src/a.cpp");
    EXPECT_EQ(record.threads[1].line, 10);

    // Activity oldest first; addresses only from text members of a payload
    // that parses.
    ASSERT_EQ(record.activity.size(), 3u);
    // This is e1, from 4 March, which has no actor and a number as its url.
    EXPECT_EQ(record.activity[0].actor_id, "unknown");
    EXPECT_FALSE(record.activity[0].url);
    EXPECT_EQ(record.activity[1].type, "commit");
    EXPECT_EQ(record.activity[1].url, "https://github.test/c/2");
    EXPECT_EQ(record.activity[1].diff_url, "https://github.test/c/2.diff");
    // This is e3, whose payload can't be parsed; the event itself is still listed.
    EXPECT_FALSE(record.activity[2].url);
}

// Looks at the rows below the records: columns that a record drops or folds together are still
// separate here.
TEST_F(PullRequestRecords, StoredChildRowsCarryTheirFullColumns) {
    const std::string pr = rich_pull_request();
    // The account is written after the comments that name bob, and the rows read next carry its
    // name and avatar.
    write_.account("bob", "Bob Builder", "https://avatars.test/bob");
    store::Rows comments = read_child_rows(database(), ChildList::ReviewComments, pr);
    ASSERT_EQ(comments.size(), 2u);
    EXPECT_EQ(comments[0]["id"], pr + ":rc1");
    EXPECT_EQ(comments[0]["review_thread_id"], pr + ":t-old");
    EXPECT_EQ(comments[0]["author_name"], "Bob Builder");
    EXPECT_EQ(comments[0]["author_avatar_url"], "https://avatars.test/bob");
    // The fixture writer supplies this text; rich_pull_request passes no body for review comments.
    EXPECT_EQ(comments[0]["body"], "Looks odd here.");

    // Uses the overload that takes a list of ids, while the other child reads here pass a single
    // id.
    store::Rows activity = read_child_rows(database(), ChildList::Activity, std::vector<std::string>{pr});
    ASSERT_EQ(activity.size(), 3u);
    EXPECT_TRUE(activity[0]["url"].is_null());  // a number, not an address
    EXPECT_EQ(activity[1]["diff_url"], "https://github.test/c/2.diff");
    EXPECT_TRUE(activity[2]["url"].is_null());  // the payload does not parse

    store::Rows requests = read_child_rows(database(), ChildList::ReviewRequests, pr);
    // The team's row is present, in second place by creation time, although the record's list of
    // requested reviewers leaves it out.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1]["reviewer_kind"], "team");
    EXPECT_EQ(requests[1]["team_slug"], "core");
    EXPECT_TRUE(requests[1]["login"].is_null());
    // An empty id list must give no rows, not the rows of every pull request.
    EXPECT_TRUE(read_child_rows(database(), ChildList::Reviews, std::vector<std::string>{}).empty());
}

// Each case changes a few columns of a default seed and checks only the fields those columns feed.
TEST_F(PullRequestRecords, RowLevelFieldsFollowTheirFallbacks) {
    struct Case {
        const char* name;
        PullRequestSeed seed;
        std::function<void(const domain::PullRequestRecord&)> check;
    };
    // All cases share one store and one repository, so each needs its own number to get its own
    // id.
    auto seed = [](long long number) {
        PullRequestSeed s;
        s.number = number;
        return s;
    };
    std::vector<Case> cases;
    {
        // The stored state stays "closed"; the merge time alone turns it into "merged".
        auto s = seed(1);
        s.state = "closed";
        s.merged_at = "2026-03-09T10:00:00Z";
        cases.push_back({"merged reads as merged", s, [](auto& r) { EXPECT_EQ(r.state, "merged"); }});
    }
    {
        auto s = seed(2);
        s.state = "closed";
        cases.push_back({"closed stays closed", s, [](auto& r) { EXPECT_EQ(r.state, "closed"); }});
    }
    {
        auto s = seed(3);
        s.raw_payload_json = R"({"description":"from the payload"})";
        cases.push_back({"payload description", s, [](auto& r) { EXPECT_EQ(r.description, "from the payload"); }});
    }
    {
        // An empty body is a value, not a missing one, so the payload is not consulted.
        auto s = seed(4);
        s.body = "";
        s.raw_payload_json = R"({"description":"ignored"})";
        cases.push_back({"an empty body still wins", s, [](auto& r) { EXPECT_EQ(r.description, ""); }});
    }
    {
        // Neither bad text raises an error: the record is still built, with both fields absent.
        auto s = seed(5);
        s.raw_payload_json = "{not json";
        s.status_check_summary_json = "nor this";
        cases.push_back({"unparsable payload and summary", s, [](auto& r) {
                             EXPECT_FALSE(r.description);
                             EXPECT_FALSE(r.status_check_rollup);
                         }});
    }
    {
        // Members are judged one by one. The count is text and is dropped, while the valid state
        // beside it keeps the rollup.
        auto s = seed(6);
        s.raw_payload_json = R"({"description":7})";
        s.status_check_summary_json = R"({"state":"pending","totalCount":"3"})";
        cases.push_back({"non-text description, non-number count", s, [](auto& r) {
                             EXPECT_FALSE(r.description);
                             ASSERT_TRUE(r.status_check_rollup);
                             EXPECT_EQ(r.status_check_rollup->state, "pending");
                             EXPECT_FALSE(r.status_check_rollup->total_count);
                         }});
    }
    {
        // Here the state is not one the reader accepts, and the whole rollup goes, valid count
        // included.
        auto s = seed(7);
        s.status_check_summary_json = R"({"state":"error","totalCount":1})";
        cases.push_back({"unknown check state", s, [](auto& r) { EXPECT_FALSE(r.status_check_rollup); }});
    }
    {
        // Missing times become the now passed to the read, a missing head becomes an empty string
        // and a missing author "unknown". Additions have no such fallback and stay absent.
        auto s = seed(8);
        s.created_at.reset();
        s.updated_at.reset();
        s.head_sha.reset();
        s.author.reset();
        s.is_draft = true;
        s.state = "open";
        cases.push_back({"missing times, head and author", s, [](auto& r) {
                             EXPECT_EQ(r.created_at, "2026-03-10T12:00:00.000Z");
                             EXPECT_EQ(r.updated_at, "2026-03-10T12:00:00.000Z");
                             EXPECT_EQ(r.latest_commit_sha, "");
                             EXPECT_EQ(r.author_id, "unknown");
                             EXPECT_TRUE(r.is_draft);
                             EXPECT_FALSE(r.additions);
                         }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written and read back within the same turn of the loop, so a failure belongs to the case
        // named in the trace.
        c.check(read_one(write_.pull_request(c.seed)));
    }
}

// The per pull request route acts as the oracle: children read for one id can't be mixed up with
// another's, which is the risk when they are read for many ids at once.
TEST_F(PullRequestRecords, BatchedReadsGiveTheRecordsOfPerPullRequestReads) {
    std::vector<std::string> ids;
    for (long long number = 1; number <= 4; ++number) ids.push_back(rich_pull_request("acme/widgets", number));
    // Has no children at all, so grouping the batched child rows must leave it with empty lists.
    ids.push_back(write_.pull_request(PullRequestSeed{.repository = "acme/bare", .number = 9}));

    auto batched = read_pull_request_records(database(), PullRequestSelection::ids(ids), fixed_now());
    store::Rows rows =
        read_pull_request_rows(database(), PullRequestSelection::ids(ids), fixed_now(), PullRequestColumns::Stored);
    // The loops below pair records and rows by index, so both reads must return the same length
    // and order.
    ASSERT_EQ(batched.size(), rows.size());
    ASSERT_EQ(batched.size(), 5u);
    // The assembler takes now as text. It must be the same instant the batched read got, or time
    // fallbacks could differ.
    const std::string now_text = format_iso_time(fixed_now());
    for (size_t index = 0; index < rows.size(); ++index) {
        const std::string id = rows[index]["id"].get<std::string>();
        auto one_by_one =
            assemble_pull_request_record(rows[index], read_pull_request_children(database(), id), now_text);
        // Comparing the JSON forms covers the serialised fields in one check.
        EXPECT_EQ(Json(batched[index]), Json(one_by_one)) << "at " << index;

        // The full column set that other readers use gives the same record.
        const PullRequestChildRows stored = read_pull_request_children(database(), id, ChildColumns::Stored);
        EXPECT_EQ(Json(batched[index]), Json(assemble_pull_request_record(rows[index], stored, now_text)))
            << "at " << index;
    }
    // The derivation column set leaves out exactly the texts no derivation
    // reads, and the fixture has such texts to leave out.
    auto lean =
        read_pull_request_records(database(), PullRequestSelection::ids(ids), fixed_now(), ChildColumns::ForDerivation);
    ASSERT_EQ(lean.size(), batched.size());
    bool left_out = false;
    for (size_t index = 0; index < batched.size(); ++index) {
        // A copy of the full record, from which the texts that the lean read omits are then
        // removed.
        domain::PullRequestRecord expected = batched[index];
        // std::exchange clears the field and hands back the old value, so one expression both
        // edits the expectation and notes whether there was something to clear. "Please fix." on
        // r-old is one such text.
        for (auto& review : expected.reviews) left_out |= std::exchange(review.body, std::nullopt).has_value();
        for (auto& event : expected.activity) {
            left_out |= std::exchange(event.body, std::nullopt).has_value();
            left_out |= std::exchange(event.url, std::nullopt).has_value();
            left_out |= std::exchange(event.diff_url, std::nullopt).has_value();
        }
        EXPECT_EQ(Json(lean[index]), Json(expected)) << "at " << index;
    }
    // Without this, the comparison would also pass if the fixture held no such texts and the lean
    // read had nothing to omit.
    EXPECT_TRUE(left_out);

    // Nothing leaked between pull requests (equal update times fall back to
    // id order, so the bare one comes first).
    EXPECT_EQ(batched.front().id, "github:acme~bare:9");
    EXPECT_TRUE(batched.front().comments.empty());
    EXPECT_TRUE(batched.front().threads.empty());
    EXPECT_EQ(batched.back().threads.size(), 2u);
    // Two conversation comments and two review comments, the number written for one pull request;
    // a higher count would mean rows of its siblings came along.
    EXPECT_EQ(batched.back().comments.size(), 4u);
}

// Age only matters for pull requests that are not open: the open one is a year old and still
// included.
TEST_F(PullRequestRecords, DefaultSetIsOpenOrRecentNewestFirst) {
    struct Case {
        const char* title;
        const char* state;
        // Empty stands for no update time; the loop turns it into an absent value.
        std::string updated_at;
        bool merged;
        bool in_default_set;
    };
    // The closed ones at 13 and 15 days sit on either side of the cutoff, which pins it to between
    // them without resting on the exact moment.
    const Case cases[] = {
        {"open a year ago", "open", days_ago(365), false, true},
        {"closed 15 days ago", "closed", days_ago(15), false, false},
        {"closed 13 days ago", "closed", days_ago(13), false, true},
        {"merged 2 days ago", "closed", days_ago(2), true, true},
        {"closed never updated", "closed", "", false, false},
    };
    long long number = 0;
    for (const Case& c : cases) {
        PullRequestSeed seed;
        seed.number = ++number;
        seed.title = c.title;
        seed.state = c.state;
        seed.updated_at = c.updated_at.empty() ? std::nullopt : std::optional<std::string>(c.updated_at);
        // A merged pull request is stored as "closed" plus a merge time, so the state column says
        // the same for both kinds.
        if (c.merged) seed.merged_at = c.updated_at;
        write_.pull_request(seed);
    }
    std::vector<std::string> titles;
    for (const auto& record : read_pull_request_records(database(), PullRequestSelection::default_set(), fixed_now()))
        titles.push_back(record.title);
    // Ordered by update time, which puts the open one last at 365 days.
    EXPECT_EQ(titles, (std::vector<std::string>{"merged 2 days ago", "closed 13 days ago", "open a year ago"}));
}

TEST_F(PullRequestRecords, EverySelectionKeepsTheNewest250) {
    // One transaction holds all 260 inserts. The writer is built on the connection passed in, so
    // its rows belong to that transaction.
    database().transaction([](store::Connection& connection) {
        testing::FixtureWriter writer(connection);
        // Number 1 is updated 999 minutes before now and number 260 only 740 minutes before, so
        // all are recent and only the cap can drop some.
        for (long long number = 1; number <= 260; ++number) {
            PullRequestSeed seed;
            seed.number = number;
            // A later number is a later update.
            seed.updated_at = format_iso_time(fixed_now() - std::chrono::minutes(1000 - number));
            writer.pull_request(seed);
        }
    });
    auto records = read_pull_request_records(database(), PullRequestSelection::default_set(), fixed_now());
    ASSERT_EQ(records.size(), 250u);
    EXPECT_EQ(records.front().number, 260);
    // 260 minus 250 leaves ten out, and these are the oldest, numbers 1 to 10.
    EXPECT_EQ(records.back().number, 11);

    // Naming ids explicitly doesn't lift the cap: all 260 are asked for and the same ten are
    // missing.
    std::vector<std::string> all_ids;
    for (long long number = 1; number <= 260; ++number) all_ids.push_back(pull_request_id("acme/widgets", number));
    auto listed = read_pull_request_records(database(), PullRequestSelection::ids(all_ids), fixed_now());
    ASSERT_EQ(listed.size(), 250u);
    EXPECT_EQ(listed.back().number, 11);

    // No ids means no records; it does not fall back to the default set.
    EXPECT_TRUE(read_pull_request_records(database(), PullRequestSelection::ids({}), fixed_now()).empty());
}

}  // namespace
}  // namespace quorvane::readmodel
