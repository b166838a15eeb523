/*
 * Runs AI reviews of pull requests in the background, and reports and lists them. A start checks
 * the board scope, then joins the run in flight or launches a detached thread whose run prepares
 * the mirror, checks out a worktree, asks the provider, validates the answer and stores a row. The
 * mutex guards the in-flight futures, the phases and the count of running threads, while a file
 * lock per pull request keeps other processes and the worktree sweep away from a run. Listing
 * reads the stored rows back and sets them against the current head and, if that has moved, the
 * current diff.
 */
#include "core/review/code_review.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <variant>

#include "core/ai/provider.hpp"
#include "core/git/mirror.hpp"
#include "core/git/mirror_name.hpp"
#include "core/git/worktree.hpp"
#include "core/platform/directories.hpp"
#include "core/readmodel/board_scope.hpp"
#include "core/readmodel/pull_request_rows.hpp"
#include "core/review/review_prompt.hpp"
#include "core/review/review_run.hpp"
#include "core/review/review_settings.hpp"
#include "core/review/review_validation.hpp"
#include "core/store/store.hpp"
#include "core/util/error.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace quorvane::review {

namespace fs = std::filesystem;

namespace {

// The exclusive file lock of one pull request's review ("review-" + mirror
// stem + "__" + number), taken without waiting; it keeps a second process
// from running the same review and tells the leftover sweep which worktrees
// belong to a run.
class ReviewLock {
public:
    // The lock lives in the kernel, not in the file's existence: a lock file left by a crashed
    // process blocks nobody, because its lock went with its last descriptor. A separate open of
    // the same file conflicts even within one process, so the sweep also respects runs of its own
    // process.
    static std::optional<ReviewLock> try_take(const fs::path& locks_dir, const std::string& key) {
        std::error_code ignored;
        // A failure here is not reported by itself; it surfaces as the open below failing.
        fs::create_directories(locks_dir, ignored);
        fs::path file = locks_dir / ("review-" + key + ".lock");
        // Close-on-exec matters because an flock belongs to the open file description: a child
        // program that inherited the descriptor would keep the lock held after this object closed
        // its own.
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) throw Error("Could not open the review lock " + file.string() + ".");
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return std::nullopt;
        }
        return ReviewLock(fd);
    }
    // The source is left with -1, so exactly one object closes the descriptor and thereby releases
    // the lock.
    ReviewLock(ReviewLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ReviewLock& operator=(ReviewLock&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ReviewLock(const ReviewLock&) = delete;
    ReviewLock& operator=(const ReviewLock&) = delete;
    ~ReviewLock() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    explicit ReviewLock(int fd) : fd_(fd) {}
    int fd_;
};

std::string without_git_suffix(std::string name) {
    // The size test leaves a name that is nothing but ".git" as it is, so the result is not
    // emptied; "tools.git" becomes "tools".
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".git") == 0) name.resize(name.size() - 4);
    return name;
}

// What a review worktree's name says: stem + "__" + number + "__" + head,
// held by the run that holds the lock of stem + "__" + number.
struct WorktreeName {
    std::string key;
    std::string mirror;  // stem + ".git", when that is a valid mirror name
};

// Parsed from the right, so the stem may itself contain "__". For "acme__tools__12__" plus a full
// commit id, the head is cut off first, the key is "acme__tools__12", the number "12" and the
// mirror "acme__tools.git". A name that does not fit gives nullopt, and the sweep then treats the
// entry as belonging to no run.
std::optional<WorktreeName> read_worktree_name(const std::string& name) {
    size_t head_at = name.rfind("__");
    if (head_at == std::string::npos || !is_full_commit_id(name.substr(head_at + 2))) return std::nullopt;
    std::string key = name.substr(0, head_at);
    size_t number_at = key.rfind("__");
    if (number_at == std::string::npos) return std::nullopt;
    std::string number = key.substr(number_at + 2);
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    WorktreeName result{key, key.substr(0, number_at) + ".git"};
    // The name must survive the round trip to a repository and back unchanged. If it does not,
    // only the mirror is cleared; the key stays, so the sweep still honours the run's lock but
    // removes the entry without involving a mirror.
    auto mirror = mirror_name(repository_from_mirror_name(result.mirror));
    if (const auto* valid = std::get_if<std::string>(&mirror); !valid || *valid != result.mirror) result.mirror.clear();
    return result;
}

