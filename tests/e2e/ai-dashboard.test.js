// The AI dashboard in the real window, tried as a new user would: AI on and a
// board filter stored, a sync brings the background update, the panels and
// the card's AI box; a sync with nothing changed asks the model nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ago, openPullRequest, template } from './github-data.js';
import { invoke, noPreviews, reload, savePreferences, screenshot, startFakeGithub, startFakeOpenRouter, startHost, until } from './support.js';

const query = 'is:open review-requested:octocat';
const pr = openPullRequest({ repository: 'acme/api', number: 1, title: 'Retry the widget fetch', author: 'mona', createdHours: 30, idBase: 4000 });
const id = 'github:acme~api:1';
// One answer serves both calls of a background pass: the turn inference
// reads "turns", the dashboard reads the rest.
const answer = {
  turns: [{ pullRequestId: id, owner: 'viewer', rationale: 'mona asked for your review and nobody has answered.', evidence: [ago(29.75), ago(30)], confidence: 'high' }],
  startHere: {
    headline: 'One fresh request: a first pass on the fetch retry is the best use of the next hour.',
    entries: [{ pullRequestId: id, kind: 'first_pass', why: 'mona is waiting on your first read of the retry loop.' }],
  },
  whatMoved: { entries: [] },
  cards: [
    {
      pullRequestId: id,
      summary: 'Wraps the widget fetch in a **retry loop** with back-off.',
      sinceYouLooked: 'Nothing yet: you have not reviewed it.',
      nextAction: 'Read the retry loop and decide whether three attempts are enough.',
      machineSummary: 'Adds retries with back-off to the widget fetch; no review yet.',
    },
  ],
};

let github;
let openrouter;
let app;
const page = () => app.browser;
const bodyText = () => page().execute(() => document.body.textContent);
const modelCalls = async () => (await openrouter.requests()).filter((request) => request.path.includes('chat/completions'));

before(async () => {
  github = await startFakeGithub({ user: template('user'), pull_requests: [pr.pull], search_items: [pr.search] });
  openrouter = await startFakeOpenRouter({ default: { completion: JSON.stringify(answer), delayMs: 4000 } });
  app = await startHost(['--github-api-base', github.base, '--openrouter-base', openrouter.base]);
  await until('the page', () => page().execute(() => document.readyState === 'complete'));
  const saved = await invoke(page(), 'saveDesktopGithubSettings', { repositories: 'acme/api', token: 'ghp_ai_dashboard' });
  assert.equal(saved.ok, true, saved.message);
  const ai = await invoke(page(), 'saveDesktopAiSettings', { apiKey: 'sk-or-ai-dashboard', provider: 'openrouter', model: 'test/dashboard-model', enabled: true });
  assert.equal(ai.ok, true, ai.message);
  await invoke(page(), 'saveDesktopOnboardingState', { version: 1, completedAt: new Date().toISOString() });
  await savePreferences(page(), { boardFilterQuery: query, previews: noPreviews });
  await page().setWindowSize(1440, 960);
});
after(async () => {
  await app?.stop();
  github?.stop();
  openrouter?.stop();
});

