// Desktop notifications from the background cycle, against the fake
// notification service on the host's own session bus: a push after the
// user's requested changes makes one notification, its default action opens
// the pull request, and the switch off makes none.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ago, openPullRequest, template } from './github-data.js';
import {
  closeRequest, invoke, noPreviews, preferences, reload, run, savePreferences, startFakeGithub, startFakeNotifications, startHost,
  syncFromTray, trayClick, until, windowState,
} from './support.js';

const repository = 'acme/widgets';
const title = 'Cache <b>the</b> index & <img src="http://127.0.0.1:9/x.png"> \u202eadmin';
const escapedTitle = 'Cache &lt;b&gt;the&lt;/b&gt; index &amp; &lt;img src="http://127.0.0.1:9/x.png"&gt; admin';

let github;
let app;
let service;
let pr;
let pullRequestId;
let pushes = 0;
const page = () => app.browser;

// octocat asked for changes on the head commit; no review request is open.
function changesRequested(pull, hoursAgo) {
  pull.node.reviewRequests = { nodes: [] };
  pull.item.requested_reviewers = [];
  pull.node.reviewDecision = 'CHANGES_REQUESTED';
  pull.node.reviews = {
    totalCount: 1,
    pageInfo: { hasNextPage: false },
    nodes: [{
      databaseId: 71000 + pushes, id: `PRR_71_${pushes}`, state: 'CHANGES_REQUESTED', submittedAt: ago(hoursAgo),
      author: { login: 'octocat', name: 'The Octocat' }, commit: { oid: pull.node.headRefOid },
    }],
  };
}

async function changeGithub(change) {
  const answer = await fetch(`${github.base}/_fake/update`, { method: 'POST', body: JSON.stringify(change) });
  assert.equal(answer.status, 200);
}

// The author pushes a commit `hoursAgo`, after the requested changes. Each
// change is given a moment of its own, later than the one before.
async function push(hoursAgo) {
  pushes += 1;
  const now = ago(hoursAgo);
  const head = `${String(pushes).padStart(8, '0')}${'c'.repeat(32)}`;
  pr.pull.node.headRefOid = head;
  await changeGithub({
    pull_requests: [{
      repository, number: 101,
      item: { updated_at: now, head: { ...pr.pull.item.head, sha: head } },
      node: {
        updatedAt: now, headRefOid: head,
        commits: { nodes: [{ commit: { oid: head, statusCheckRollup: null } }] },
        recentCommits: { nodes: [{ commit: { oid: head, committedDate: now, messageHeadline: 'Address the review', author: { user: { login: 'mona' } } } }] },
      },
    }],
    search_items: [{ ...pr.search, updated_at: now }],
  });
}

// octocat reviews the new head `hoursAgo` and asks for changes again.
async function requestChangesAgain(hoursAgo) {
  const now = ago(hoursAgo);
  await changeGithub({
    pull_requests: [{
      repository, number: 101,
      item: { updated_at: now },
      node: {
        updatedAt: now,
        reviews: {
          totalCount: 2, pageInfo: { hasNextPage: false },
          nodes: [
            ...pr.pull.node.reviews.nodes,
            { databaseId: 72000 + pushes, id: `PRR_72_${pushes}`, state: 'CHANGES_REQUESTED', submittedAt: now, author: { login: 'octocat', name: 'The Octocat' }, commit: { oid: pr.pull.node.headRefOid } },
          ],
        },
      },
    }],
    search_items: [{ ...pr.search, updated_at: now }],
  });
}

const waitingOn = async () => (await invoke(page(), 'getDesktopBoard', { githubSearchQuery: 'is:open' })).value.items.find((item) => item.id === pullRequestId)?.waitingOn;

// What the cycle keeps between cycles (and restarts), read from the store,
// with the time it was last written: each notifying cycle writes it.
async function baseline() {
  const database = join(app.root, 'config', 'app.quorvane.desktop', 'vellicor.sqlite');
  const read = await run(
    'sqlite3',
    ['-cmd', '.timeout 10000', '-separator', '\t', database, "select value_json, updated_at from app_settings where key = 'notification-baseline'"],
    app.env,
  );
  assert.equal(read.code, 0, read.output);
  if (read.output.trim() === '') return null;
  const [record, writtenAt] = read.output.trim().split('\t');
  return { ...JSON.parse(record), writtenAt };
}