// Every entry of review-worktrees that no run holds is what a crash, a kill
// or a quit left behind: a checkout of untrusted code. Where its mirror
// still exists git forgets it too; otherwise (the mirror was deleted, or the
// entry is no worktree of ours) it is plainly removed.
void remove_unheld_worktrees(const Mirrors& mirrors) {
    // The paths are collected first, so that removing entries does not disturb the directory
    // iteration. A missing directory gives an empty list, and an error midway still sweeps what
    // was read until then.
    std::error_code error;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(mirrors.review_worktrees_dir(), error), end; !error && it != end;
         it.increment(error))
        entries.push_back(it->path());
    for (const fs::path& entry : entries) {
        // Caught per entry, so one that cannot be removed does not keep the rest from being swept.
        try {
            auto name = read_worktree_name(entry.filename().string());
            // Held while the entry goes, so its run cannot start meanwhile.
            std::optional<ReviewLock> lock;
            if (name) {
                lock = ReviewLock::try_take(mirrors.locks_dir(), name->key);
                // Somebody holds the lock, so the worktree may be in use.
                if (!lock) continue;
            }
            MirrorHandle handle;
            if (name && !name->mirror.empty()) {
                handle.name = name->mirror;
                handle.dir = mirrors.mirrors_dir() / handle.name;
            }
            // A mirror busy with other work (a clone may take hours) keeps
            // its leftovers until a later sweep.
            std::error_code missing;
            // With an error code the check returns false instead of throwing, so a mirror path
            // that cannot be examined counts as absent.
            if (!handle.name.empty() && fs::is_directory(handle.dir, missing))
                remove_review_worktree_if_free(mirrors, handle, entry);
            else
                remove_review_worktree_entry(mirrors, entry);
        } catch (const std::exception& failure) {
            spdlog::warn("Could not remove the leftover review worktree {}: {}", entry.string(), failure.what());
        }
    }
}

// A missing member, null and a value of another type all give nullopt, so callers choose their own
// default and do not throw on odd records.
std::optional<std::string> text_of(const Json& record, const char* name) {
    const Json* value = find_member(record, name);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Turns the JSON thread records into prompt threads without rejecting any: each missing or wrongly
// typed member falls back to a default, so one odd record cannot stop a review.
std::vector<PromptThread> prompt_threads(const Json& threads) {
    std::vector<PromptThread> result;
    for (const Json& record : threads) {
        PromptThread thread;
        thread.id = text_of(record, "id").value_or("");
        const Json* resolved = find_member(record, "isResolved");
        // Only a JSON true counts as resolved; a missing flag leaves the thread open for the
        // reviewer.
        thread.status = resolved && resolved->is_boolean() && resolved->get<bool>() ? "resolved" : "unresolved";
        const Json* outdated = find_member(record, "isOutdated");
        thread.is_outdated = outdated && outdated->is_boolean() && outdated->get<bool>();
        thread.file_path = text_of(record, "filePath");
        const Json* line = find_member(record, "line");
        // A null line, or one that is no integer, leaves the thread without this assignment.
        if (line && line->is_number_integer()) thread.line = line->get<long long>();
        thread.side = text_of(record, "side").value_or("new");
        const Json* comments = find_member(record, "comments");
        if (comments && comments->is_array())
            for (const Json& comment : *comments)
                thread.comments.push_back({text_of(comment, "authorLogin").value_or("unknown"),
                                           text_of(comment, "body").value_or(""),
                                           text_of(comment, "createdAt").value_or("")});
        result.push_back(std::move(thread));
    }
    return result;
}

// Combines the stored texts and threads with the diff and head of the mirror. The head is passed
// in rather than taken from the stored pull request, so the prompt names the same commit that the
// run later records.
ReviewPromptInput prompt_input(store::Database& database, const StoredPullRequest& pull_request,
                               const std::string& head_sha, const std::vector<ChangedFile>& files, TimePoint now) {
    ReviewPromptInput input;
    input.repository = pull_request.repository;
    input.number = pull_request.number;
    input.head_sha = head_sha;
    input.base_ref = pull_request.base_ref;
    store::Rows rows = readmodel::read_pull_request_rows(
        database, readmodel::PullRequestSelection::one(pull_request.id), now, readmodel::PullRequestColumns::ForRecord);
    // If the row has gone meanwhile, the title, author and body keep their initial values and the
    // review goes on.
    if (!rows.empty()) {
        const Json& row = rows.front();
        input.title = text_of(row, "title").value_or("");
        input.author = text_of(row, "author_login").value_or("unknown");
        input.body = text_of(row, "body");
        // The ForRecord columns fill payload_description only when the body is null. An empty body
        // is still a string, so it is kept and no fallback happens.
        if (!input.body) input.body = text_of(row, "payload_description");
    }
    input.threads = prompt_threads(read_diff_review_threads(database, pull_request.id));
    input.files = files;
    return input;
}

// Uses the column names of a stored row, so that a fresh run can pass through review_run_from_row
// just as the rows read by list do.
Json row_json(const ReviewRunRow& row) {
    Json json = Json::object();
    json["reviewer"] = row.reviewer;
    json["model"] = row.model;
    json["effort"] = row.effort;
    json["head_sha"] = row.head_sha;
    json["diff_fingerprint"] = row.diff_fingerprint ? Json(*row.diff_fingerprint) : Json(nullptr);
    json["prompt_version"] = row.prompt_version;
    json["content_json"] = row.content_json;
    json["generated_at"] = row.generated_at;
    return json;
}

}  // namespace

