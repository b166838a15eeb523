#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/git/diff_reader.hpp"
#include "core/util/json.hpp"

namespace quorvane::review {

inline constexpr const char* kReviewSchemaName = "pr_review";

inline constexpr std::size_t kDescriptionCut = 4000;
inline constexpr std::size_t kThreadLimit = 200;
inline constexpr std::size_t kCommentCut = 2000;
inline constexpr std::size_t kCommentBudget = 40000;
inline constexpr std::size_t kPatchCut = 6000;
inline constexpr std::size_t kPatchBudget = 120000;

// One GitHub review conversation as the agent reads it.
struct PromptComment {
    std::string author;
    std::string body;
    std::string created_at;
};
struct PromptThread {
    std::string id;
    std::string status;  // "resolved" or "unresolved"
    bool is_outdated = false;
    std::optional<std::string> file_path;
    std::optional<long long> line;
    std::string side;  // "old" or "new"
    std::vector<PromptComment> comments;
};

// What the review prompt is made of.
struct ReviewPromptInput {
    std::string repository;
    long long number = 0;
    std::string title;
    std::string author;
    std::string head_sha;
    std::optional<std::string> base_ref;
    std::optional<std::string> body;
    std::vector<PromptThread> threads;
    std::vector<ChangedFile> files;
};

// Characters (Unicode scalar values) the comment bodies and the patches may
// fill in all.
struct PromptBudgets {
    std::size_t comments = kCommentBudget;
    std::size_t patches = kPatchBudget;
};

// The text unchanged when it has at most `limit` characters, else its first
// `limit` characters, a line feed and the note that the file is in the
// working directory.
std::string cut_to(const std::string& text, std::size_t limit);

// The review instructions, sentence by sentence, joined with single blanks.
std::string review_system_text();
// The pull request, its conversations and its changes, within the budgets.
// Embedded texts lose NUL and other control characters (tab and line feed
// stay), so nothing from GitHub can hide text from a reader of the prompt.
std::string review_user_text(const ReviewPromptInput& input, const PromptBudgets& budgets = {});
// The "pr_review" output schema (JSON Schema draft 7).
Json review_output_schema();

struct ReviewPrompt {
    std::string system;
    std::string user;
    PromptBudgets budgets;  // what the user text was rendered with
};

// The prompt, its budgets shrunk until the whole Codex prompt (system text,
// user text and schema as the agent receives them) fits in `max_bytes`:
// the patch budget first (later files then read "patch omitted"), then the
// comment budget. When even empty budgets do not fit, the smallest form is
// returned and the agent call refuses it.
ReviewPrompt build_review_prompt(const ReviewPromptInput& input, std::size_t max_bytes);

}  // namespace quorvane::review
