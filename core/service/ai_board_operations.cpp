/*
 * Registers the operations that serve AI results about a board of pull requests: turn verdicts,
 * the dashboard and the freshness of results. The caller sends the board as a digest argument,
 * whose shape digest_refusal checks before digest_argument converts it. The dashboard and
 * freshness handlers go through stored_digest_argument, which drops items the store does not hold.
 * Handlers fetch the database from the context when they run, and the two that are given the AI
 * provider are marked as long work.
 */
#include <memory>
#include <set>

#include "core/ai/brief.hpp"
#include "core/ai/dashboard.hpp"
#include "core/ai/turns.hpp"
#include "core/readmodel/attention_settings.hpp"
#include "core/service/operations.hpp"
#include "core/store/store.hpp"
#include "core/util/error.hpp"

namespace quorvane::service {

namespace {

// The shape a digest must have before it is read: anything else is refused
// with the reason, naming the argument.
std::optional<std::string> digest_refusal(const Json& digest) {
    if (const Json* metrics = find_member(digest, "metrics"); metrics && !metrics->is_null() && !metrics->is_object())
        return std::string("its metrics must be an object");
    const Json* items = find_member(digest, "items");
    // A digest without items is accepted, but an explicit null is not a list and is refused below.
    if (!items) return std::nullopt;
    if (!items->is_array()) return std::string("its items must be a list");
    if (items->size() > domain::kDigestItemLimit)
        return "it lists more than " + std::to_string(domain::kDigestItemLimit) + " pull requests";
    for (const Json& item : *items) {
        // An item that is no object gets a null id here, so one test refuses it together with a
        // missing, non-text or empty id.
        const Json* id = item.is_object() ? find_member(item, "id") : nullptr;
        if (!id || !id->is_string() || id->get<std::string>().empty())
            return std::string("each item must be an object with a pull-request id");
    }
    return std::nullopt;
}

// Shared by the six operations below, so they all refuse the same digests.
const Argument kDigest{"digest", ArgumentType::Object, Presence::Required, digest_refusal};

domain::BoardDigest digest_argument(const Json& arguments) {
    return arguments["digest"].get<domain::BoardDigest>();
}

// The digest with the items of pull requests this store does not hold left
// out, so nothing is written or sent for an id the caller made up.
domain::BoardDigest stored_digest_argument(store::StatementRunner& runner, const Json& arguments) {
    domain::BoardDigest digest = digest_argument(arguments);
    if (digest.items.empty()) return digest;
    Json ids = Json::array();
    for (const auto& item : digest.items) ids.push_back(item.id);
    std::set<std::string> stored;
    // The ids travel as one JSON list in $1, so the statement stays the same for every length.
    // With items a and b of which only a is stored, the query gives a, and b's item is erased; the
    // remaining items keep their order.
    for (const store::Row& row : runner.select(
             "select id from pull_requests where id in (select value from json_each($1))", Json::array({ids})))
        stored.insert(row["id"].get<std::string>());
    std::erase_if(digest.items, [&](const domain::BoardDigestItem& item) { return !stored.contains(item.id); });
    return digest;
}

// What decides whether a stored pull-request brief is current: the key its
// generation would store now.
ai::BriefCacheKey brief_cache_key_reader() {
    return [](store::StatementRunner& runner, const std::string& pull_request_id, const std::string& model) {
        return ai::pr_brief_cache_key(runner, pull_request_id, model);
    };
}

// Verdicts as the caller sends them back: entries that do not read as a
// verdict are left out, as a stored row that does not read back is.
domain::TurnVerdictMap turns_argument(const Json& arguments) {
    domain::TurnVerdictMap turns;
    // A map of three entries with one unreadable gives the other two and no error.
    for (const auto& [id, value] : arguments["turns"].items())
        if (auto verdict = domain::read_turn_verdict(value)) turns.emplace(id, *verdict);
    return turns;
}

}  // namespace

void register_ai_board_operations(OperationTable& table, ServiceContext& context) {
    // Looks the database up on each call. The handlers copy this local lambda, but it holds a
    // reference to context, so context has to outlive the registered handlers.
    auto database = [&context]() -> store::Database& { return context.store().database(); };

    table.add({"getDesktopAiTurnVerdicts", {kDigest}, [&context, database](const Json& arguments) {
                   return Json(ai::get_turn_verdicts(database(), digest_argument(arguments), context.clock().now()));
               }});
    Operation infer{"inferTurnVerdicts",
                    {kDigest, {"force", ArgumentType::Boolean, Presence::Optional}},
                    [&context, database](const Json& arguments) {
                        // Resolved on each run, not at registration, so the handler takes the
                        // account's configuration of that moment.
                        const ai::AiCallConfig config = context.ai_account().resolve_call_config();
                        const Json* force = find_member(arguments, "force");
                        return Json(ai::infer_turn_verdicts(database(), context.ai_provider(), context.clock(),
                                                            digest_argument(arguments), config,
                                                            force && force->is_boolean() && force->get<bool>()));
                    }};
    // Has to be set before the operation is moved into the table.
    infer.work = WorkClass::Long;
    table.add(std::move(infer));
    table.add(
        {"applyTurnVerdicts", {kDigest, {"turns", ArgumentType::Object}}, [&context, database](const Json& arguments) {
             // The verdicts come from the caller's turns, and neither the provider nor a call
             // configuration is passed on.
             return Json(ai::apply_turn_verdicts(digest_argument(arguments), turns_argument(arguments),
                                                 context.clock().now(),
                                                 readmodel::read_attention_thresholds(database())));
         }});

    table.add({"getDesktopAiDashboard", {kDigest}, [database](const Json& arguments) {
                   auto result = ai::get_dashboard(database(), stored_digest_argument(database(), arguments));
                   // No dashboard gives JSON null rather than an error.
                   return result ? Json(*result) : Json(nullptr);
               }});
    Operation generate{"generateDesktopAiDashboard",
                       {kDigest, {"options", ArgumentType::Object, Presence::Optional}},
                       [&context, database](const Json& arguments) {
                           const ai::AiCallConfig config = context.ai_account().resolve_call_config();
                           const Json* options = find_member(arguments, "options");
                           // force sits inside options here, while inferTurnVerdicts takes it at
                           // the top level. If options or force is missing or of another type,
                           // force counts as false.
                           const Json* force =
                               options && options->is_object() ? find_member(*options, "force") : nullptr;
                           return Json(ai::generate_dashboard(database(), context.ai_provider(), context.clock(),
                                                              stored_digest_argument(database(), arguments), config,
                                                              readmodel::read_attention_thresholds(database()),
                                                              force && force->is_boolean() && force->get<bool>()));
                       }};
    generate.work = WorkClass::Long;
    table.add(std::move(generate));
    // Whether a brief is current is judged through the key function passed in, which receives the
    // runner, the pull request and the model on each call.
    table.add({"getDesktopAiFreshness", {kDigest}, [database](const Json& arguments) {
                   return Json(ai::compute_ai_freshness(database(), stored_digest_argument(database(), arguments),
                                                        brief_cache_key_reader()));
               }});
}

}  // namespace quorvane::service