CodeReviews::CodeReviews(CodeReviewServices services) : services_(std::move(services)) {}

// The worker threads are detached and use this object, so destruction blocks until the last one
// has finished. Nothing here cancels a run, so this can take as long as the review does.
CodeReviews::~CodeReviews() {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return running_ == 0; });
}

std::shared_future<Json> CodeReviews::start(const std::string& pull_request_id,
                                            const std::optional<std::string>& query) {
    // Every caller's scope, a joining one's too: a run in flight must not
    // answer a caller that could not have started it.
    readmodel::assert_pull_request_in_board_scope(services_.store.database(), pull_request_id, query);
    // Held until the thread is launched and the future returned. A worker that finishes at once
    // must wait for it before erasing its entries, and two starts for one pull request cannot both
    // miss the lookup.
    std::lock_guard lock(mutex_);
    if (auto found = in_flight_.find(pull_request_id); found != in_flight_.end()) return found->second;
    // Shared with the worker, since the promise has to outlive this call.
    auto promise = std::make_shared<std::promise<Json>>();
    std::shared_future<Json> future = promise->get_future().share();
    in_flight_.emplace(pull_request_id, future);
    phases_[pull_request_id] = Phase::Running;
    ++running_;
    try {
        std::thread([this, pull_request_id, promise] {
            Json result;
            std::exception_ptr failure;
            // An exception leaving a thread function would end the process, so it is carried to
            // the waiting callers through the future instead.
            try {
                result = run(pull_request_id);
            } catch (...) {
                failure = std::current_exception();
            }
            // After every run, whatever its end: a leftover of another run
            // that ended meanwhile goes now rather than at the next start.
            try {
                // By now run has returned and released its review lock, so this sweep can also
                // clear leftovers of the same pull request.
                remove_unheld_worktrees(services_.mirrors);
            } catch (const std::exception& sweep_failure) {
                spdlog::warn("Could not sweep the review worktrees: {}", sweep_failure.what());
            }
            // Forgotten before the outcome is published: a start that comes
            // after a finished run begins a new one instead of joining it.
            {
                std::lock_guard forget(mutex_);
                in_flight_.erase(pull_request_id);
                phases_.erase(pull_request_id);
            }
            // Published before the count drops, so once the destructor returns every started run
            // has delivered its outcome.
            if (failure)
                promise->set_exception(failure);
            else
                promise->set_value(std::move(result));
            // Notified under the lock: the destructor may run as soon as the
            // count reaches zero.
            std::lock_guard done(mutex_);
            // Counted apart from the in-flight map: the entry is already erased, but the thread
            // still uses this object up to here.
            --running_;
            finished_.notify_all();
        }).detach();
    } catch (...) {
        // Launching a thread can throw. The entries are rolled back under the same lock, so nobody
        // has joined a future that no worker would fulfil, and a later start can try again.
        in_flight_.erase(pull_request_id);
        phases_.erase(pull_request_id);
        --running_;
        throw;
    }
    return future;
}

