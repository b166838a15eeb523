// The window comes and goes; the app stays: closed to the tray, the window's
// process ends after a while (no web process left behind), the background
// cycle goes on syncing into the tray, and the tray's "Show Quorvane" opens a
// new window that shows the board as it is now.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { openPullRequest, template } from './github-data.js';
import { closeRequest, invoke, noPreviews, reload, savePreferences, startFakeGithub, startHost, trayClick, trayMenu, until, windowState } from './support.js';

const query = 'is:open user-review-requested:@me';
const titles = { first: 'Cache the avatar lookups', second: 'Retire the legacy exporter' };
const first = openPullRequest({ repository: 'acme/api', number: 11, title: titles.first, author: 'mona', createdHours: 6, idBase: 7100 });
const second = openPullRequest({ repository: 'acme/api', number: 12, title: titles.second, author: 'lena', createdHours: 2, idBase: 7200 });

let github;
let app;
const page = () => app.browser;
const boardShows = async (title) => (await page().execute(() => document.body.textContent)).includes(title);

// Every process below the app's, with its command name.
function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const [, comm, rest] = stat.match(/^\d+ \((.*)\) (.*)$/s);
      const parent = Number(rest.split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push({ pid: Number(entry), comm });
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  const walk = (parent) => {
    for (const child of children.get(parent) ?? []) {
      found.push(child);
      walk(child.pid);
    }
  };
  walk(pid);
  return found;
}
const hostPid = () => app.pid();
const windowProcesses = () => descendants(hostPid()).filter(({ comm }) => /^(quorvane-window|WebKit)/.test(comm));

before(async () => {
  github = await startFakeGithub({ user: template('user'), pull_requests: [first.pull, second.pull], search_items: [first.search] });
  app = await startHost(['--github-api-base', github.base, '--release-window-seconds', '2'], { attach: true });
  await until('the page', () => page().execute(() => document.readyState === 'complete'));
  const saved = await invoke(page(), 'saveDesktopGithubSettings', { repositories: 'acme/api', token: 'ghp_window_release' });
  assert.equal(saved.ok, true, saved.message);
  await invoke(page(), 'saveDesktopOnboardingState', { version: 1, completedAt: new Date().toISOString() });
  await savePreferences(page(), { boardFilterQuery: query, previews: noPreviews });
});
after(async () => {
  await app?.stop();
  github?.stop();
});

test('closed to the tray, the window is released; the cycle keeps the tray current; Show brings the new board', async () => {
  await reload(page());
  await page().execute(() => {
    location.hash = '#/';
  });
  await until('the first card', () => boardShows(titles.first), 60000);
  const before = windowProcesses().map(({ comm }) => comm);
  assert.ok(before.includes('quorvane-window'), `a window process runs while the window is open (${before})`);
  assert.ok(before.some((comm) => comm.startsWith('WebKitWebProces')), `the web engine runs in it (${before})`);

  await closeRequest(app.env);
  await until('the window to hide', async () => (await windowState(app.env)) === 'hidden');
  await until('the window to be released', () => windowProcesses().length === 0, 30000);
  assert.ok(app.log().includes('ending its process'), 'the log says why the window went');

  // GitHub changes while no window exists: the tray's queue follows within a cycle.
  // Asked for review just now, as GitHub then reports it.
  const now = new Date().toISOString().replace(/\.\d{3}Z$/, 'Z');
  const change = await fetch(`${github.base}/_fake/update`, {
    method: 'POST',
    body: JSON.stringify({
      pull_requests: [{ repository: 'acme/api', number: 12, item: { updated_at: now }, node: { updatedAt: now } }],
      search_items: [first.search, { ...second.search, updated_at: now }],
    }),
  });
  assert.equal(change.status, 200);
  // A cycle's own sync waits out the board's five minutes of freshness; the
  // tray's Sync now runs the same cycle at once.
  await trayClick(app.env, 'Sync now');
  await until('the tray to list the new pull request', async () => (await trayMenu(app.env)).some((entry) => entry.label?.includes(titles.second)), 60000);
  assert.equal(windowProcesses().length, 0, 'syncing needs no window');

  await trayClick(app.env, 'Show Quorvane');
  await until('the window to be shown', async () => (await windowState(app.env)) === 'viewable', 30000);
  await app.reattach();
  // A new window opens at the dashboard.
  await until('the dashboard with the new pull request', async () => ['', '#/'].includes(await page().execute(() => location.hash)) && (await boardShows(titles.second)), 30000);
  assert.ok(await boardShows(titles.first));
});
