/*
 * Registers the operations behind the board, the pull request view, the reviewer inbox, notes,
 * snoozes, attention settings and insights visits. Handlers that build a larger view do so inside
 * a database snapshot, passing its reader and one clock reading down to the helpers, so the parts
 * of an answer are worked out for the same moment. Simple reads and writes go to the database
 * directly. Snoozing and waking also trigger the background cycle, after their write.
 */
#include <memory>

#include "core/ai/board_item.hpp"
#include "core/ai/turns.hpp"
#include "core/background/cycle.hpp"
#include "core/domain/board.hpp"
#include "core/readmodel/attention_settings.hpp"
#include "core/readmodel/board.hpp"
#include "core/readmodel/board_scope.hpp"
#include "core/readmodel/insights_visit.hpp"
#include "core/readmodel/notes.hpp"
#include "core/readmodel/reviewer_inbox.hpp"
#include "core/readmodel/snoozes.hpp"
#include "core/service/operations.hpp"
#include "core/store/store.hpp"

namespace quorvane::service {

namespace {

// Has no fallback for a missing id: it relies on the table having refused such a call already. An
// operation whose handler uses this must therefore list kPullRequestId among its arguments.
std::string pull_request_id(const Json& arguments) {
    return arguments["pullRequestId"].get<std::string>();
}
std::optional<std::string> search_query(const Json& arguments) {
    return optional_string(arguments, "githubSearchQuery");
}

// The board with the valid stored turn verdicts when AI mode is on.
Json board_json(store::StatementRunner& runner, TimePoint now, const std::optional<std::string>& query,
                const std::optional<std::string>& since_visit_label) {
    // The verdicts and the board come from one call, so they share the same time and query.
    ai::BoardWithVerdicts view = ai::read_board_with_verdicts(runner, now, query, since_visit_label);
    Json json = view.board;
    // The member is added only when there is an error to report, so a reader of this JSON must
    // take its absence, not a null, as the normal case.
    if (view.turn_inference_error) json["turnInferenceError"] = *view.turn_inference_error;
    return json;
}

// The pull request's snooze while it holds, else null: the board decides, so
// the detail view never calls a woken snooze current.
Json snooze_json(store::StatementRunner& runner, TimePoint now, const std::string& id,
                 const std::optional<std::string>& query) {
    // A pull request with no stored snooze is answered here, which saves building a whole board
    // just to find nothing.
    if (!readmodel::read_snoozes(runner).contains(id)) return Json(nullptr);
    // The stored record alone does not settle it, so the board is built for the same time and
    // query as the rest of the view, and only its own snoozed list counts.
    const domain::Board board = readmodel::read_board(runner, now, query, std::nullopt, std::nullopt);
    for (const domain::SnoozedBoardItem& snoozed : board.snoozed)
        if (snoozed.item.id == id) return Json(snoozed.snooze);
    // A snooze is stored, but the board does not list the pull request as snoozed for this time
    // and query. The answer is then the same as for one that was never snoozed.
    return Json(nullptr);
}

// The view of one pull request with its item exactly as the board shows it,
// so the page and the drawer name the same turn without deriving one.
Json pull_request_json(store::StatementRunner& runner, TimePoint now, const std::string& id,
                       const std::optional<std::string>& query) {
    // This base view comes first because the two members below are added to its JSON. All three
    // reads share the runner, time, id and query; giving one of them a different time or query
    // could make the item and the snooze contradict each other.
    Json json = readmodel::read_pull_request_view(runner, now, id, query);
    auto item = ai::read_board_item(runner, now, id, query);
    // Both added members are always present, with null standing for none, unlike
    // turnInferenceError in the board's JSON.
    json["boardItem"] = item ? Json(*item) : Json(nullptr);
    json["snooze"] = snooze_json(runner, now, id, query);
    return json;
}

}  // namespace

void register_readmodel_operations(OperationTable& table, ServiceContext& context) {
    // The store is asked for its database on each call, not once at registration. Handlers copy
    // this small lambda, which holds only a reference to the context.
    auto database = [&context]() -> store::Database& { return context.store().database(); };

    table.add({"getDesktopReviewerInbox", {kSearchQuery}, [&context, database](const Json& arguments) {
                   return database().snapshot([&](store::Connection& reader) {
                       return Json(
                           readmodel::read_reviewer_inbox(reader, context.clock().now(), search_query(arguments)));
                   });
               }});
    table.add({"getDesktopPullRequest", {kPullRequestId, kSearchQuery}, [&context, database](const Json& arguments) {
                   // The clock is read once here and the value passed on, so the item and the
                   // snooze cannot be judged at two different times.
                   return database().snapshot([&](store::Connection& reader) {
                       return pull_request_json(reader, context.clock().now(), pull_request_id(arguments),
                                                search_query(arguments));
                   });
               }});
    // Takes neither a search query nor a time, so a caller's filter plays no part in this answer,
    // unlike in getDesktopBoard.
    table.add({"getDesktopBoardState", {}, [database](const Json&) {
                   return database().snapshot([](store::Connection& reader) {
                       return readmodel::board_state_json(readmodel::read_board_items(reader));
                   });
               }});
    table.add({"assertPullRequestInBoardScope", {kPullRequestId, kSearchQuery}, [database](const Json& arguments) {
                   // The call's outcome is not looked at, so a refusal can reach the caller only
                   // as an exception. A normal return means the check passed, and the null result
                   // carries no further information.
                   readmodel::assert_pull_request_in_board_scope(database(), pull_request_id(arguments),
                                                                 search_query(arguments));
                   return Json();
               }});
    table.add({"getDesktopPullRequestNotes", {kPullRequestId, kSearchQuery}, [database](const Json& arguments) {
                   return Json{{"notes", readmodel::read_pull_request_notes(database(), pull_request_id(arguments),
                                                                            search_query(arguments))}};
               }});
    table.add({"saveDesktopPullRequestNotes",
               {kPullRequestId, {"notes", ArgumentType::Text, Presence::Optional}, kSearchQuery},
               [&context, database](const Json& arguments) {
                   // The answer holds what the save returned, not the text that was sent, so the
                   // caller should show this value.
                   return Json{{"notes", readmodel::save_pull_request_notes(
                                             database(), context.clock(), pull_request_id(arguments),
                                             optional_string(arguments, "notes"), search_query(arguments))}};
               }});

    // One memory per service start: every visit of this run reports the same
    // previous visit.
    auto insights_visit = std::make_shared<readmodel::InsightsVisit>();
    // The handler owns a share of the memory, which keeps it alive after this function returns.
    // Copying the handler copies the pointer, not the memory, so copies of the table still report
    // the same previous visit.
    table.add({"visitDesktopInsights", {}, [&context, database, insights_visit](const Json&) {
                   return insights_visit->visit(database(), context.clock());
               }});

    table.add({"getDesktopAttentionSettings", {}, [database](const Json&) {
                   return Json(readmodel::read_attention_thresholds(database()));
               }});
    // Any JSON type is accepted: the normalisation falls back to the default
    // for a value it cannot use instead of refusing the save.
    table.add({"saveDesktopAttentionSettings",
               {{"elevatedAfterHours", ArgumentType::Any, Presence::Optional},
                {"overdueAfterHours", ArgumentType::Any, Presence::Optional}},
               [&context, database](const Json& arguments) {
                   // Answers with the thresholds the save returned, so a caller that sent an
                   // unusable value sees what took its place.
                   return Json(readmodel::save_attention_thresholds(database(), context.clock(), arguments));
               }});

    table.add({"snoozeDesktopPullRequest",
               {kPullRequestId, {"wakesAt", ArgumentType::Text, Presence::Optional}, kSearchQuery},
               [&context, database](const Json& arguments) {
                   // The snooze must be written before the cycle is triggered, or the cycle could
                   // read the board with the item still on it. If this call throws, the trigger is
                   // skipped.
                   Json snooze =
                       readmodel::snooze_pull_request(database(), context.clock(), pull_request_id(arguments),
                                                      optional_string(arguments, "wakesAt"), search_query(arguments));
                   // The tray queue, the AI agenda and the notifications are
                   // the cycle's: it reads the board again without the item.
                   context.cycle().trigger(background::Trigger::InputsChanged);
                   return snooze;
               }});
    table.add({"wakeDesktopPullRequest", {kPullRequestId}, [&context, database](const Json& arguments) {
                   // Works from the id alone, with no search query. As with the snooze, the write
                   // comes before the trigger, so that the cycle finds the item awake.
                   readmodel::wake_pull_request(database(), pull_request_id(arguments));
                   context.cycle().trigger(background::Trigger::InputsChanged);
                   return Json();
               }});
    table.add({"getDesktopSnoozedPullRequests", {kSearchQuery}, [&context, database](const Json& arguments) {
                   return database().snapshot([&](store::Connection& reader) {
                       // Reads the same snoozed list of the board that the detail view consults,
                       // so for the same time and query the two agree on what is snoozed.
                       const domain::Board board = readmodel::read_board(
                           reader, context.clock().now(), search_query(arguments), std::nullopt, std::nullopt);
                       return Json{{"snoozed", board.snoozed}};
                   });
               }});

    table.add({"getDesktopBoard",
               {kSearchQuery, {"sinceVisitLabel", ArgumentType::Text, Presence::Optional}},
               [&context, database](const Json& arguments) {
                   return database().snapshot([&](store::Connection& reader) {
                       return board_json(reader, context.clock().now(), search_query(arguments),
                                         optional_string(arguments, "sinceVisitLabel"));
                   });
               }});
}

}  // namespace quorvane::service