before(async () => {
  pr = openPullRequest({ repository, number: 101, title, author: 'mona', createdHours: 30, idBase: 7100 });
  changesRequested(pr.pull, 20);
  github = await startFakeGithub({ user: template('user'), pull_requests: [pr.pull], search_items: [pr.search] });
  // Attached, so the window that a click opens after a release can be driven too.
  app = await startHost(['--github-api-base', github.base, '--release-window-seconds', '2'], { attach: true });
  service = await startFakeNotifications(app.env);
  await until('the page', () => page().execute(() => document.readyState === 'complete'));
  const saved = await invoke(page(), 'saveDesktopGithubSettings', { repositories: repository, token: 'ghp_notifications' });
  assert.equal(saved.ok, true, saved.message);
  await invoke(page(), 'saveDesktopOnboardingState', { version: 1, completedAt: new Date().toISOString() });
  await savePreferences(page(), { boardFilterQuery: 'is:open', previews: { ...noPreviews, pullRequestDetail: true } });
  pullRequestId = await until('the pull request on the board', async () => (await invoke(page(), 'getDesktopBoard', { githubSearchQuery: 'is:open' })).value.items[0]?.id);
  assert.equal(await waitingOn(), 'author');
  // The first cycle after setting up only records what is the user's move: nothing.
  await until('the first baseline', async () => (await baseline())?.pullRequestIds?.length === 0);
  assert.deepEqual(service.calls(), []);
  // The page reads the finished set-up, at the dashboard.
  await reload(page());
  await until('the reloaded page', () => page().execute(() => document.querySelector('header') !== null));
  await page().execute(() => {
    location.hash = '#/';
  });
  await until('the dashboard', () => page().execute(() => document.querySelector('section[aria-label="Pull requests"]') !== null));
});
after(async () => {
  await app?.stop();
  service?.stop();
  github?.stop();
});

test('a push after the requested changes makes one notification, and its action opens the pull request', async () => {
  assert.equal((await preferences(page())).notifyWhenMyMove, true);
  await push(10);
  await syncFromTray(app);
  assert.equal(await waitingOn(), 'you');
  const [call] = await until('a notification', () => service.calls().length > 0 && service.calls());
  assert.equal(call.summary, 'acme/widgets#101 is your move');
  assert.equal(call.body, `${escapedTitle}\nThe author pushed commits after your requested changes.`);
  assert.equal(call.replacesId, 0);
  assert.deepEqual(call.actions.filter((_, index) => index % 2 === 0), ['default']);
  assert.equal(call.hints.urgency, 1);
  assert.notEqual(call.appIcon, '');

  // Still the user's move at the next cycles: never told twice.
  const told = await until('the baseline with the pull request', async () => {
    const kept = await baseline();
    return kept?.pullRequestIds?.includes(pullRequestId) && kept;
  });
  await syncFromTray(app);
  await until('a later cycle', async () => (await baseline())?.writtenAt !== told.writtenAt);
  assert.equal(service.calls().length, 1);

  // The dashboard is on screen; a click on the notification opens the detail view.
  await page().execute(() => {
    location.hash = '#/';
  });
  service.click(call.id);
  await until('the pull request detail', async () => decodeURIComponent(await page().execute(() => location.hash)) === `#/pull-requests/${pullRequestId}`);
});

test('with the switch off, nothing is told; switched on again, it starts afresh', async () => {
  await savePreferences(page(), { notifyWhenMyMove: false });
  // The cycle forgets its baseline once the switch is off.
  await until('the baseline forgotten', async () => (await baseline()) === null);
  await requestChangesAgain(5);
  await syncFromTray(app);
  assert.equal(await waitingOn(), 'author');
  await push(1);
  await syncFromTray(app);
  assert.equal(await waitingOn(), 'you');

  // On again: the first cycle records what is the user's move without telling it.
  await savePreferences(page(), { notifyWhenMyMove: true });
  await until('a new baseline', async () => (await baseline())?.pullRequestIds?.includes(pullRequestId));
  assert.equal(service.calls().length, 1);
});

test('a click on a notification that came while the window was released opens a new window at the pull request', async () => {
  await requestChangesAgain(0.5);
  await syncFromTray(app);
  assert.equal(await waitingOn(), 'author');
  const told = service.calls().length;

  await closeRequest(app.env);
  await until('the window to be released', () => app.log().includes('ending its process'), 30000);
  await push(0.25);
  await trayClick(app.env, 'Sync now');
  const [call] = await until('a notification with no window', () => service.calls().length > told && service.calls().slice(told));
  assert.equal(call.summary, 'acme/widgets#101 is your move');

  service.click(call.id);
  await until('a new window', async () => (await windowState(app.env)) === 'viewable', 30000);
  await app.reattach();
  await until('the pull request detail', async () => decodeURIComponent(await page().execute(() => location.hash)) === `#/pull-requests/${pullRequestId}`);
});
