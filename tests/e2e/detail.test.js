// The pull-request detail view on the real host, tried as a new user would:
// the drawer from a card, a brief from the fake OpenRouter that goes stale
// when the fake GitHub gets a new commit, notes, and the route behind its
// preview switch.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPullRequest, template, ago } from './github-data.js';
import { invoke, noPreviews, reload, savePreferences, screenshot, startFakeGithub, startFakeOpenRouter, startHost, syncFromTray as syncFromTrayOf, until } from './support.js';

const brief = {
  yourMove: 'mona reworked the **retry loop**; settle whether three attempts are enough, then read `src/fetch.ts` first.',
  whatThisDoes: { overview: 'Retries the widget fetch with back-off instead of failing on the first timeout.' },
  conversation: { overview: 'No review threads yet; the discussion is in the description.', threads: [] },
  sinceYouLooked: [{ kind: 'commit', text: 'mona pushed the retry change.', detail: '1 commit' }],
};

const pr = openPullRequest({ repository: 'acme/api', number: 7, title: 'Retry the widget fetch', author: 'mona', createdHours: 30 });
pr.pull.files = [
  { sha: 'f1', filename: 'src/fetch.ts', status: 'modified', additions: 10, deletions: 2, changes: 12, patch: '@@ -1,2 +1,3 @@\n-fetch()\n+retry(fetch)\n+// three attempts' },
];
const query = 'is:open review-requested:octocat';
const previews = { ...noPreviews, pullRequestDetail: true };

let github;
let openrouter;
let app;
const page = () => app.browser;

const bodyText = () => page().execute(() => document.body.innerText);
const dialogText = () => page().execute(() => document.querySelector('[role="dialog"]')?.innerText ?? '');
const clickButton = (name, within = 'body') =>
  page().execute(
    (name, within) => {
      const scope = document.querySelector(within);
      const button = [...(scope?.querySelectorAll('button, a') ?? [])].find(
        (element) => (element.getAttribute('aria-label') ?? element.textContent.trim()) === name,
      );
      if (!button) throw new Error(`no button ${name}`);
      button.click();
    },
    name,
    within,
  );
const activeName = () => page().execute(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent ?? '');

// The brief's own calls; the background dashboard and turn updates send theirs too.
const briefRequests = async () => (await openrouter.requests()).filter((request) => request.body.includes('"pr_brief"'));

async function changeGithub(change) {
  const answer = await fetch(`${github.base}/_fake/update`, { method: 'POST', body: JSON.stringify(change) });
  assert.equal(answer.status, 200);
}

const syncFromTray = () => syncFromTrayOf(app);

async function setWindow(width, height) {
  await page().setWindowSize(width, height);
  await until('the window size', async () => (await page().execute(() => window.innerWidth)) <= width);
}

before(async () => {
  github = await startFakeGithub({ user: template('user'), pull_requests: [pr.pull], search_items: [pr.search] });
  openrouter = await startFakeOpenRouter({ default: { completion: JSON.stringify(brief) } });
  app = await startHost(['--github-api-base', github.base, '--openrouter-base', openrouter.base]);
  await until('the page', () => page().execute(() => document.readyState === 'complete'));
  const saved = await invoke(page(), 'saveDesktopGithubSettings', { repositories: 'acme/api', token: 'ghp_detail_test_token' });
  assert.equal(saved.ok, true, saved.message);
  const ai = await invoke(page(), 'saveDesktopAiSettings', { apiKey: 'sk-or-detail-test', provider: 'openrouter', model: 'test/brief-model', enabled: true });
  assert.equal(ai.ok, true, ai.message);
  // A board filter: a pull request that leaves GitHub's search leaves the board's scope.
  await savePreferences(page(), { previews, boardFilterQuery: query });
  await reload(page());
  await until('the reloaded page', () => page().execute(() => document.querySelector('header') !== null));
  await page().execute(() => {
    location.hash = '#/';
  });
  await until('the card', async () => (await bodyText()).includes('Retry the widget fetch'), 60000);
});
after(async () => {
  await app?.stop();
  github?.stop();
  openrouter?.stop();
});

