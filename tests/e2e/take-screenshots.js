// Takes the screenshot the AppStream metadata shows (assets/screenshots/board.png):
// the real window's board, synced from the fake GitHub with a private home.
//   cd tests/e2e && QUORVANE_BIN=../../build/dev/host/quorvane QUORVANE_X11_TOOL=../../build/dev/tests/host/x11_window_tool \
//     xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- node take-screenshots.js
// Not a test: the run script picks up *.test.js only.
import assert from 'node:assert/strict';
import { copyFileSync, readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { invoke, reload, screenshot, startFakeGithub, startHost, until } from './support.js';

const here = dirname(fileURLToPath(import.meta.url));
const fixtures = join(here, '..', 'fixtures', 'github');
const template = (name) => JSON.parse(readFileSync(join(fixtures, `${name}.json`), 'utf8'));

const hour = 3600_000;
const ago = (hours) => new Date(Date.now() - hours * hour).toISOString().replace(/\.\d{3}Z$/, 'Z');
const people = {
  mona: { login: 'mona', name: 'Mona Lisa' },
  hubot: { login: 'hubot', name: 'Hubot' },
  lena: { login: 'lena', name: 'Lena Brandt' },
  ravi: { login: 'ravi', name: 'Ravi Menon' },
  octocat: { login: 'octocat', name: 'The Octocat' },
};
const labelColours = {
  bug: ['d73a4a', "Something isn't working"],
  Bug: ['d73a4a', "Something isn't working"],
  backend: ['0052cc', 'Server side'],
  ui: ['ffffff', 'User interface'],
  design: ['5319e7', undefined],
  performance: ['fbca04', 'Speed and memory'],
  docs: ['0075ca', 'Documentation'],
  infra: ['c2e0c6', 'Build and deploy'],
  chore: ['not-a-colour', undefined],
  security: ['b60205', 'Security fix'],
  'good first issue': ['7057ff', undefined],
};

let nextId = 5000;
// One pull request in both of GitHub's shapes (REST list item and GraphQL
// node), built from the recorded templates like the fake's own factory.
function pullRequest({ repository, number, title, author, labels = [], createdHours, updatedHours, requested = [], reviews = [], checks, additions, deletions, files, body = '' }) {
  const id = nextId++;
  const headOid = `${String(id).padStart(8, '0')}${'a'.repeat(32)}`;
  const htmlUrl = `https://github.com/${repository}/pull/${number}`;
  const person = people[author];
  const labelRecords = labels.map((name) => ({ name, color: labelColours[name][0], ...(labelColours[name][1] ? { description: labelColours[name][1] } : {}) }));
  const item = {
    ...template('pull_item'),
    url: `https://api.github.com/repos/${repository}/pulls/${number}`,
    id,
    node_id: `PR_${id}`,
    html_url: htmlUrl,
    number,
    state: 'open',
    title,
    body,
    user: { login: person.login, id: id + 1, avatar_url: '', type: 'User' },
    labels: labelRecords.map((label, index) => ({ id: id * 10 + index, default: false, ...label })),
    created_at: ago(createdHours),
    updated_at: ago(updatedHours),
    requested_reviewers: requested.map((login) => ({ login, id: 1, avatar_url: '', type: 'User' })),
    head: { label: `${person.login}:topic-${number}`, ref: `topic-${number}`, sha: headOid },
  };
  const node = {
    ...template('pull_node'),
    databaseId: id,
    id: `PR_${id}`,
    number,
    title,
    body,
    url: htmlUrl,
    state: 'OPEN',
    createdAt: ago(createdHours),
    updatedAt: ago(updatedHours),
    author: { login: person.login, name: person.name },
    headRefName: `topic-${number}`,
    headRefOid: headOid,
    labels: { nodes: labelRecords },
    reviewRequests: { nodes: requested.map((login) => ({ requestedReviewer: people[login] })) },
    additions,
    deletions,
    changedFiles: files,
    reviewDecision: reviews.some((review) => review.state === 'CHANGES_REQUESTED') ? 'CHANGES_REQUESTED' : 'REVIEW_REQUIRED',
    commits: {
      nodes: [
        {
          commit: {
            oid: headOid,
            statusCheckRollup: checks ? { state: checks, contexts: { totalCount: 1, nodes: [] } } : null,
          },
        },
      ],
    },
    recentCommits: {
      nodes: [{ commit: { oid: headOid, committedDate: ago(createdHours), messageHeadline: title, author: { user: { login: person.login } } } }],
    },
    timelineItems: { nodes: requested.map((login) => ({ createdAt: ago(createdHours - 0.5), requestedReviewer: { login } })) },
    reviews: {
      totalCount: reviews.length,
      pageInfo: { hasNextPage: false },
      nodes: reviews.map((review, index) => ({
        databaseId: id * 10 + index,
        id: `PRR_${id}_${index}`,
        state: review.state,
        submittedAt: ago(review.hours),
        author: people[review.author],
        commit: { oid: headOid },
      })),
    },
    comments: { totalCount: 0, pageInfo: { hasNextPage: false }, nodes: [] },
    reviewThreads: { pageInfo: { hasNextPage: false, endCursor: null }, nodes: [] },
  };
  return { repository, item, node, files: [] };
}

const pulls = [
  pullRequest({
    repository: 'acme/api', number: 101, title: 'Add rate limiting to the public API', author: 'mona',
    labels: ['backend', 'security'], createdHours: 5, updatedHours: 1, requested: ['octocat'],
    checks: 'SUCCESS', additions: 240, deletions: 18, files: 7,
  }),
  pullRequest({
    repository: 'acme/web', number: 42, title: 'Redesign the settings page with grouped sections', author: 'hubot',
    labels: ['ui', 'design'], createdHours: 72, updatedHours: 40, reviews: [{ state: 'CHANGES_REQUESTED', author: 'octocat', hours: 40 }],
    checks: 'FAILURE', additions: 512, deletions: 230, files: 14,
  }),
  pullRequest({
    repository: 'acme/api', number: 99, title: 'Move the session store to a shared cache', author: 'lena',
    labels: ['backend', 'performance'], createdHours: 130, updatedHours: 100, requested: ['octocat'],
    checks: 'PENDING', additions: 88, deletions: 61, files: 3,
  }),
  pullRequest({
    repository: 'acme/web', number: 40, title: 'Update the onboarding copy', author: 'ravi',
    labels: ['docs'], createdHours: 300, updatedHours: 230, additions: 12, deletions: 9, files: 2,
  }),
  pullRequest({
    repository: 'acme/infra', number: 17, title: 'Rotate the deploy keys of the staging cluster', author: 'mona',
    labels: ['infra'], createdHours: 26, updatedHours: 3, requested: ['octocat'],
    checks: 'SUCCESS', additions: 34, deletions: 30, files: 2,
  }),
  pullRequest({
    repository: 'acme/web', number: 45, title: 'Fix the focus ring on dialog buttons', author: 'lena',
    labels: ['ui', 'bug'], createdHours: 8, updatedHours: 6, requested: ['octocat'],
    checks: 'SUCCESS', additions: 21, deletions: 4, files: 1,
  }),
];

const github = await startFakeGithub({ user: template('user'), pull_requests: pulls, search_items: [] });
const app = await startHost(['--github-api-base', github.base]);
try {
  const page = app.browser;
  await page.setWindowSize(1280, 800);
  await until('the page', () => page.execute(() => document.readyState === 'complete'));
  const saved = await invoke(page, 'saveDesktopGithubSettings', { repositories: 'acme/api, acme/web, acme/infra', token: 'ghp_screenshot_token' });
  assert.equal(saved.ok, true, saved.message);
  await page.execute(() => localStorage.clear());
  await reload(page);
  await until('the reloaded page', () => page.execute(() => document.querySelector('header') !== null));
  await page.execute(() => {
    location.hash = '#/';
  });
  await until('the synced board', async () => (await page.execute(() => document.querySelectorAll('article[id^="dashboard-pr-card-"]').length)) === pulls.length, 60000);
  const taken = await screenshot(page, 'quorvane-board');
  copyFileSync(taken, join(here, '..', '..', 'assets', 'screenshots', 'board.png'));
  console.log('assets/screenshots/board.png written');
} finally {
  await app.stop();
  github.stop();
}
