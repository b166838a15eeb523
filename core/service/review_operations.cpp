#include <future>
#include <memory>
#include <mutex>

#include "core/ai/model_call_limiter.hpp"
#include "core/ai/settings.hpp"
#include "core/git/mirror.hpp"
#include "core/git/pull_request_diff.hpp"
#include "core/github/client.hpp"
#include "core/github/credentials.hpp"
#include "core/readmodel/board_scope.hpp"
#include "core/review/code_review.hpp"
#include "core/review/review_settings.hpp"
#include "core/service/github_files.hpp"
#include "core/service/operations.hpp"
#include "core/store/store.hpp"
#include "core/util/error.hpp"

namespace quorvane::service {

namespace {

review::StoredPullRequest pull_request_in_scope(ServiceContext& context, const Json& arguments) {
    store::Database& database = context.store().database();
    std::string id = arguments["pullRequestId"].get<std::string>();
    readmodel::assert_pull_request_in_board_scope(database, id, optional_string(arguments, "githubSearchQuery"));
    auto pull_request = review::read_stored_pull_request(database, id, context.clock().now());
    if (!pull_request) throw Error(readmodel::kPullRequestNotFound);
    return std::move(*pull_request);
}

Json pull_request_diff(ServiceContext& context, const Json& arguments, const review::StoredPullRequest& pull_request) {
    store::Database& database = context.store().database();
    auto credentials = context.github_account().credentials();
    if (!credentials) throw Error(review::kDiffNeedsGithubMessage);

    const review::Mirrors& mirrors = context.mirrors();
    auto handle = review::prepare_mirror(mirrors, pull_request, credentials->token, credentials->settings.api_base_url);
    auto files = std::async(std::launch::async, [&] {
        return review::list_pull_request_files(mirrors, pull_request, *credentials, handle,
                                               github_file_lister(context));
    });
    Json threads = review::read_diff_review_threads(database, arguments["pullRequestId"].get<std::string>());

    Json result = Json::object();
    if (handle)
        result["headSha"] = handle->head_sha;
    else if (pull_request.head_sha)
        result["headSha"] = *pull_request.head_sha;
    else
        result["headSha"] = nullptr;
    auto listed = files.get();
    result["files"] = listed ? review::files_for_screen(*listed) : Json::array();
    result["reviewThreads"] = std::move(threads);
    return result;
}

// The last diff sent in parts, so that its later parts come from the same
// git diff as the first instead of running git again for each one. One diff
// at a time: a page reads its parts one after another.
class DiffParts {
public:
    std::shared_ptr<const Json> find(const std::string& id) const {
        std::lock_guard lock(mutex_);
        return id == id_ ? diff_ : nullptr;
    }
    void keep(const std::string& id, std::shared_ptr<const Json> diff) {
        std::lock_guard lock(mutex_);
        id_ = id;
        diff_ = std::move(diff);
    }
    void drop(const std::string& id) {
        std::lock_guard lock(mutex_);
        if (id == id_) {
            id_.clear();
            diff_.reset();
        }
    }

private:
    mutable std::mutex mutex_;
    std::string id_;
    std::shared_ptr<const Json> diff_;
};

// The whole diff, or with "fromFile" the part that starts there. A first
// part works the diff out afresh; a later one reads the diff kept from the
// first when there is one. The board scope is checked on every call.
Json pull_request_diff(ServiceContext& context, DiffParts& parts, const Json& arguments) {
    review::StoredPullRequest pull_request = pull_request_in_scope(context, arguments);
    auto from = arguments.find("fromFile");
    if (from == arguments.end() || from->is_null()) return pull_request_diff(context, arguments, pull_request);

    const std::string& id = arguments["pullRequestId"].get_ref<const std::string&>();
    auto from_file = from->get<std::size_t>();
    std::shared_ptr<const Json> diff = from_file > 0 ? parts.find(id) : nullptr;
    if (!diff) diff = std::make_shared<const Json>(pull_request_diff(context, arguments, pull_request));
    Json part = review::diff_part(*diff, from_file);
    if (part.contains("nextFile"))
        parts.keep(id, std::move(diff));
    else
        parts.drop(id);
    return part;
}

}  // namespace

void register_review_operations(OperationTable& table, ServiceContext& context) {
    table.add({"getDesktopReviewSettings", {}, [&context](const Json&) {
                   return review::to_json(review::read_review_settings(context.store().database()));
               }});
    table.add({"saveDesktopReviewSettings",
               {{"model", ArgumentType::Text, Presence::Optional}, {"effort", ArgumentType::Text, Presence::Optional}},
               [&context](const Json& arguments) {
                   return review::to_json(
                       review::save_review_settings(context.store().database(), arguments, context.clock()));
               }});
    // The context's reviews, shared with the background cycle's automatic
    // review, so a screen's start joins the cycle's run and the other way round.
    review::CodeReviews* reviews = &context.code_reviews();
    // A run checks out a worktree and waits minutes for the agent: long work.
    table.add({"generateDesktopAiReview",
               {kPullRequestId, kSearchQuery},
               [reviews](const Json& arguments) {
                   return reviews->generate(arguments["pullRequestId"].get<std::string>(),
                                            optional_string(arguments, "githubSearchQuery"));
               },
               Execution::Worker,
               WorkClass::Long});
    // Listing computes the current diff with git when the head moved.
    table.add({"listDesktopAiReviews",
               {kPullRequestId, kSearchQuery},
               [reviews](const Json& arguments) {
                   return reviews->list(arguments["pullRequestId"].get<std::string>(),
                                        optional_string(arguments, "githubSearchQuery"));
               },
               Execution::Worker,
               WorkClass::Long});
    // Polled by the screen while a run it started is pending: "waiting" (with
    // the text to show) while the run queues behind other reviews.
    table.add({"getDesktopAiReviewStatus", {kPullRequestId}, [reviews](const Json& arguments) {
                   return reviews->status(arguments["pullRequestId"].get<std::string>());
               }});
    // The model-call slots of this process: a short call (brief, chat,
    // dashboard) the screen is waiting for shows statusText while every
    // short slot is taken.
    table.add({"getDesktopAiCallStatus", {}, [](const Json&) {
                   const ai::ModelCallLimiter& limiter = ai::model_call_limiter();
                   auto counts = [&](ai::ModelCallKind kind) {
                       return Json{{"running", limiter.in_use(kind)}, {"waiting", limiter.waiting(kind)}};
                   };
                   Json status = Json::object();
                   status["modelCalls"] = counts(ai::ModelCallKind::Short);
                   status["reviews"] = counts(ai::ModelCallKind::Review);
                   status["statusText"] = status["modelCalls"]["waiting"].get<std::size_t>() > 0
                                              ? Json(ai::kWaitingForModelCallMessage)
                                              : Json(nullptr);
                   return status;
               }});
    auto parts = std::make_shared<DiffParts>();
    table.add({"getDesktopPullRequestDiff",
               {kPullRequestId, kSearchQuery, {"fromFile", ArgumentType::UnsignedInteger, Presence::Optional}},
               [&context, parts](const Json& arguments) { return pull_request_diff(context, *parts, arguments); },
               Execution::Worker,
               WorkClass::Long});
    // Probes git and measures each mirror with git: long work.
    table.add({"getDesktopMirrorStatus",
               {},
               [&context](const Json&) { return review::mirror_status(context.mirrors()); },
               Execution::Worker,
               WorkClass::Long});
    table.add({"deleteDesktopMirrors",
               {},
               [&context](const Json&) {
                   review::delete_mirrors(context.mirrors());
                   return Json();
               },
               Execution::Worker,
               WorkClass::Long});
}

}  // namespace quorvane::service
