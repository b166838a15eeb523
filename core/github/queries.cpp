/*
 * Builds the GraphQL texts that read pull requests: one for a single pull request whose review
 * threads are paged, and one that asks for several in a single request. Both append the same
 * fragment after their query, so a field added there reaches both answers. The fragment uses
 * $cursor, so a document that includes it has to declare that variable. The batched form writes
 * owner and name into the text instead of passing them as variables; it does not run the name
 * check itself, so callers do that first.
 */
#include "core/github/queries.hpp"

#include <algorithm>
#include <cctype>

#include "core/util/json.hpp"

namespace quorvane::github {

// Only reviewThreads pages forward, through $cursor. The other connections stop at their fixed
// first or last count, and for reviews and comments hasNextPage tells that something was cut. The
// second use of commits needs its alias recentCommits, because GraphQL rejects one response name
// with two different argument lists.
const char* const kPullRequestFactsFragment = R"(fragment PullRequestFacts on PullRequest {
  databaseId
  id
  number
  title
  body
  url
  state
  isDraft
  createdAt
  updatedAt
  closedAt
  mergedAt
  author {
    login
    ... on User { name }
    avatarUrl
  }
  baseRefName
  headRefName
  headRefOid
  labels(first: 100) {
    nodes {
      name
      color
      description
    }
  }
  assignees(first: 100) {
    nodes {
      login
      name
      avatarUrl
    }
  }
  reviewRequests(first: 100) {
    nodes {
      requestedReviewer {
        ... on User {
          login
          name
          avatarUrl
        }
      }
    }
  }
  additions
  deletions
  changedFiles
  reviewDecision
  commits(last: 1) {
    nodes {
      commit {
        oid
        statusCheckRollup {
          state
          contexts(first: 100) {
            totalCount
            nodes {
              __typename
              ... on CheckRun {
                id
                name
                status
                conclusion
                startedAt
                completedAt
                detailsUrl
                checkSuite { app { slug } }
              }
              ... on StatusContext {
                id
                context
                state
                targetUrl
                createdAt
              }
            }
          }
        }
      }
    }
  }
  recentCommits: commits(last: 30) {
    nodes {
      commit {
        oid
        committedDate
        messageHeadline
        author {
          user { login }
        }
      }
    }
  }
  timelineItems(itemTypes: [REVIEW_REQUESTED_EVENT], last: 100) {
    nodes {
      ... on ReviewRequestedEvent {
        createdAt
        requestedReviewer {
          ... on User { login }
        }
      }
    }
  }
  reviews(first: 100) {
    totalCount
    pageInfo { hasNextPage }
    nodes {
      databaseId
      id
      state
      submittedAt
      author { login ... on User { name } }
      commit { oid }
    }
  }
  comments(first: 100) {
    totalCount
    pageInfo { hasNextPage }
    nodes {
      databaseId
      id
      author { login ... on User { name } }
      body
      createdAt
      updatedAt
      url
    }
  }
  reviewThreads(first: 50, after: $cursor) {
    pageInfo {
      hasNextPage
      endCursor
    }
    nodes {
      id
      isResolved
      isOutdated
      path
      line
      startLine
      diffSide
      comments(last: 50) {
        nodes {
          id
          author { login avatarUrl ... on User { name } }
          body
          path
          line
          createdAt
          updatedAt
          url
        }
      }
    }
  }
}
)";

std::string review_threads_document() {
    std::string document =
        "query ReviewThreads($owner: String!, $name: String!, $number: Int!, $cursor: String) {\n"
        "  repository(owner: $owner, name: $name) {\n"
        "    pullRequest(number: $number) {\n"
        "      ...PullRequestFacts\n"
        "    }\n"
        "  }\n"
        "}\n";
    // The query spreads this fragment by name, so the server would reject the document without its
    // definition. A definition may follow its use.
    document.append(kPullRequestFactsFragment);
    return document;
}

bool is_batchable_name(std::string_view text) {
    // The empty test is needed because all_of is true for an empty range.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        // isalnum follows the C locale, so the c < 128 test keeps the letters to ASCII.
        // "my-repo.js" passes; a name with a space or a quote does not.
        return (c < 128 && std::isalnum(c)) || c == '.' || c == '_' || c == '/' || c == '-';
    });
}

std::string batched_facts_document(const std::vector<BatchLookup>& lookups) {
    std::string document = "query BatchedFacts($cursor: String) {\n";
    for (size_t i = 0; i < lookups.size(); ++i) {
        // The alias carries the position in lookups, which is how an answer is matched to its
        // lookup: the third entry comes back as pr2. dump() adds the quotes around owner and name.
        document += "  pr" + std::to_string(i) + ": repository(owner: " + Json(lookups[i].owner).dump() +
                    ", name: " + Json(lookups[i].name).dump() +
                    ") {\n    pullRequest(number: " + std::to_string(lookups[i].number) +
                    ") {\n      ...PullRequestFacts\n    }\n  }\n";
    }
    document += "}\n";
    document.append(kPullRequestFactsFragment);
    return document;
}

}  // namespace quorvane::github
