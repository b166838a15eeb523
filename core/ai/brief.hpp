#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/provider.hpp"
#include "core/ai/settings.hpp"
#include "core/domain/inbox_item.hpp"
#include "core/git/code_context.hpp"
#include "core/git/commits.hpp"
#include "core/git/diff_reader.hpp"
#include "core/git/mirror.hpp"
#include "core/git/pull_request_diff.hpp"
#include "core/github/credentials.hpp"
#include "core/store/database.hpp"
#include "core/util/clock.hpp"
#include "core/util/json.hpp"

namespace quorvane::ai {

// Raised whenever the prompt, its limits or the cache key's lines change, so
// every stored brief reads as stale.
inline constexpr int kBriefPromptVersion = 8;
inline constexpr const char* kBriefKind = "pr-brief";
inline constexpr const char* kBriefSchemaName = "pr_brief";

inline constexpr std::size_t kBriefDescriptionLimit = 4000;
inline constexpr std::size_t kBriefEventLimit = 40;
inline constexpr std::size_t kBriefBodyLimit = 600;
inline constexpr std::size_t kBriefThreadLimit = 30;
inline constexpr std::size_t kBriefSnippetLimit = 2000;
inline constexpr std::size_t kBriefContextBudget = 16000;
inline constexpr std::size_t kBriefDiscussionLimit = 30;
inline constexpr std::size_t kBriefCommitLimit = 30;
inline constexpr std::size_t kBriefPatchLimit = 3500;
inline constexpr std::size_t kBriefPatchBudget = 48000;
// Beyond this many changed files the rest are only counted: a pull request
// with thousands of files would otherwise make a prompt of hundreds of KB.
inline constexpr std::size_t kBriefFileEntryLimit = 300;
// Model texts kept in a brief.
inline constexpr std::size_t kBriefNarrativeMaxCharacters = 3000;
inline constexpr std::size_t kBriefNoteMaxCharacters = 1000;
inline constexpr std::size_t kBriefThreadNoteLimit = 12;
inline constexpr std::size_t kBriefSinceLimit = 5;

inline constexpr const char* kBriefNeedsGithubMessage =
    "Generating a brief needs GitHub access to fetch the diff. Configure GitHub in Settings first.";
inline constexpr const char* kBriefNoFilesMessage =
    "GitHub returned no changed files for this pull request, so there is no diff to brief.";
inline constexpr const char* kBriefMissingMoveMessage = "The model response was missing the your-move narrative.";
inline constexpr const char* kBriefMissingOverviewMessage = "The model response was missing the change overview.";

struct PrBriefThreadNote {
    std::string file;
    std::string note;
    bool operator==(const PrBriefThreadNote&) const = default;
};

struct PrBriefChange {
    std::string kind;  // "commit", "comment", "review", "thread", "check" or "other"
    std::string text;
    std::optional<std::string> detail;
    bool operator==(const PrBriefChange&) const = default;
};

// The validated brief content, stored and returned.
struct PrBrief {
    std::string your_move;
    std::string what_this_does;  // whatThisDoes.overview
    std::string conversation;    // conversation.overview, may be empty
    std::vector<PrBriefThreadNote> threads;
    std::vector<PrBriefChange> since_you_looked;
    bool operator==(const PrBrief&) const = default;
};

struct PrBriefResult {
    PrBrief content;
    std::string generated_at;
    std::string model;
    bool is_stale = false;
};

// { yourMove, whatThisDoes: { overview }, conversation: { overview, threads:
// [{ file, note }] }, sinceYouLooked: [{ kind, text, detail? }] }.
Json to_json(const PrBrief& brief);
// { content, generatedAt, model, isStale }.
Json to_json(const PrBriefResult& result);

// Turns a model answer (or a stored content) into a brief against the pull
// request's allowed thread locations. Throws Error(kBriefMissingMoveMessage)
// or Error(kBriefMissingOverviewMessage).
PrBrief validate_pr_brief(const Json& answer, const std::vector<std::string>& allowed_locations);

// prBriefCacheKey: the lower-case hex SHA-256 of the lines "pr-brief",
// "prompt-v8", the model, the stored head commit, the stored GitHub update
// time, the default board item's last_seen_at and the viewer's login (each
// empty when unknown), joined with line feeds. Throws Error on a store
// failure.
std::string pr_brief_cache_key(store::StatementRunner& runner, std::string_view pull_request_id,
                               std::string_view model);

// A thread location: "path:line", "path" without a line; nothing without a path.
std::optional<std::string> thread_location(const std::optional<std::string>& file_path,
                                           const std::optional<long long>& line);

// ---- The prompt ----

struct BriefThread {
    std::optional<std::string> file_path;
    std::optional<long long> line;
    std::string status;  // "resolved" or "unresolved"
    bool is_outdated = false;
    std::optional<std::string> last_actor_login;
    std::vector<std::string> participants;
    bool awaiting_your_reply = false;
    std::string last_activity_at;
};

struct BriefEvent {
    std::string type;
    std::string actor;
    std::string title;
    std::optional<std::string> body;
    std::string time;
};

struct BriefDiscussionEntry {
    std::string source;
    std::string actor;
    std::string body;
    std::string time;
    std::optional<std::string> file_path;
    std::optional<long long> line;
};

// Everything the user text is rendered from.
struct BriefPromptInput {
    domain::ReviewerInboxItem item;
    std::string repository;
    long long number = 0;
    std::string title;
    std::string author_login;
    std::string viewer_login;
    std::string state;
    bool is_draft = false;
    std::optional<long long> additions;
    std::optional<long long> deletions;
    std::optional<long long> changed_files;
    std::optional<std::string> description;
    std::vector<BriefEvent> events;                // since the last look, oldest first
    std::vector<BriefThread> threads;              // most recently active first
    std::vector<BriefDiscussionEntry> discussion;  // oldest first
    std::optional<std::vector<review::CodeContextEntry>> code_context;
    std::optional<std::vector<review::MirrorCommit>> commits;
    std::vector<review::ChangedFile> files;
};

// The sections of the user text whose entries can give way, in the order a
// Codex prompt over the client's byte cap shrinks them: what the reviewer
// can best do without goes first, the list of files and the description
// last.
enum class BriefSection { Patches, CodeContext, Events, Discussion, Commits, Threads, Files, Description };
inline constexpr BriefSection kBriefShrinkOrder[] = {
    BriefSection::Patches, BriefSection::CodeContext, BriefSection::Events, BriefSection::Discussion,
    BriefSection::Commits, BriefSection::Threads,     BriefSection::Files,  BriefSection::Description,
};

// Byte caps on sections of the user text, on top of the standard counts and
// character limits (which always apply). A capped section keeps the
// entries that fit in its cap, whole (the newest of the oldest-first lists,
// the first of the others; the description is cut inside), and says in one
// line what it left out. A section without a cap is rendered in full.
struct BriefPromptLimits {
    std::map<BriefSection, std::size_t> section_bytes;
};

// The UTF-8 bytes a section's entries took in one rendering (the lines that
// a cap counts: not its heading and not the line saying what was left out).
using BriefSectionBytes = std::map<BriefSection, std::size_t>;

// At most `limit` characters unchanged; otherwise the first `limit`, a line
// feed and "(truncated)".
std::string cut_brief_text(std::string_view text, std::size_t limit);

std::string pr_brief_system_text();
// The user text; `section_bytes`, when given, receives what each section's
// entries took.
std::string pr_brief_user_text(const BriefPromptInput& input, const BriefPromptLimits& limits = {},
                               BriefSectionBytes* section_bytes = nullptr);
Json pr_brief_schema();
// The user text whose Codex prompt fits `max_prompt_bytes`: unchanged when
// it fits already; otherwise the sections are capped one after another in
// kBriefShrinkOrder, each to what it took less the bytes the prompt is
// over, until the prompt fits. With every section emptied and the prompt
// still over, that smallest rendering.
std::string pr_brief_user_text_within(const BriefPromptInput& input, std::size_t max_prompt_bytes);

// The awaiting-reply flag and the events since the last look, from the
// stored facts (pure).
std::vector<BriefThread> brief_threads(const domain::PullRequestRecord& record, std::string_view viewer_login);
std::vector<BriefEvent> events_since_last_look(const domain::PullRequestRecord& record,
                                               const std::vector<BriefDiscussionEntry>& discussion,
                                               std::string_view viewer_login,
                                               const std::optional<std::string>& last_seen_at);

// ---- Briefs over the store ----

// Brief generation and reading. Generations of different pull requests run
// side by side; a second generation of the same pull request joins the one
// under way and gets its result. The cache row is written with one upsert,
// outside the write queue. Thread safe.
class PrBriefs {
public:
    using ConfigResolver = std::function<AiCallConfig()>;
    using CredentialsReader = std::function<std::optional<github::GithubCredentials>()>;
    // The store's database, opened on first use.
    using DatabaseAccess = std::function<store::Database&()>;

