// The window's theme on the real host, in one session (starting the app is
// the expensive part): under a desktop that prefers dark (GTK_THEME ending in
// ":dark", as with no settings portal on the bus) the window draws the dark
// tokens; then every screen, in Light and then in Dark chosen through
// Settings, passes axe's colour-contrast rule (WCAG AA, 4.5:1 for text).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { openPullRequest, template } from './github-data.js';
import { clickButton, invoke, noPreviews, reload, savePreferences, screenshot, startFakeGithub, startHost, until } from './support.js';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const query = 'is:open review-requested:octocat';
const pulls = [
  { number: 7, title: 'Retry the widget fetch', author: 'mona', createdHours: 30 },
  { number: 8, title: 'Cache the session lookup', author: 'hubot', createdHours: 6 },
].map((pull) => openPullRequest({ repository: 'acme/api', idBase: 7100, ...pull }));
const firstId = 'github:acme~api:7';

let github;
let app;
let desktopTheme;
const page = () => app.browser;

// The tokens the window draws with: the root's class and the page's background.
// The colour is read back through a canvas: the engine reports oklch() as written.
const drawn = () =>
  page().execute(() => {
    const context = document.createElement('canvas').getContext('2d');
    context.fillStyle = getComputedStyle(document.body).backgroundColor;
    context.fillRect(0, 0, 1, 1);
    const [r, g, b] = context.getImageData(0, 0, 1, 1).data;
    return { darkClass: document.documentElement.classList.contains('dark'), backgroundLuminance: (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255 };
  });

async function go(hash, ready) {
  await page().execute((hash) => {
    location.hash = hash;
  }, hash);
  await until(`the screen at ${hash}`, () => page().execute((ready) => document.querySelector(ready) !== null, ready));
}

// The contrast violations on the page as it stands, one line each.
async function contrastViolations() {
  const loaded = await page().execute(() => typeof window.axe === 'object');
  if (!loaded) await page().execute(`${axeSource}\nreturn true;`);
  // Let a screen that just appeared settle its transitions before measuring.
  return page().executeAsync((done) => {
    setTimeout(() => {
      window.axe
        .run(document, { runOnly: { type: 'rule', values: ['color-contrast'] }, resultTypes: ['violations'] })
        .then((result) =>
          done(
            result.violations.flatMap((violation) =>
              violation.nodes.map((node) => `${node.html.slice(0, 160)}: ${node.any.map((check) => check.message).join('; ')}`),
            ),
          ),
        )
        .catch((error) => done([`axe failed: ${String(error)}`]));
    }, 400);
  });
}

const screens = [
  { name: 'the onboarding', open: () => go('#/onboarding', 'main, [role="main"], h1') },
  { name: 'the dashboard', open: () => go('#/', 'article[id^="dashboard-pr-card-"]') },
  {
    name: 'the keyboard help over the dashboard',
    open: async () => {
      await go('#/', 'article[id^="dashboard-pr-card-"]');
      await page().keys(['?']);
      await until('the help', () => page().execute(() => document.querySelector('[role="dialog"] kbd') !== null));
    },
    close: () => page().keys(['Escape']),
  },
  {
    name: 'the snooze dialog, opened from the keyboard',
    open: async () => {
      await go('#/', 'article[id^="dashboard-pr-card-"]');
      await page().keys(['j']);
      await until('the first card focused', () => page().execute(() => document.activeElement?.matches('article[id^="dashboard-pr-card-"]') === true));
      await page().keys(['s']);
      await until('the snooze dialog', () => page().execute(() => document.querySelector('[role="dialog"] ul[aria-label="Snooze until"]') !== null));
    },
    close: () => page().keys(['Escape']),
  },
  {
    name: 'the detail drawer',
    open: async () => {
      await go('#/', 'article[id^="dashboard-pr-card-"]');
      await clickButton(page(), 'Expand acme/api #7 details');
      await until('the drawer', () => page().execute(() => document.querySelector('[role="dialog"]')?.innerText.includes('Retry the widget fetch') === true));
    },
    close: () => page().keys(['Escape']),
  },
  { name: 'the detail screen', open: () => go(`#/pull-requests/${encodeURIComponent(firstId)}`, 'main h1, h1') },
  { name: 'Settings', open: () => go('#/settings', 'input[name="theme"]') },
];

async function chooseTheme(label) {
  await go('#/settings', 'input[name="theme"]');
  await page().execute((label) => {
    const radio = [...document.querySelectorAll('input[name="theme"]')].find((input) => input.closest('label')?.textContent.trim() === label);
    radio.click();
  }, label);
  await until(`the ${label} theme stored`, async () => (await invoke(page(), 'getDesktopPreferences', {})).value.theme === label.toLowerCase());
}

async function everyScreenPassesContrast(theme) {
  const found = [];
  for (const screen of screens) {
    await screen.open();
    const scheme = await drawn();
    assert.equal(scheme.darkClass, theme === 'dark', `${screen.name} is drawn ${theme}`);
    for (const line of await contrastViolations()) found.push(`${theme}, ${screen.name}: ${line}`);
    await screenshot(page(), `theme-${theme}-${screen.name.replace(/[^a-z]+/gi, '-')}`);
    await screen.close?.();
  }
  assert.deepEqual(found, [], 'text meets 4.5:1 everywhere');
}

before(async () => {
  // The desktop prefers dark through GTK_THEME: the host's own environment.
  desktopTheme = process.env.GTK_THEME;
  process.env.GTK_THEME = 'Adwaita:dark';
  github = await startFakeGithub({ user: template('user'), pull_requests: pulls.map((pull) => pull.pull), search_items: pulls.map((pull) => pull.search) });
  app = await startHost(['--github-api-base', github.base]);
  await until('the page', () => page().execute(() => document.readyState === 'complete'));
  assert.equal((await invoke(page(), 'saveDesktopGithubSettings', { repositories: 'acme/api', token: 'ghp_theme' })).ok, true);
  assert.equal((await invoke(page(), 'syncDesktopGithubData', { force: true })).ok, true);
  await invoke(page(), 'saveDesktopOnboardingState', { version: 1, completedAt: new Date().toISOString() });
  await savePreferences(page(), { previews: { ...noPreviews, pullRequestDetail: true }, boardFilterQuery: query });
  await reload(page());
  await go('#/', 'article[id^="dashboard-pr-card-"]');
});
after(async () => {
  await app?.stop();
  github?.stop();
  if (desktopTheme === undefined) delete process.env.GTK_THEME;
  else process.env.GTK_THEME = desktopTheme;
});

test('under a desktop that prefers dark, the window draws the dark tokens while the theme is System', async () => {
  assert.equal((await invoke(page(), 'getDesktopPreferences', {})).value.theme, 'system');
  assert.equal((await invoke(page(), 'desktop_color_scheme', {})).value, 'dark');
  const scheme = await until('the dark tokens', async () => {
    const now = await drawn();
    return now.darkClass ? now : null;
  });
  assert.ok(scheme.backgroundLuminance < 0.2, `a dark page background (luminance ${scheme.backgroundLuminance})`);
});

test('every screen passes the contrast check in Light', async () => {
  await chooseTheme('Light');
  const scheme = await drawn();
  assert.equal(scheme.darkClass, false);
  assert.ok(scheme.backgroundLuminance > 0.8, `a light page background (luminance ${scheme.backgroundLuminance})`);
  await everyScreenPassesContrast('light');
});

test('every screen passes the contrast check in Dark', async () => {
  await chooseTheme('Dark');
  await everyScreenPassesContrast('dark');
});

test('back on System after a chosen theme, the window follows the dark desktop again', async () => {
  await chooseTheme('System');
  await until('the dark tokens again', async () => (await drawn()).darkClass);
});
