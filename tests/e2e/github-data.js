// GitHub's two shapes of one pull request (REST list item and GraphQL node)
// and the search result that finds it, built from the recorded templates.
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'github');
export const template = (name) => JSON.parse(readFileSync(join(fixtures, `${name}.json`), 'utf8'));
const hour = 3600_000;
export const ago = (hours) => new Date(Date.now() - hours * hour).toISOString().replace(/\.\d{3}Z$/, 'Z');
const nextIds = {};

// One open pull request awaiting octocat's review, in GitHub's REST and
// GraphQL shapes, plus the search result that finds it.
export function openPullRequest({ repository, number, title, body = '', author, createdHours, idBase = 9000 }) {
  const offset = nextIds[idBase] ?? 0;
  nextIds[idBase] = offset + 1;
  const id = idBase + offset;
  const headOid = `${String(id).padStart(8, '0')}${'b'.repeat(32)}`;
  const url = `https://github.com/${repository}/pull/${number}`;
  const item = {
    ...template('pull_item'),
    url: `https://api.github.com/repos/${repository}/pulls/${number}`,
    id, node_id: `PR_${id}`, html_url: url, number, state: 'open', title, body,
    user: { login: author, id: id + 1, avatar_url: '', type: 'User' },
    labels: [], created_at: ago(createdHours), updated_at: ago(createdHours - 0.5),
    requested_reviewers: [{ login: 'octocat', id: 1, avatar_url: '', type: 'User' }],
    head: { label: `${author}:topic-${number}`, ref: `topic-${number}`, sha: headOid },
  };
  const node = {
    ...template('pull_node'),
    databaseId: id, id: `PR_${id}`, number, title, body, url, state: 'OPEN',
    createdAt: ago(createdHours), updatedAt: ago(createdHours - 0.5),
    author: { login: author, name: author }, headRefName: `topic-${number}`, headRefOid: headOid,
    labels: { nodes: [] },
    reviewRequests: { nodes: [{ requestedReviewer: { login: 'octocat', name: 'The Octocat' } }] },
    additions: 10, deletions: 2, changedFiles: 1, reviewDecision: 'REVIEW_REQUIRED',
    commits: { nodes: [{ commit: { oid: headOid, statusCheckRollup: null } }] },
    recentCommits: { nodes: [{ commit: { oid: headOid, committedDate: ago(createdHours), messageHeadline: title, author: { user: { login: author } } } }] },
    timelineItems: { nodes: [{ createdAt: ago(createdHours - 0.25), requestedReviewer: { login: 'octocat' } }] },
    reviews: { totalCount: 0, pageInfo: { hasNextPage: false }, nodes: [] },
    comments: { totalCount: 0, pageInfo: { hasNextPage: false }, nodes: [] },
    reviewThreads: { pageInfo: { hasNextPage: false, endCursor: null }, nodes: [] },
  };
  const search = {
    ...template('search_item'),
    url: `https://api.github.com/repos/${repository}/issues/${number}`,
    repository_url: `https://api.github.com/repos/${repository}`,
    html_url: url, id, number, title, updated_at: ago(createdHours - 0.5),
    pull_request: { url: `https://api.github.com/repos/${repository}/pulls/${number}`, html_url: url },
  };
  return { pull: { repository, item, node, files: [] }, search };
}
