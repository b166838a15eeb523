#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/domain/digest.hpp"

namespace quorvane::domain {

inline constexpr size_t kUntrustedDescriptionLimit = 220;
inline constexpr size_t kUntrustedExcerptBodyLimit = 500;
inline constexpr size_t kUntrustedExcerptCount = 5;

// The lines an AI prompt embeds for one pull request, fenced by the
// untrusted_pull_request tags so the model treats everything inside as data;
// a tag of that name inside a pull-request text is written with "&lt;" so the
// text cannot end the fence.
// Texts with line feeds of their own come out as several lines (a description
// keeps its lines unindented; excerpt bodies and summaries are indented line
// by line); callers join the lines with line feeds. Limits count Unicode scalar
// values, so a cut never splits a character.
std::vector<std::string> render_untrusted_block(const BoardDigestItem& item);

// The short form for a pull request whose stored summary is reused: the
// opening lines, the summary (indented), and the closing tag.
std::vector<std::string> render_untrusted_reference_block(const BoardDigestItem& item, std::string_view stored_summary);

// Any lines about the pull request `id`, fenced the same way: the opening
// tag, the lines (tags of the fence's name neutralised, embedded line feeds
// split), the closing tag.
std::vector<std::string> render_untrusted_fence(std::string_view id, const std::vector<std::string>& lines);

// "1 commit", "2 commits", "0 commits".
std::string counted_phrase(long long count, std::string_view singular, std::string_view plural);

}  // namespace quorvane::domain
