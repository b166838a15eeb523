// What the real host tells while a sync waits or fails: onboarding's "Save and
// sync" says what it waits for and stores the default board filter with the
// settings; a failed sync keeps the last success's label, adds its notice and
// tells the tray since when syncing fails; a retry that succeeds clears both.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPullRequest, template } from './github-data.js';
import { clickButton, fill, invoke, preferences, startFakeGithub, startHost, trayMenu, until } from './support.js';

let github;
let app;
const page = () => app.browser;
const texts = (selector) => page().execute((selector) => [...document.querySelectorAll(selector)].map((element) => element.textContent.trim()), selector);
const fake = (path) => fetch(`${github.base}/_fake/${path}`, { method: 'POST' });
// The dashboard's title line: "Dashboard", the sync label and any notice.
const titleLine = () =>
  page().execute(() => [...document.querySelectorAll('h1')].find((element) => element.textContent.trim() === 'Dashboard')?.parentElement.textContent.trim() ?? '');
const trayStatus = async () => (await trayMenu(app.env))[0]?.label ?? '';
const storedFilter = async () => (await preferences(page())).boardFilterQuery;
async function typeQuery(text) {
  await page().execute(() => {
    const field = document.querySelector('input[aria-label="GitHub review search query"]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, '');
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
  const field = await page().$('input[aria-label="GitHub review search query"]');
  await until('the cleared field', async () => (await field.getValue()) === '');
  await field.setValue(text);
  await until('the typed query', async () => (await field.getValue()) === text);
}

before(async () => {
  const pull = openPullRequest({ repository: 'acme/api', number: 7, title: 'Tighten the retry budget', author: 'mona', createdHours: 5, idBase: 6100 });
  github = await startFakeGithub({ user: template('user'), pull_requests: [pull.pull], search_items: [pull.search] });
  app = await startHost(['--github-api-base', github.base]);
});
after(async () => {
  await app?.stop();
  github?.stop();
});

test('Save and sync says Syncing… while the first sync waits, with the default filter already stored', async () => {
  await until('the skip button', async () => (await texts('button')).includes('Skip intro'));
  await clickButton(page(), 'Skip intro');
  await until('the setup form', async () => (await texts('main h2')).includes('Connect the repositories you review'));
  await fill(page(), 'Read-only GitHub token', 'ghp_sync_failure_e2e_token');
  await fill(page(), 'Repositories', 'acme/api');
  await fill(page(), 'Your GitHub username', 'octocat');
  await fake('hold');
  await clickButton(page(), 'Save and sync');

  await until('the waiting first sync', async () => (await texts('form button[type="submit"]'))[0] === 'Syncing…', 20000);
  assert.equal(await page().execute(() => document.querySelector('form button[type="submit"]').disabled), true);
  assert.equal(await storedFilter(), 'is:open user-review-requested:@me');
  assert.equal(await page().execute(() => location.hash), '#/onboarding');

  await fake('release');
  await until('the dashboard', async () => (await page().execute(() => location.hash)) === '#/' && (await titleLine()).includes('synced just now'), 60000);
});

test('a failed sync keeps the last success, adds its notice and tells the tray since when; a retry clears both', async () => {
  await until('the tray fed with the success', async () => (await trayStatus()).startsWith('Last synced '));
  // A filter GitHub's search cannot take fails its sync run; the stored filter stays the default.
  await typeQuery('is:open is:issue');
  await clickButton(page(), 'Apply');

  await until('the failure notice', async () => (await titleLine()).includes('· last sync failed'));
  assert.match(await titleLine(), /synced (just now|\d+m ago) · last sync failed/);
  const status = (await invoke(page(), 'getDesktopSyncStatus', {})).value;
  assert.ok(status.lastSyncedAt && status.lastFailure, JSON.stringify(status));
  assert.equal(status.lastFailure.error, 'Reviewer inbox search currently supports pull request queries only. Use is:pr or type:pr.');
  assert.ok(status.lastFailure.failingSince > status.lastSyncedAt, JSON.stringify(status));
  await until('the tray line', async () => (await trayStatus()).startsWith('Sync failing since '));

  // Retry syncs the stored filter, forced, and that run succeeds.
  await clickButton(page(), 'Retry');
  await until('the notice gone', async () => !(await titleLine()).includes('last sync failed') && (await titleLine()).includes('synced just now'));
  assert.equal((await invoke(page(), 'getDesktopSyncStatus', {})).value.lastFailure, undefined);
  await until('the tray back on the success', async () => (await trayStatus()).startsWith('Last synced '));
});