test('the drawer generates a brief that goes stale with a new commit and is regenerated', async () => {
  await setWindow(1440, 960);
  await clickButton('Expand acme/api #7 details');
  await until('the drawer', async () => (await dialogText()).includes('Generate brief'));
  assert.match(await dialogText(), /Your move/);
  assert.equal(
    await page().execute(() => document.querySelector('[role="dialog"] [role="tablist"]')?.getAttribute('aria-label')),
    'Pull request detail sections',
  );
  await clickButton('Generate brief', '[role="dialog"]');
  await until('the brief', async () => (await dialogText()).includes('What this PR does'));
  const text = await dialogText();
  assert.match(text, /retry loop/);
  assert.match(text, /Retries the widget fetch with back-off/);
  assert.match(text, /Since you last looked/);
  assert.match(text, /AI-generated · may be inaccurate/);
  assert.doesNotMatch(text, /This PR changed since the brief/);
  const sent = await briefRequests();
  assert.equal(sent.length, 1);
  assert.match(JSON.parse(sent[0].body).messages[1].content, /--- src\/fetch\.ts \(modified, \+10 \/ -2\)/);
  await screenshot(page(), 'quorvane-detail-drawer-1440');
  await setWindow(960, 640);
  await screenshot(page(), 'quorvane-detail-drawer-960');
  await setWindow(1440, 960);

  const newHead = `${'c'.repeat(40)}`;
  await changeGithub({
    pull_requests: [
      {
        repository: 'acme/api',
        number: 7,
        item: { head: { sha: newHead }, updated_at: ago(0.1) },
        node: {
          headRefOid: newHead,
          updatedAt: ago(0.1),
          commits: { nodes: [{ commit: { oid: newHead, statusCheckRollup: null } }] },
          recentCommits: { nodes: [{ commit: { oid: newHead, committedDate: ago(0.1), messageHeadline: 'Three attempts', author: { user: { login: 'mona' } } } }] },
        },
      },
    ],
    search_items: [{ ...pr.search, updated_at: ago(0.1) }],
  });
  await syncFromTray();
  await until('the stale badge', async () => (await dialogText()).includes('This PR changed since the brief'));
  await clickButton('Regenerate', '[role="dialog"]');
  await until('a fresh brief', async () => !(await dialogText()).includes('This PR changed since the brief'));
  assert.equal((await briefRequests()).length, 2);

  await clickButton('Close pull request details', '[role="dialog"]');
  await until('the drawer to close', async () => (await page().execute(() => document.querySelector('[role="dialog"]') === null)));
  assert.equal(await activeName(), 'Expand acme/api #7 details');
});

test('the route shows the same turn as the card, and only with the preview on', async () => {
  const id = (await invoke(page(), 'getDesktopBoard', { githubSearchQuery: query })).value.items[0].id;
  await page().execute((id) => {
    location.hash = `#/pull-requests/${encodeURIComponent(id)}`;
  }, id);
  await until('the route', async () => (await bodyText()).includes('Open in GitHub'));
  const view = (await invoke(page(), 'getDesktopPullRequest', { pullRequestId: id, githubSearchQuery: query })).value;
  const board = (await invoke(page(), 'getDesktopBoard', { githubSearchQuery: query })).value;
  assert.deepEqual(view.boardItem, board.items[0]);
  // The card and the route name the same turn: the viewer's, as requested reviewer.
  assert.equal(board.items[0].waitingOn, 'you');
  assert.match(await bodyText(), new RegExp(`Your move[\\s\\S]*Waiting on you · ${board.items[0].waitingAge}`));
  await screenshot(page(), 'quorvane-detail-route-1440');
  await setWindow(960, 640);
  await screenshot(page(), 'quorvane-detail-route-960');
  await setWindow(1440, 960);

  await savePreferences(page(), { previews: noPreviews });
  await reload(page());
  await until('the gate', async () => (await bodyText()).includes('Pull request not available'));
  await savePreferences(page(), { previews });
  await page().execute(() => {
    location.hash = '#/';
  });
  await reload(page());
  await until('the card again', async () => (await bodyText()).includes('Retry the widget fetch'));
});

test('notes typed with CR LF are saved; a save after the pull request closed keeps the draft', async () => {
  const id = (await invoke(page(), 'getDesktopBoard', { githubSearchQuery: query })).value.items[0].id;
  const stored = await invoke(page(), 'saveDesktopPullRequestNotes', { pullRequestId: id, notes: 'first line\r\nsecond line', githubSearchQuery: query });
  assert.deepEqual(stored.value, { notes: 'first line\nsecond line' });
  await invoke(page(), 'saveDesktopPullRequestNotes', { pullRequestId: id, notes: '', githubSearchQuery: query });

  await clickButton('Expand acme/api #7 details');
  await until('the notes card', () =>
    page().execute(() => document.querySelector('[role="dialog"] button[aria-label="Add notes"]') !== null),
  );
  await clickButton('Add notes', '[role="dialog"]');
  // Typed with the Enter key; the CR LF form itself went through the same
  // save operation above.
  const field = await page().$('[role="dialog"] textarea');
  await field.setValue('first line\uE007second line');
  await clickButton('Save', '[role="dialog"]');
  await until('the saved notes', async () => (await dialogText()).includes('second line') && !(await page().$('[role="dialog"] textarea').isExisting()));
  assert.equal((await invoke(page(), 'getDesktopPullRequestNotes', { pullRequestId: id, githubSearchQuery: query })).value.notes, 'first line\nsecond line');

  await clickButton('Edit notes', '[role="dialog"]');
  const editor = await page().$('[role="dialog"] textarea');
  await editor.setValue('a draft worth keeping');
  await changeGithub({
    pull_requests: [{ repository: 'acme/api', number: 7, item: { state: 'closed', closed_at: ago(0.05), updated_at: ago(0.05) }, node: { state: 'CLOSED', closed: true, updatedAt: ago(0.05) } }],
    search_items: [],
  });
  await syncFromTray();
  await clickButton('Save', '[role="dialog"]');
  await until('the failure', async () => (await dialogText()).includes('Pull request not found.'));
  assert.equal(await page().$('[role="dialog"] textarea').getValue(), 'a draft worth keeping');
});