    // REQUIRES: provider, mirrors and clock outlive the briefs.
    PrBriefs(DatabaseAccess database, const AiProvider& provider, ConfigResolver resolve_config,
             CredentialsReader credentials, const review::Mirrors& mirrors, review::GithubFileLister github_files,
             const Clock& clock);

    // getDesktopAiPrBrief: never calls the provider or git. A stored content
    // that no longer parses or validates reads as no brief (logged).
    std::optional<PrBriefResult> get(const std::string& pull_request_id, const std::optional<std::string>& query);
    // generateDesktopAiPrBrief. Throws Error; a failure leaves the stored row.
    PrBriefResult generate(const std::string& pull_request_id, const std::optional<std::string>& query);
    // How many callers are waiting on the running generation of the pull
    // request besides the one that started it.
    int joiners(const std::string& pull_request_id);

private:
    struct Running {
        std::shared_future<PrBriefResult> result;
        int joiners = 0;
    };

    PrBriefResult run_generation(const std::string& pull_request_id, const std::optional<std::string>& query);

    DatabaseAccess database_;
    const AiProvider& provider_;
    ConfigResolver resolve_config_;
    CredentialsReader credentials_;
    const review::Mirrors& mirrors_;
    review::GithubFileLister github_files_;
    const Clock& clock_;

    std::mutex mutex_;  // guards running_
    std::map<std::string, Running> running_;
};

}  // namespace quorvane::ai
