// The app's frame on the real host with the fake GitHub: the first-run
// redirect, onboarding that stores the token in the vault and syncs, settings
// that refresh the board, the tray while the window is hidden, a second start,
// and pull-request text from GitHub that must stay inert.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openPullRequest } from './github-data.js';
import { closeRequest, invoke, preferences, removeScratch, screenshot, startFakeGithub, startHost, trayClick, trayMenu, until, windowState } from './support.js';
import { fill as fillLabelled } from './support.js';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'github');
const template = (name) => JSON.parse(readFileSync(join(fixtures, `${name}.json`), 'utf8'));
const token = 'ghp_shell_e2e_token_0123456789';
const hour = 3600_000;
const ago = (hours) => new Date(Date.now() - hours * hour).toISOString().replace(/\.\d{3}Z$/, 'Z');

const pullRequest = (fields) => openPullRequest({ ...fields, idBase: 7000 });

const hostileTitle = '<script>window.__pwned = 1</script><img src=x onerror="window.__pwned = 2">Hostile title';
let github;
let app;
const page = () => app.browser;
const hash = () => page().execute(() => location.hash);
const texts = (selector) => page().execute((selector) => [...document.querySelectorAll(selector)].map((element) => element.textContent.trim()), selector);
const cardTitles = () => texts('article[id^="dashboard-pr-card-"] h3');
const heading = () => texts('main h1');
const clickByName = (name, selector = 'button, a') =>
  page().execute(
    (name, selector) => {
      const target = [...document.querySelectorAll(selector)].find((element) => (element.getAttribute('aria-label') ?? element.textContent.trim()) === name);
      if (!target) throw new Error(`nothing named ${name}`);
      target.click();
    },
    name,
    selector,
  );
// The input a label names, typed into like a user would.
const fill = (label, value) => fillLabelled(page(), label, value);
// Every regular file under a directory.
function filesUnder(directory) {
  return readdirSync(directory).flatMap((name) => {
    const path = join(directory, name);
    const kind = statSync(path);
    return kind.isDirectory() ? filesUnder(path) : kind.isFile() ? [path] : [];
  });
}
const fakeRequests = async () => (await github.requests()).filter((request) => !request.path.startsWith('/_fake'));

// Notes every request an image address on this machine would make.
const probeHits = [];
const probeServer = createServer((request, response) => {
  probeHits.push(request.url);
  response.end();
});

before(async () => {
  await new Promise((resolve) => probeServer.listen(0, '127.0.0.1', resolve));
  const probe = probeServer.address().port;
  const pulls = [
    pullRequest({ repository: 'acme/api', number: 101, title: 'Add rate limiting to the public API', body: 'Plain **text**.', author: 'mona', createdHours: 5 }),
    pullRequest({
      repository: 'acme/api', number: 102, title: hostileTitle, author: 'hubot', createdHours: 4,
      body: [
        '<script>window.__pwned = 3</script>',
        '[click me](javascript:window.__pwned=4)',
        `![probe](http://127.0.0.1:${probe}/_probe.png) ![probe](https://127.0.0.1/_probe.png)`,
      ].join('\n\n'),
    }),
  ];
  github = await startFakeGithub({ user: template('user'), pull_requests: pulls.map((entry) => entry.pull), search_items: pulls.map((entry) => entry.search) });
  app = await startHost(['--github-api-base', github.base]);
});
after(async () => {
  await app?.stop();
  github?.stop();
  probeServer.close();
});

test('a first start opens onboarding, and Settings stays reachable without a token', async () => {
  await until('the onboarding screen', async () => (await hash()) === '#/onboarding' && (await heading()).includes('First run setup'));
  assert.match((await texts('main'))[0], /Step 1 of 5/);
  await screenshot(page(), 'quorvane-onboarding-slide');

  await clickByName('Settings', 'header a');
  await until('the settings screen', async () => (await heading()).includes('Settings'));
  await until('the GitHub settings', async () => (await texts('section[aria-label="GitHub connection"] span')).includes('Not configured'));
  assert.equal(await hash(), '#/settings');
  await screenshot(page(), 'quorvane-settings-no-token');

  await clickByName('View onboarding');
  await until('the onboarding screen again', async () => (await hash()) === '#/onboarding');
});

test('saving GitHub settings in onboarding keeps the token in the vault, syncs and opens the dashboard', async () => {
  await until('the skip button', async () => (await texts('button')).includes('Skip intro'));
  await clickByName('Skip intro');
  await until('the setup form', async () => (await texts('main h2')).includes('Connect the repositories you review'));
  await fill('Read-only GitHub token', token);
  await fill('Repositories', 'acme/api');
  await fill('Your GitHub username', 'octocat');
  await screenshot(page(), 'quorvane-onboarding-setup');
  await clickByName('Save and sync');

  await until('the dashboard with the synced pull requests', async () => (await hash()) === '#/' && (await cardTitles()).length === 2, 60000);
  await screenshot(page(), 'quorvane-dashboard');

  const status = await invoke(page(), 'getDesktopGithubSettingsStatus', {});
  assert.equal(status.value.tokenConfigured, true);
  const onboarding = (await invoke(page(), 'getDesktopOnboardingState', {})).value;
  assert.equal(onboarding.version, 1);
  assert.ok(onboarding.completedAt && onboarding.introSkippedAt, JSON.stringify(onboarding));
  assert.equal((await preferences(page())).boardFilterQuery, 'is:open user-review-requested:@me');

  // The sync reached GitHub; on disk the token exists only inside the encrypted vault.
  assert.ok((await fakeRequests()).some((request) => request.path === '/graphql'));
  const files = filesUnder(app.root);
  assert.deepEqual(files.filter((path) => readFileSync(path).includes(token)), []);
  assert.ok(files.some((path) => path.endsWith('github-token.stronghold')), 'the vault file exists');
});