// A finished or failed run also reads as idle, since its phase is erased; the outcome reaches
// callers only through the future.
Json CodeReviews::status(const std::string& pull_request_id) const {
    std::lock_guard lock(mutex_);
    auto found = phases_.find(pull_request_id);
    if (found == phases_.end()) return Json{{"state", "idle"}, {"statusText", nullptr}};
    if (found->second == Phase::Waiting)
        return Json{{"state", "waiting"}, {"statusText", ai::kWaitingForReviewMessage}};
    return Json{{"state", "running"}, {"statusText", nullptr}};
}

void CodeReviews::set_phase(const std::string& pull_request_id, Phase phase) {
    std::lock_guard lock(mutex_);
    // Changes an existing entry only, so a late report cannot make a forgotten run appear active
    // again.
    if (auto found = phases_.find(pull_request_id); found != phases_.end()) found->second = phase;
}

// Runs on the worker thread without the mutex held, so status stays responsive. Each failure is
// thrown and reaches the callers through start; a row is written only after the answer has been
// validated.
Json CodeReviews::run(const std::string& pull_request_id) {
    store::Database& database = services_.store.database();
    const Mirrors& mirrors = services_.mirrors;
    // Read once, so the stored row names the model and effort that were requested even if the
    // settings change during the run.
    ReviewSettings settings = read_review_settings(database);
    auto pull_request = read_stored_pull_request(database, pull_request_id, services_.clock.now());
    if (!pull_request) throw Error(readmodel::kPullRequestNotFound);
    auto credentials = services_.credentials();
    if (!credentials) throw Error(kReviewNeedsGithubMessage);
    std::vector<std::string> secrets = {credentials->token};
    if (services_.secrets)
        for (std::string secret : services_.secrets()) secrets.push_back(std::move(secret));

    // A repository name the mirrors refuse gets no lock: it cannot get a
    // mirror either, and the run fails below.
    std::optional<ReviewLock> review_lock;
    auto name = mirror_name(pull_request->repository);
    if (const auto* mirror = std::get_if<std::string>(&name)) {
        // Must have the form that read_worktree_name takes from a worktree's name. With a
        // different key the sweep would lock another file and could remove this run's checkout
        // while it is in use.
        std::string key = without_git_suffix(*mirror) + "__" + std::to_string(pull_request->number);
        review_lock = ReviewLock::try_take(mirrors.locks_dir(), key);
        if (!review_lock) throw Error(kReviewAlreadyRunningMessage);
    }
    // This run already holds its own lock, so the sweep skips leftovers of this very pull request.
    // The path about to be used is therefore cleared separately below.
    remove_unheld_worktrees(mirrors);
    // Held for the whole run, so the mirrors cannot be deleted under it.
    MirrorLock lease = mirrors.lease();

    std::string cause;
    auto handle =
        prepare_mirror(mirrors, *pull_request, credentials->token, credentials->settings.api_base_url, &cause);
    if (!handle)
        throw Error(cause.empty() ? std::string(kReviewNeedsMirrorMessage)
                                  : std::string(kReviewNeedsMirrorMessage) + " " + cause);
    auto files = read_mirror_diff(mirrors, *handle);
    if (!files) throw Error(kReviewNeedsMirrorDiffMessage);

    const fs::path worktree = review_worktree_path(mirrors, *handle, pull_request->number);
    try {
        remove_review_worktree(mirrors, *handle, worktree);
    } catch (const std::exception&) {
        // A leftover that cannot be removed makes the add below fail clearly.
    }

    // Declared outside the block, so the worktree is removed before the result is stored.
    Json content;
    {
        // The worktree goes whatever happens, success or failure.
        struct RemoveWorktree {
            const Mirrors& mirrors;
            const MirrorHandle& handle;
            const fs::path& path;
            // May run while another exception unwinds, where a second one escaping would end the
            // process. Both a failing exit code and an exception are therefore only logged.
            ~RemoveWorktree() {
                try {
                    ToolRunResult removed = remove_review_worktree(mirrors, handle, path);
                    if (removed.code != 0)
                        spdlog::warn("Could not remove the review worktree: {}", trim(removed.stderr_text));
                } catch (const std::exception& failure) {
                    spdlog::warn("Could not remove the review worktree: {}", failure.what());
                }
            }
        } remove{mirrors, *handle, worktree};

        // Comes after the guard is set up, so a checkout that fails halfway is removed too.
        add_review_worktree(mirrors, *handle, worktree);
        platform::prepare_review_worktree_for_codex(mirrors.paths(), worktree.string());
        ReviewPromptInput input =
            prompt_input(database, *pull_request, handle->head_sha, *files, services_.clock.now());
        ReviewPrompt prompt = build_review_prompt(input, ai::kCodexPromptMaxBytes);
        ai::CodexReviewRequest request;
        request.model = settings.model;
        request.effort = settings.effort;
        request.system = prompt.system;
        request.user = prompt.user;
        request.schema_name = kReviewSchemaName;
        request.schema = review_output_schema();
        request.worktree = worktree;
        // Capturing the id by reference works because it refers to the worker's own copy, which
        // lives until the run is over.
        request.on_wait = [this, &pull_request_id](bool waiting) {
            set_phase(pull_request_id, waiting ? Phase::Waiting : Phase::Running);
        };
        Json answer = services_.provider.run_codex_review(request);
        // Checked against the same file list that went into the prompt. If this throws, the guard
        // still removes the worktree and nothing is stored.
        content = validate_review(answer, *files, secrets);
    }

    ReviewRunRow row;
    row.model = settings.model;
    row.effort = settings.effort;
    row.head_sha = handle->head_sha;
    row.diff_fingerprint = diff_fingerprint(*files);
    // Invalid UTF-8 is replaced rather than thrown on, so a stray byte in the answer does not lose
    // a completed review.
    row.content_json = content.dump(-1, ' ', false, Json::error_handler_t::replace);
    row.generated_at = format_iso_time(services_.clock.now());
    write_ai_review_run_row(services_.store, pull_request_id, row);
    // No current head or fingerprint is passed, as there is nothing newer to compare a fresh run
    // with; list supplies both.
    auto run = review_run_from_row(row_json(row), std::nullopt, std::nullopt);
    return run ? *run : Json();
}