test('after a sync the background update fills the panels and the card, and an unchanged sync asks nothing', async () => {
  await reload(page());
  await until('the reloaded page', () => page().execute(() => document.querySelector('header') !== null));
  await page().execute(() => {
    location.hash = '#/';
  });
  await until('the background update', async () => (await bodyText()).includes('Updating the dashboard in the background...'), 60000);
  // While the model takes its time, the board still answers the user.
  await page().execute(() => document.querySelector('[aria-label="Status filter"] button:nth-of-type(2)').click());
  await until('the pressed status tab', () => page().execute(() => document.querySelector('[aria-label="Status filter"] button:nth-of-type(2)').getAttribute('aria-pressed') === 'true'));
  await (await page().$('button[aria-label="Filter by label"]')).click();
  await until('the label menu', () => page().execute(() => document.querySelector('input[aria-label="Search labels"]') !== null));
  await page().keys('Escape');
  assert.match(await bodyText(), /Updating the dashboard in the background\.\.\./, 'the model was still working');
  await page().execute(() => document.querySelector('[aria-label="Status filter"] button:nth-of-type(1)').click());
  await until('the panels', async () => (await bodyText()).includes('One fresh request: a first pass on the fetch retry'), 60000);
  await until('the agenda entry', async () => (await bodyText()).includes('mona is waiting on your first read of the retry loop.'));
  assert.deepEqual(
    await page().execute(() => [...document.querySelectorAll('section[aria-label="Start here"], section[aria-label="What moved"]')].map((section) => section.getAttribute('aria-label'))),
    ['Start here', 'What moved'],
  );
  const box = () => page().execute(() => document.querySelector('article[id^="dashboard-pr-card-"]')?.textContent ?? '');
  await until('the AI box on the card', async () => (await box()).includes('Wraps the widget fetch in a retry loop with back-off.'));
  await until('the update to end', async () => !(await bodyText()).includes('Updating the dashboard in the background...'));
  await screenshot(page(), 'ai-dashboard-1440');
  await page().setWindowSize(960, 640);
  await screenshot(page(), 'ai-dashboard-960');
  await page().setWindowSize(1440, 960);

  // The agenda names a card the "Waiting on author" tab hides: its chip
  // widens the board to All and rings the card.
  const pressTab = (label) =>
    page().execute((label) => [...document.querySelectorAll('[aria-label="Status filter"] button')].find((button) => button.textContent.startsWith(label)).click(), label);
  const card = () => page().execute(() => document.querySelector('article[id^="dashboard-pr-card-"]')?.className ?? null);
  await pressTab('Waiting on author');
  await until('the card hidden by the tab', async () => (await card()) === null);
  await page().execute(() => document.querySelector('section[aria-label="Start here"] button[title*="Retry the widget fetch"]').click());
  await until('the ringed card', async () => ((await card()) ?? '').includes('ring-violet-500'));
  const pressed = await page().execute(() => [...document.querySelectorAll('[aria-label="Status filter"] button[aria-pressed="true"]')].map((button) => button.textContent));
  assert.equal(pressed.length, 1);
  assert.match(pressed[0], /^All\b/);

  const before = (await modelCalls()).length;
  assert.ok(before >= 2, `the turn inference and the dashboard asked the model (${before} calls)`);
  const synced = await invoke(page(), 'syncDesktopGithubData', { force: true, githubSearchQuery: query });
  assert.equal(synced.ok, true, synced.message);
  // The pass after an unchanged sync finds nothing stale and sends nothing.
  await until('the board again', async () => (await bodyText()).includes('One fresh request'));
  const digest = (await invoke(page(), 'getDesktopBoard', { githubSearchQuery: query })).value.digest;
  const fresh = await invoke(page(), 'getDesktopAiFreshness', { digest });
  assert.equal(fresh.ok, true, fresh.message);
  assert.equal(fresh.value.dashboardStale, false);
  assert.equal((await modelCalls()).length, before);

  // A new comment on GitHub: the next pass asks for that pull request again, once.
  const now = new Date().toISOString().replace(/\.\d{3}Z$/, 'Z');
  const comment = { databaseId: 4100, id: 'IC_4100', author: { login: 'mona', name: 'mona' }, body: 'Pushed the back-off change; have another look?', createdAt: now, updatedAt: now, url: 'https://github.com/acme/api/pull/1#issuecomment-4100' };
  const change = await fetch(`${github.base}/_fake/update`, {
    method: 'POST',
    body: JSON.stringify({
      pull_requests: [{ repository: 'acme/api', number: 1, item: { updated_at: now }, node: { updatedAt: now, comments: { totalCount: 1, pageInfo: { hasNextPage: false }, nodes: [comment] } } }],
      search_items: [{ ...pr.search, updated_at: now }],
    }),
  });
  assert.equal(change.status, 200);
  const dashboards = async () => (await modelCalls()).filter((request) => request.body.includes('"ai_dashboard"'));
  const dashboardsBefore = (await dashboards()).length;
  assert.equal((await invoke(page(), 'syncDesktopGithubData', { force: true, githubSearchQuery: query })).ok, true);
  await until('one more dashboard request', async () => (await dashboards()).length === dashboardsBefore + 1, 60000);
  assert.match((await dashboards()).at(-1).body, /Pushed the back-off change; have another look\?/);
});

test('a rejected key stops the update with the key sentence; after a new key Hard regenerate fills the panels', async () => {
  // A second host, whose model answers 401 once and then as before.
  await app.stop();
  openrouter.stop();
  openrouter = await startFakeOpenRouter({
    answers: [{ status: 401, body: { error: { message: 'No auth credentials found' } } }],
    default: { completion: JSON.stringify(answer) },
  });
  app = await startHost(['--github-api-base', github.base, '--openrouter-base', openrouter.base]);
  await until('the page', () => page().execute(() => document.readyState === 'complete'));
  assert.equal((await invoke(page(), 'saveDesktopGithubSettings', { repositories: 'acme/api', token: 'ghp_ai_dashboard' })).ok, true);
  assert.equal((await invoke(page(), 'saveDesktopAiSettings', { apiKey: 'sk-or-old-key', provider: 'openrouter', model: 'test/dashboard-model', enabled: true })).ok, true);
  await invoke(page(), 'saveDesktopOnboardingState', { version: 1, completedAt: new Date().toISOString() });
  await savePreferences(page(), { boardFilterQuery: query, previews: noPreviews });
  await reload(page());
  await until('the reloaded page', () => page().execute(() => document.querySelector('header') !== null));
  await page().execute(() => {
    location.hash = '#/';
  });
  await until('the key sentence', async () => (await bodyText()).includes('OpenRouter rejected the API key. Check the key in Settings.'), 60000);

  assert.equal((await invoke(page(), 'saveDesktopAiSettings', { apiKey: 'sk-or-new-key', provider: 'openrouter', model: 'test/dashboard-model', enabled: true })).ok, true);
  await page().execute(() => {
    location.hash = '#/settings';
  });
  await until('the regenerate button', () =>
    page().execute(() => [...document.querySelectorAll('button')].some((button) => button.textContent.trim() === 'Hard regenerate dashboard' && !button.disabled)),
  );
  await page().execute(() => [...document.querySelectorAll('button')].find((button) => button.textContent.trim() === 'Hard regenerate dashboard').click());
  await until('the panels', async () => (await bodyText()).includes('One fresh request: a first pass on the fetch retry'), 60000);
  assert.equal(await page().execute(() => location.hash), '#/');
  const sent = (await modelCalls()).at(-1);
  assert.equal(sent.headers.authorization, 'Bearer sk-or-new-key');
});
