/*
 * Keeps bare, blob-less git mirrors of repositories and brings a pull request's commits into them.
 * prepare_mirror guards the input and turns exceptions into an empty result with a redacted cause;
 * prepare does the work under the mirror's lock: clone if the completeness mark is absent, fetch
 * the head, then the base. A missing head is fatal, while a missing base only leaves base_range
 * unset. The resulting MirrorHandle names the directory, head and base for later git runs.
 * mirror_status measures the mirrors under a lease, and delete_mirrors removes them only when it
 * gets the lock on the whole directory.
 */
#include "core/git/mirror.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>

#include "core/git/git_errors.hpp"
#include "core/git/mirror_name.hpp"
#include "core/platform/directories.hpp"
#include "core/readmodel/pull_request_rows.hpp"
#include "core/util/error.hpp"
#include "core/util/text.hpp"

namespace quorvane::review {
namespace fs = std::filesystem;
namespace {

struct MirrorFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A non-zero exit comes back in the result for the caller to check; an exception from the runner
// passes through to prepare_mirror. Unless told otherwise, a run is local and carries no
// authorization.
ToolRunResult git(const Mirrors& mirrors, std::vector<std::string> arguments,
                  const GitAuthorization* authorization = nullptr, ToolRunKind kind = ToolRunKind::Local) {
    ToolRunOptions options;
    options.authorization = authorization;
    options.kind = kind;
    return mirrors.tools().run_tool("git", arguments, options);
}

bool succeeded(const ToolRunResult& result) {
    return result.code == 0;
}

[[noreturn]] void fail_with_git_error(const ToolRunResult& result) {
    throw MirrorFailure(git_error_message(result.stderr_text));
}

// A branch name goes into a refspec: anything git could read as more than
// one ref name (":", wildcards, "..") is refused.
bool is_usable_branch(const std::string& branch) {
    if (branch.empty() || branch.front() == '-' || branch.front() == '/' || branch.find("..") != std::string::npos)
        return false;
    // Taking the bytes as unsigned matters: as negative chars, the bytes of a non-ASCII name would
    // fall under 0x20 and be refused. "release/1.2" passes; "a:b" does not, as its colon would
    // split the refspec.
    return std::none_of(branch.begin(), branch.end(), [](unsigned char c) {
        return c <= 0x20 || c == 0x7f || c == ':' || c == '?' || c == '*' || c == '[' || c == '\\' || c == '^' ||
               c == '~';
    });
}

bool head_present(const Mirrors& mirrors, const MirrorHandle& handle) {
    // With the header: in a blob-less clone the check may fetch the commit.
    return succeeded(
        git(mirrors, {"-C", handle.dir.string(), "cat-file", "-e", handle.head_sha + "^{commit}"}, handle.auth()));
}

// The mark is written before a finished clone is moved into place, so a directory without it is
// cloned anew. A file system error also reads as incomplete.
bool mirror_complete(const fs::path& dir) {
    std::error_code error;
    return fs::is_regular_file(dir / kMirrorCompleteMark, error);
}

void remove_tree(const fs::path& dir) {
    std::error_code error;
    fs::remove_all(dir, error);
    if (error) throw MirrorFailure("Could not remove " + dir.string() + ": " + error.message() + ".");
}

// What every worktree of a mirror relies on, set and read back: symbolic
// links are checked out as plain files, so a link in a pull request cannot
// point a reviewer outside its worktree.
void configure_mirror(const Mirrors& mirrors, const fs::path& dir) {
    ToolRunResult set = git(mirrors, {"-C", dir.string(), "config", "core.symlinks", "false"});
    if (!succeeded(set)) throw MirrorFailure("Could not configure the mirror: " + git_error_message(set.stderr_text));
    ToolRunResult read = git(mirrors, {"-C", dir.string(), "config", "--get", "core.symlinks"});
    if (!succeeded(read) || trim(read.stdout_text) != "false")
        throw MirrorFailure("Could not configure the mirror: core.symlinks does not read back as false.");
}

// Builds the mirror under the incoming directory and moves it into place only once it is cloned,
// configured and marked, so an interrupted clone does not appear at handle.dir. The caller must
// hold the mirror's lock, since both directories are replaced.
void clone_mirror(const Mirrors& mirrors, const MirrorHandle& handle, const std::string& address) {
    // Whatever an earlier, interrupted clone left under either name goes.
    const fs::path incoming = mirrors.incoming_dir() / handle.name;
    remove_tree(incoming);
    std::error_code error;
    fs::create_directories(mirrors.incoming_dir(), error);
    if (error)
        throw MirrorFailure("Could not create " + mirrors.incoming_dir().string() + ": " + error.message() + ".");
    ToolRunResult result =
        git(mirrors, {"clone", "--bare", "--filter=blob:none", "--no-tags", address, incoming.string()}, handle.auth(),
            ToolRunKind::Transfer);
    try {
        if (!succeeded(result)) fail_with_git_error(result);
        configure_mirror(mirrors, incoming);
        std::ofstream mark(incoming / kMirrorCompleteMark, std::ios::trunc);
        mark << "complete\n";
        // Closing flushes the buffer; only then does the stream's state tell whether the mark was
        // written.
        mark.close();
        if (!mark) throw MirrorFailure("Could not mark the mirror " + handle.name + " complete.");
        // The old directory has to go first, because a rename cannot replace a directory that
        // still has content.
        platform::remove_mirror_dir(mirrors.paths(), handle.name);
        fs::create_directories(mirrors.mirrors_dir(), error);
        if (!error) fs::rename(incoming, handle.dir, error);
        if (error) throw MirrorFailure("Could not move the new mirror into place: " + error.message() + ".");
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(incoming, ignored);
        throw;
    }
}

// Expects head_sha to be set, as prepare_mirror has checked. Name and git version are settled
// before the lock is taken, so a refusal costs no waiting and no transfer. Throws when the head
// cannot be made available; a base that cannot be fetched is logged and leaves base_range empty.
MirrorHandle prepare(const Mirrors& mirrors, const StoredPullRequest& pull_request, const std::string& token,
                     const std::optional<std::string>& api_base_url) {
    auto name = mirror_name(pull_request.repository);
    if (auto* refusal = std::get_if<MirrorNameRefusal>(&name))
        throw MirrorFailure("Cannot mirror " + pull_request.repository + ": " + refusal->reason + ".");
    if (auto refusal = mirrors.git_refusal()) throw MirrorFailure(*refusal);
    MirrorHandle handle;
    handle.name = std::get<std::string>(name);
    handle.dir = mirrors.mirrors_dir() / handle.name;
    handle.head_sha = *pull_request.head_sha;
    std::string web_base = mirrors.web_base(api_base_url);
    if (!token.empty()) handle.authorization = GitAuthorization{web_base + "/", authorization_header(token), token};

    // Taken before the mark is checked and held until return, so that a concurrent preparation of
    // the same repository cannot clone or replace the directory in between.
    MirrorLock lock = MirrorLock::for_mirror(mirrors.locks_dir(), handle.name);
    if (!mirror_complete(handle.dir)) clone_mirror(mirrors, handle, clone_address(web_base, pull_request.repository));

    std::optional<std::string> base;
    if (pull_request.base_ref) {
        if (is_usable_branch(*pull_request.base_ref))
            base = *pull_request.base_ref;
        else
            spdlog::warn("Skipping base ref for local mirror: unusable branch name {}", *pull_request.base_ref);
    }
    std::string dir = handle.dir.string();
    bool fetched_base = false;
    // A head that is already here saves this fetch. For pull request 42 the refspec is
    // "+refs/pull/42/head:refs/pull/42/head"; the plus lets the ref move to a commit that does not
    // follow from the old one, as after a force push.
    if (!head_present(mirrors, handle)) {
        std::string number = std::to_string(pull_request.number);
        std::vector<std::string> fetch = {
            "-C", dir, "fetch", "--no-tags", "origin", "+refs/pull/" + number + "/head:refs/pull/" + number + "/head"};
        std::vector<std::string> with_base = fetch;
        if (base) with_base.push_back("+refs/heads/" + *base + ":refs/remotes/origin/" + *base);
        ToolRunResult fetched = git(mirrors, with_base, handle.auth(), ToolRunKind::Transfer);
        // Head and base travel in one transfer; this records that the step below need not repeat
        // the base.
        fetched_base = base.has_value() && succeeded(fetched);
        // A deleted base branch fails the whole fetch; the head alone may
        // still be there, and the base step below reports the base.
        if (!succeeded(fetched) && base) fetched = git(mirrors, fetch, handle.auth(), ToolRunKind::Transfer);
        if (!succeeded(fetched)) fail_with_git_error(fetched);
        // A successful fetch only proves that the pull ref exists, not that it contains the stored
        // head.
        if (!head_present(mirrors, handle)) {
            // The pull ref may have moved on since the sync; the stored head
            // can still be served by its id.
            git(mirrors, {"-C", dir, "fetch", "--no-tags", "origin", handle.head_sha}, handle.auth(),
                ToolRunKind::Transfer);
            if (!head_present(mirrors, handle))
                throw MirrorFailure("The pull request head commit " + handle.head_sha +
                                    " is still missing after fetching. GitHub may have garbage-collected a "
                                    "force-pushed commit.");
        }
    }
    if (base) {
        bool base_ok = fetched_base;
        if (!fetched_base) {
            ToolRunResult fetched = git(
                mirrors,
                {"-C", dir, "fetch", "--no-tags", "origin", "+refs/heads/" + *base + ":refs/remotes/origin/" + *base},
                handle.auth(), ToolRunKind::Transfer);
            base_ok = succeeded(fetched);
            if (!base_ok)
                spdlog::warn("Skipping base ref for local mirror: {}", git_error_message(fetched.stderr_text));
        }
        if (base_ok) {
            std::string range = "refs/remotes/origin/" + *base;
            // Confirms that the ref names a commit before others build on it. base_range holds the
            // ref name, such as "refs/remotes/origin/main", and read_mirror_diff appends the dots
            // and the head.
            if (succeeded(git(mirrors, {"-C", dir, "rev-parse", "--verify", "--quiet", range + "^{commit}"})))
                handle.base_range = range;
        }
    }
    return handle;
}

}  // namespace

std::optional<StoredPullRequest> read_stored_pull_request(store::StatementRunner& runner, std::string_view id,
                                                          TimePoint now) {
    store::Rows rows = readmodel::read_pull_request_rows(runner, readmodel::PullRequestSelection::one(std::string(id)),
                                                         now, readmodel::PullRequestColumns::ForRecord);
    if (rows.empty()) return std::nullopt;
    const Json& row = rows.front();
    StoredPullRequest pull_request;
    pull_request.id = row["id"].get<std::string>();
    pull_request.repository = row["repository_full_name"].get<std::string>();
    pull_request.number = row["number"].get<long long>();
    if (row["latest_commit_sha"].is_string()) pull_request.head_sha = row["latest_commit_sha"].get<std::string>();
    if (row["base_ref"].is_string()) pull_request.base_ref = row["base_ref"].get<std::string>();
    return pull_request;
}

// supported only turns from false to true, and mutex guards it. Held by shared_ptr, so one check
// serves every holder of that pointer.
struct Mirrors::GitCheck {
    std::mutex mutex;
    bool supported = false;
};

Mirrors::Mirrors(ToolRunner tools, platform::AppPaths paths, std::string testing_web_base)
    : tools_(std::move(tools)),
      paths_(std::move(paths)),
      testing_web_base_(std::move(testing_web_base)),
      git_check_(std::make_shared<GitCheck>()) {}

std::optional<std::string> Mirrors::git_refusal() const {
    // The lock is held through the probe, so calls probe one at a time and those waiting behind a
    // success reuse it. Only success is remembered: after a refusal the next call probes again and
    // notices a git installed meanwhile.
    std::lock_guard lock(git_check_->mutex);
    if (git_check_->supported) return std::nullopt;
    auto version = probe_git_version(tools_);
    if (!version) return std::string(kGitMissingMessage);
    if (!is_supported_git_version(*version)) return std::string(kGitTooOldMessage);
    git_check_->supported = true;
    return std::nullopt;
}

// Needs at least 2.32 and compares numbers, not text. "git version 2.39.2" gives major 2 and minor
// 39 and passes; 2.9 fails, although '9' sorts after '3'. What follows the minor number is
// ignored.
bool is_supported_git_version(std::string_view version_text) {
    const std::string_view prefix = "git version ";
    if (version_text.substr(0, prefix.size()) != prefix) return false;
    std::string_view rest = version_text.substr(prefix.size());
    int major = 0;
    int minor = 0;
    auto [major_end, major_error] = std::from_chars(rest.data(), rest.data() + rest.size(), major);
    if (major_error != std::errc() || major_end == rest.data() + rest.size() || *major_end != '.') return false;
    auto [minor_end, minor_error] = std::from_chars(major_end + 1, rest.data() + rest.size(), minor);
    if (minor_error != std::errc() || minor_end == major_end + 1) return false;
    return major > 2 || (major == 2 && minor >= 32);
}

std::string Mirrors::web_base(const std::optional<std::string>& api_base_url) const {
    return web_base_for(api_base_url, testing_web_base_);
}

bool is_full_commit_id(std::string_view text) {
    if (text.size() != 40 && text.size() != 64) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A pull request without a head commit gives nothing silently, and failure_cause stays untouched,
// as it does on success. Other failures are logged and, if the pointer is not null, written there.
std::optional<MirrorHandle> prepare_mirror(const Mirrors& mirrors, const StoredPullRequest& pull_request,
                                           const std::string& token, const std::optional<std::string>& api_base_url,
                                           std::string* failure_cause) {
    if (!pull_request.head_sha || pull_request.head_sha->empty()) return std::nullopt;
    std::string where = pull_request.repository + "#" + std::to_string(pull_request.number);
    // The id becomes part of git's arguments; a full hexadecimal id cannot be read as an option or
    // a range.
    if (!is_full_commit_id(*pull_request.head_sha)) {
        spdlog::warn("Skipping local mirror for {}: the head commit is not a full commit id.", where);
        if (failure_cause) *failure_cause = "The head commit is not a full commit id.";
        return std::nullopt;
    }
    try {
        return prepare(mirrors, pull_request, token, api_base_url);
    } catch (const std::exception& failure) {
        // The handle built in prepare is gone by now, so the secrets are put together again from
        // the token: both the token itself and the header made from it have to be hidden.
        GitAuthorization secrets{"", authorization_header(token), token};
        std::string cause = redact_secrets(failure.what(), token.empty() ? nullptr : &secrets);
        spdlog::warn("Skipping local mirror for {}: {}", where, cause);
        if (failure_cause) *failure_cause = std::move(cause);
        return std::nullopt;
    }
}

std::optional<std::string> probe_git_version(const ToolRunner& tools) {
    try {
        ToolRunResult result = tools.run_tool("git", {"--version"});
        std::string version = trim(result.stdout_text);
        if (result.code != 0 || version.empty()) return std::nullopt;
        return version;
    } catch (const std::exception& failure) {
        spdlog::warn("git is not available: {}", failure.what());
        return std::nullopt;
    }
}

// 1023 gives "1023 KiB" and 1536 gives "1.50 MiB". MiB is the largest unit, so 2097152 reads
// "2048.00 MiB".
std::string format_mirror_size(long long kibibytes) {
    if (kibibytes < 1024) return std::to_string(kibibytes) + " KiB";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f MiB", static_cast<double>(kibibytes) / 1024.0);
    return text;
}

// Adds loose and packed objects: "size: 12" and "size-pack: 300" give 312. One of the two is
// enough; with neither the result is empty rather than 0.
std::optional<long long> count_objects_kibibytes(std::string_view output) {
    std::optional<long long> size;
    std::optional<long long> size_pack;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        std::string_view line = output.substr(start, end - start);
        start = end + 1;
        // The label includes its colon, so "size:" does not also match "size-pack:". A value that
        // is not wholly a number leaves the target as it was.
        auto read = [&](std::string_view label, std::optional<long long>& target) {
            if (line.substr(0, label.size()) != label) return;
            std::string value = trim(line.substr(label.size()));
            long long number = 0;
            auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (error == std::errc() && at == value.data() + value.size()) target = number;
        };
        read("size:", size);
        read("size-pack:", size_pack);
    }
    if (!size && !size_pack) return std::nullopt;
    return size.value_or(0) + size_pack.value_or(0);
}

Json mirror_status(const Mirrors& mirrors) {
    Json status = Json::object();
    auto version = probe_git_version(mirrors.tools());
    if (!version || !is_supported_git_version(*version)) {
        status["gitAvailable"] = false;
        if (version) status["gitVersion"] = *version;
        status["mirrors"] = Json::array();
        return status;
    }
    std::vector<std::string> names = platform::mirror_dir_names(mirrors.paths());
    // "unknown" stands until a measurement succeeds, so one failing mirror does not spoil the
    // list.
    std::vector<std::string> sizes(names.size(), "unknown");
    MirrorLock lease = mirrors.lease();
    // At most four measurements run at a time: nine mirrors take batches of 4, 4 and 1. Each task
    // writes only its own element of sizes, and the vector is not resized meanwhile, so no mutex
    // is needed.
    for (size_t first = 0; first < names.size(); first += 4) {
        std::vector<std::future<void>> batch;
        for (size_t i = first; i < std::min(names.size(), first + 4); ++i)
            batch.push_back(std::async(std::launch::async, [&, i] {
                try {
                    ToolRunResult result = mirrors.tools().run_tool(
                        "git", {"-C", (mirrors.mirrors_dir() / names[i]).string(), "count-objects", "-v"});
                    if (result.code != 0) return;
                    if (auto kibibytes = count_objects_kibibytes(result.stdout_text))
                        sizes[i] = format_mirror_size(*kibibytes);
                } catch (const std::exception& failure) {
                    spdlog::warn("Could not measure mirror {}: {}", names[i], failure.what());
                }
            }));
        for (auto& task : batch) task.get();
    }
    Json list = Json::array();
    for (size_t i = 0; i < names.size(); ++i)
        list.push_back(Json{{"repository", repository_from_mirror_name(names[i])}, {"size", sizes[i]}});
    status["gitAvailable"] = true;
    status["gitVersion"] = *version;
    status["mirrors"] = std::move(list);
    return status;
}

void delete_mirrors(const Mirrors& mirrors) {
    // If the lock cannot be had, nothing is deleted and the caller gets the busy message. It is
    // held until the function ends, covering the incoming clones and worktrees too.
    auto lock = MirrorLock::whole_directory_now(mirrors.locks_dir());
    if (!lock) throw Error(kMirrorsBusyMessage);
    platform::delete_all_mirrors(mirrors.paths());
    // Worktrees would outlive their mirror as checkouts nothing knows.
    for (const fs::path& dir : {mirrors.incoming_dir(), mirrors.review_worktrees_dir()}) {
        std::error_code error;
        fs::remove_all(dir, error);
        if (error) throw Error("Could not remove " + dir.string() + ": " + error.message() + ".");
    }
}

}  // namespace quorvane::review