// Returns the stored runs, judged against the pull request as it is now. It takes no review lock
// and does not touch the mutex, so it can be called during a run.
Json CodeReviews::list(const std::string& pull_request_id, const std::optional<std::string>& query) const {
    store::Database& database = services_.store.database();
    readmodel::assert_pull_request_in_board_scope(database, pull_request_id, query);
    auto pull_request = read_stored_pull_request(database, pull_request_id, services_.clock.now());
    std::optional<std::string> head = pull_request ? pull_request->head_sha : std::nullopt;
    store::Rows rows = read_ai_review_run_rows(database, pull_request_id);

    std::optional<std::string> fingerprint;
    bool moved = false;
    // One row with another head, or with none, is enough. With the current head "b", rows for "b"
    // and "a" set the flag, while rows for "b" alone spare the mirror work below.
    for (const Json& row : rows)
        if (head && text_of(row, "head_sha") != head) moved = true;
    if (pull_request && head && moved) {
        // Best effort: without credentials, a mirror or a diff the fingerprint stays empty and the
        // runs are still listed.
        try {
            auto credentials = services_.credentials();
            if (!credentials) throw Error(kReviewNeedsGithubMessage);
            auto handle = prepare_mirror(services_.mirrors, *pull_request, credentials->token,
                                         credentials->settings.api_base_url);
            // Only the mirror's diff is comparable with what a run reviewed;
            // GitHub's list may be cut or differently formed.
            auto files = handle ? read_mirror_diff(services_.mirrors, *handle) : std::nullopt;
            // An empty diff gives no fingerprint.
            if (files && !files->empty()) fingerprint = diff_fingerprint(*files);
        } catch (const std::exception& failure) {
            spdlog::warn("Could not fingerprint the current review diff: {}", failure.what());
        }
    }

    Json runs = Json::array();
    // Rows that cannot be turned into a run are left out, so one of them does not fail the list.
    for (const Json& row : rows)
        if (auto run = review_run_from_row(row, head, fingerprint)) runs.push_back(std::move(*run));
    return runs;
}

}  // namespace quorvane::review