test('a hostile pull request renders inert', async () => {
  const titles = await cardTitles();
  assert.ok(titles.includes(hostileTitle.replace(/<[^>]*>/g, '')) || titles.includes(hostileTitle), titles.join(' | '));
  const page_ = await page().execute(() => ({
    pwned: window.__pwned ?? null,
    inlineScripts: [...document.querySelectorAll('script')].filter((script) => !script.src).length,
    handlers: document.querySelectorAll('[onerror]').length,
    javascriptLinks: document.querySelectorAll('a[href^="javascript:" i]').length,
    localImages: [...document.images].filter((image) => /127\.0\.0\.1/.test(image.src)).length,
  }));
  assert.deepEqual(page_, { pwned: null, inlineScripts: 0, handlers: 0, javascriptLinks: 0, localImages: 0 });
  assert.deepEqual(probeHits, []);
});

test('saving attention thresholds refreshes the board', async () => {
  const stalledTab = async () => (await texts('[role="group"][aria-label="Status filter"] button')).find((text) => text.startsWith('Stalled'));
  assert.equal(await stalledTab(), 'Stalled · 0');
  await clickByName('Settings', 'header a');
  await until('the thresholds', async () => (await texts('label')).includes('Elevated after (hours)'));
  await fill('Elevated after (hours)', '1h');
  await fill('Overdue after (hours)', '2');
  await clickByName('Save changes', 'section[aria-label="Attention timing"] button');
  await until('the saved status', async () => (await texts('section[aria-label="Attention timing"] [role="status"]')).includes('Saved'));
  await screenshot(page(), 'quorvane-settings');
  await page().execute(() => document.querySelector('main').parentElement.scrollTo(0, 1e6));
  await screenshot(page(), 'quorvane-settings-lower');
  assert.deepEqual((await invoke(page(), 'getDesktopAttentionSettings', {})).value, { elevatedAfterHours: 1, overdueAfterHours: 2 });

  await clickByName('Home', 'header a');
  await until('both pull requests stalled', async () => (await stalledTab()) === 'Stalled · 2');
});

test('closing the window hides it; the tray lists the queue and its Sync now still syncs', async () => {
  const menu = await until('the fed tray menu', async () => {
    const labels = (await trayMenu(app.env)).map((entry) => entry.label);
    return labels.some((label) => label.startsWith('Last synced ')) && labels.includes('acme/api #101: Add rate limiting to the public API') ? labels : null;
  });
  assert.ok(menu.includes('Your turn - opens in browser'));

  await closeRequest(app.env);
  await until('the window to hide', async () => (await windowState(app.env)) === 'hidden');
  const before = (await fakeRequests()).length;
  await trayClick(app.env, 'Sync now');
  await until('a forced sync to reach GitHub', async () => (await fakeRequests()).length > before);
  assert.equal(await windowState(app.env), 'hidden');

  await trayClick(app.env, 'Settings');
  await until('the settings screen from the tray', async () => (await windowState(app.env)) === 'viewable' && (await hash()) === '#/settings');

  // A pull request of the queue opens on GitHub in the desktop's browser.
  const opened = app.opened().length;
  await trayClick(app.env, 'acme/api #101: Add rate limiting to the public API');
  await until('the browser', () => app.opened().length === opened + 1);
  assert.match(app.opened().at(-1), /\/acme\/api\/pull\/101$/);
});

test("the page's uncaught failures reach the host's log at level Error", async () => {
  await page().execute(() => {
    setTimeout(() => {
      throw new TypeError('e2e uncaught failure');
    });
    void Promise.reject(new Error('e2e unhandled rejection'));
  });
  await until('both records', () => app.log().includes('e2e uncaught failure') && app.log().includes('e2e unhandled rejection'));
  // The log writes each record on one line, with its line breaks escaped.
  assert.match(app.log(), /\[webview:[^\]]*\]\[ERROR\] renderer error: TypeError\\ne2e uncaught failure/);
  assert.match(app.log(), /\[webview:[^\]]*\]\[ERROR\] unhandled promise rejection: Error\\ne2e unhandled rejection/);
});

test('a second start opens the dashboard directly', async () => {
  const root = app.root;
  await app.stopKeeping();
  app = null;
  try {
    app = await startHost(['--github-api-base', github.base], { root });
    // The page opens at index.html without a fragment: the dashboard's address.
    const seen = new Set();
    await until('the dashboard', async () => {
      seen.add(await hash());
      return (await cardTitles()).length === 2;
    });
    seen.add(await hash());
    assert.deepEqual([...seen].filter((entry) => entry !== '' && entry !== '#/'), []);
  } finally {
    await app?.stop();
    app = null;
    removeScratch(root);
  }
});
