// The app against a slow or unwilling GitHub, and at its trust boundaries:
// private files, calls only from the app's own pages, pull requests GitHub
// will not show, quick calls answered while a sync waits, and a prompt quit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { statSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { openPullRequest, template } from './github-data.js';
import { invoke, reload, run, screenshot, startFakeGithub, startHost, trayClick, until } from './support.js';

let github;
let app;
const page = () => app.browser;
const texts = (selector) => page().execute((selector) => [...document.querySelectorAll(selector)].map((element) => element.textContent.trim()), selector);
const mode = (path) => (statSync(path).mode & 0o777).toString(8);
const fakeControl = async (path) => (await fetch(`${github.base}/_fake/${path}`, { method: path === 'held' ? 'GET' : 'POST' })).json();
const appDir = (kind) => join(app.root, kind, 'app.quorvane.desktop');

before(async () => {
  const pulls = [1, 2].map((number) =>
    openPullRequest({ repository: 'acme/api', number, title: `Change ${number}`, author: 'mona', createdHours: 3 + number, idBase: 8000 }),
  );
  github = await startFakeGithub({
    user: template('user'),
    pull_requests: pulls.map((entry) => entry.pull),
    search_items: [],
    // GitHub refuses one pull request's detail, as it does for a token without access.
    refused: [{ repository: 'acme/api', number: 2, type: 'FORBIDDEN', message: 'Resource not accessible by integration' }],
  });
  app = await startHost(['--github-api-base', github.base]);
  await until('the page', () => page().execute(() => document.readyState === 'complete'));
});
after(async () => {
  await app?.stop();
  github?.stop();
});

test("the app's directories and files are private to the user", async () => {
  const saved = await invoke(page(), 'saveDesktopGithubSettings', { repositories: 'acme/api', token: 'ghp_resilience_token' });
  assert.equal(saved.ok, true, saved.message);
  const database = join(appDir('config'), 'vellicor.sqlite');
  await until('the store', () => readdirSync(appDir('config')).includes('vellicor.sqlite'));
  const modes = {
    config: mode(appDir('config')),
    data: mode(appDir('data')),
    logs: mode(join(appDir('data'), 'logs')),
    database: mode(database),
    log: mode(join(appDir('data'), 'logs', 'quorvane.log')),
  };
  assert.deepEqual(modes, { config: '700', data: '700', logs: '700', database: '600', log: '600' });
});

test('a document outside the app cannot call in', async () => {
  await page().url('about:blank');
  const refused = await page().executeAsync((done) => {
    window.webkit.messageHandlers.quorvane
      .postMessage({ name: 'getDesktopGithubSettingsStatus', args: {} })
      .then(() => done('answered'), (error) => done(error.message));
  });
  assert.equal(refused, "Calls are accepted only from the app's own pages.");
  assert.match(app.log(), /WARN.*refused a call from a document outside the app/);
  await page().url('quorvane://app/index.html');
  await until('the app again', () => page().execute(() => document.querySelector('header') !== null));
  assert.equal((await invoke(page(), 'getDesktopGithubSettingsStatus', {})).ok, true);
});

test('a pull request GitHub will not show is logged, counted and named on the dashboard', async () => {
  const result = await invoke(page(), 'syncDesktopGithubData', { force: true });
  assert.deepEqual(result.value, { status: 'synced', unreadablePullRequests: 1 });
  assert.match(app.log(), /WARN.*Could not read pull request acme\/api#2: Resource not accessible by integration/);
  assert.equal((await invoke(page(), 'getDesktopSyncStatus', {})).value.unreadablePullRequests, 1);

  await invoke(page(), 'saveDesktopOnboardingState', { version: 1, completedAt: new Date().toISOString() });
  await reload(page());
  await until('the dashboard', () => page().execute(() => document.querySelector('header') !== null));
  await page().execute(() => {
    location.hash = '#/';
  });
  let amber;
  try {
    amber = await until('the amber note', async () =>
      (await texts('header span.text-amber-600')).find((text) => text.includes('could not be read')),
    );
  } catch (failure) {
    console.error(await page().execute(() => `${location.href}\n${document.body.innerText.slice(0, 1500)}`));
    throw failure;
  }
  assert.equal(amber, ' · 1 pull request could not be read'.trim());
  await screenshot(page(), 'quorvane-unreadable-pull-request');
});

// Every answer from a worker is handed back on the window's thread; a reply
// released anywhere else ends the process inside WebKit. Thousands of quick
// calls beside syncs that join one another make the threads overlap.
test('thousands of quick calls beside joined syncs are all answered and the window lives on', async () => {
  const outcome = await page().executeAsync((done) => {
    const names = ['getDesktopSyncStatus', 'getDesktopBoard', 'getDesktopGithubSettingsStatus', 'getDesktopAiSettings'];
    const calls = [];
    for (let round = 0; round < 6; round += 1) {
      calls.push(window.__quorvane.invoke('syncDesktopGithubData', { force: round % 2 === 0 }));
      for (let i = 0; i < 600; i += 1) calls.push(window.__quorvane.invoke(names[i % names.length], {}));
    }
    Promise.allSettled(calls).then((settled) =>
      done({
        calls: settled.length,
        answered: settled.filter((entry) => entry.status === 'fulfilled').length,
        failures: [...new Set(settled.filter((entry) => entry.status === 'rejected').map((entry) => String(entry.reason)))],
      }),
    );
  });
  assert.deepEqual(outcome, { calls: 3606, answered: 3606, failures: [] });
  assert.equal(app.exitCode(), null);
  assert.equal((await invoke(page(), 'getDesktopSyncStatus', {})).ok, true);
});

test('quick calls answer while syncs wait on a held GitHub, and Quit still ends the process at once', async () => {
  await fakeControl('hold');
  await page().execute(() => {
    window.__syncs = [];
    for (let i = 0; i < 9; i += 1)
      window.__quorvane.invoke('syncDesktopGithubData', { force: true }).then(
        () => window.__syncs.push('done'),
        (error) => window.__syncs.push(error.message),
      );
  });
  await until('a held request', async () => (await fakeControl('held')).held > 0);
  const board = await invoke(page(), 'getDesktopBoard', {});
  const settings = await invoke(page(), 'getDesktopGithubSettingsStatus', {});
  assert.equal(board.ok, true, board.message);
  assert.equal(settings.value.tokenConfigured, true);
  assert.deepEqual(await page().execute(() => window.__syncs), []);

  await trayClick(app.env, 'Quit Quorvane');
  // Without an interruptible quit the held attempt alone would take 15 s,
  // and its retries 14 s more.
  await until('the host to end', () => app.exitCode() !== null, 10000);
  assert.equal(app.exitCode(), '0');
  await fakeControl('release');

  // The store is whole: a fresh process reads it.
  const cli = join(process.env.QUORVANE_BIN, '..', '..', 'cli', 'quorvane-cli');
  const status = await run(cli, ['call', 'getDesktopSyncStatus', '{}'], app.env);
  assert.equal(status.code, 0, status.output);
});
