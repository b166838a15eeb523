// Settings cards that reach beyond the app: local repository mirrors made with
// the real git from a local served repository, and the AI mode card, tried as
// a new user would in the real window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPullRequest, template } from './github-data.js';
import { serveRepository, useHead } from './served-repository.js';
import { invoke, reload, removeScratch, screenshot, startFakeGithub, startHost, until } from './support.js';
import { fill as fillLabelled } from './support.js';

let github;
let app;
let served;
const page = () => app.browser;
const bodyText = () => page().execute(() => document.body.textContent);
// A button by its text, inside the card whose caption is given.
const clickButton = (name, card) =>
  page().execute(
    (name, card) => {
      const scope = document.querySelector(`section[aria-label="${card}"]`);
      const target = [...scope.querySelectorAll('button')].find((element) => element.textContent.trim() === name);
      if (!target) throw new Error(`no button ${name}`);
      target.click();
    },
    name,
    card,
  );
const fieldId = (label) => page().execute((label) => [...document.querySelectorAll('label')].find((element) => element.textContent.trim() === label)?.htmlFor, label);
const fill = (label, value) => fillLabelled(page(), label, value);
const fieldValue = async (label) => page().execute((id) => document.getElementById(id).value, await fieldId(label));
// Settings as a fresh start of the app shows them: nothing cached.
const openSettings = async () => {
  await page().execute(() => {
    location.hash = '#/settings';
  });
  await reload(page());
  await until('the settings screen', async () => (await bodyText()).includes('Local repository mirrors'));
};
const aiCard = () => page().execute(() => document.querySelector('section[aria-label="AI mode"]')?.textContent ?? '');
before(async () => {
  served = mkdtempSync(join(tmpdir(), 'quorvane-served-'));
  const head = serveRepository(served);
  const { pull } = openPullRequest({ repository: 'octo-org/hello.world', number: 1, title: 'Greet the world', author: 'mona', createdHours: 4, idBase: 6000 });
  useHead(pull, head);
  // What GitHub itself lists, told apart from the mirror's answer by its name.
  pull.files = [{ sha: 'c'.repeat(40), filename: 'listed-by-github.md', status: 'modified', additions: 1, deletions: 1, changes: 2, patch: '@@ -1 +1 @@\n-Hello\n+Hello, world' }];
  github = await startFakeGithub({ user: template('user'), pull_requests: [pull], search_items: [] });
  app = await startHost(['--github-api-base', github.base, '--github-web-base', `file://${served}`]);
  await until('the page', () => page().execute(() => document.readyState === 'complete'));
  const saved = await invoke(page(), 'saveDesktopGithubSettings', { repositories: 'octo-org/hello.world', token: 'ghp_settings_tools' });
  assert.equal(saved.ok, true, saved.message);
  assert.equal((await invoke(page(), 'syncDesktopGithubData', { force: true })).ok, true);
  await invoke(page(), 'saveDesktopOnboardingState', { version: 1, completedAt: new Date().toISOString() });
});
after(async () => {
  await app?.stop();
  github?.stop();
  if (served) removeScratch(served);
});

const pullRequestId = async () => (await invoke(page(), 'getDesktopBoard', {})).value.items[0].id;
const mirrorsDir = () => join(app.root, 'data', 'app.quorvane.desktop', 'mirrors');

test('a diff makes a mirror the settings list, and deleting them all leaves none', async () => {
  const diff = await invoke(page(), 'getDesktopPullRequestDiff', { pullRequestId: await pullRequestId() });
  assert.equal(diff.ok, true, diff.message);
  assert.deepEqual(diff.value.files.map((file) => file.path ?? file.filename), ['README.md'], 'the files come from the mirror');

  await openSettings();
  await until('the mirror list', async () => (await bodyText()).includes('Mirrors (1)'));
  const text = await bodyText();
  assert.match(text, /git ready/);
  assert.match(text, /Using git version \d/);
  const row = await page().execute(() => document.querySelector('ul[aria-label="Mirrors"] li')?.textContent ?? '');
  assert.match(row, /octo-org\/hello\.world\s*[\d.]+ KiB/);
  await screenshot(page(), 'settings-mirrors');

  await clickButton('Delete all mirrors', 'Local repository mirrors');
  await until('no mirrors', async () => (await bodyText()).includes("No mirrors yet. Generating a brief creates one for that pull request's repository."));
  const disabled = await page().execute(() => [...document.querySelectorAll('button')].find((element) => element.textContent.trim() === 'Delete all mirrors').disabled);
  assert.equal(disabled, true);
  assert.deepEqual(existsSync(mirrorsDir()) ? readdirSync(mirrorsDir()) : [], []);
});

test('with a git that fails first on the path, the card says so and the diff comes from GitHub', async () => {
  const bin = join(app.env.HOME, '.local', 'bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'git'), '#!/bin/sh\necho "broken git" >&2\nexit 127\n');
  chmodSync(join(bin, 'git'), 0o755);
  try {
    await openSettings();
    await until('git not found', async () => (await bodyText()).includes('git not found'));
    assert.match(await bodyText(), /Install git and restart the app to enable local repository mirrors\./);
    const diff = await invoke(page(), 'getDesktopPullRequestDiff', { pullRequestId: await pullRequestId() });
    assert.equal(diff.ok, true, diff.message);
    assert.deepEqual(diff.value.files.map((file) => file.path ?? file.filename), ['listed-by-github.md']);
  } finally {
    execFileSync('rm', ['-f', join(bin, 'git')]);
  }
});

test('enabling OpenRouter without a key shows the refusal, and a reload reads Off', async () => {
  await openSettings();
  await until('the AI mode card', async () => (await aiCard()).includes('OpenRouter API key'));
  await page().execute(() => {
    const box = [...document.querySelectorAll('label')].find((element) => element.textContent.trim() === 'Enable AI mode').querySelector('input');
    if (!box.checked) box.click();
  });
  await clickButton('Save changes', 'AI mode');
  await until('the refusal', async () => (await page().execute(() => document.querySelector('section[aria-label="AI mode"] [role="alert"]')?.textContent ?? '')) !== '');
  const refusal = await page().execute(() => {
    const alert = document.querySelector('section[aria-label="AI mode"] [role="alert"]');
    return { text: alert.querySelector('span').textContent, red: /text-rose-700/.test(alert.className) };
  });
  assert.equal(refusal.text, 'An OpenRouter API key is required to enable AI mode.');
  assert.equal(refusal.red, true, 'the refusal is shown in red');
  // The intro itself says "Off by default", so the card's text alone cannot
  // tell a loaded form from a skeleton: wait for the form, then read it.
  await openSettings();
  await until('the form again', async () => (await fieldId('OpenRouter API key')) !== undefined);
  assert.equal(await page().execute(() => [...document.querySelectorAll('label')].find((element) => element.textContent.trim() === 'Enable AI mode').querySelector('input').checked), false);
  assert.doesNotMatch(await aiCard(), /Enabled/, 'the card reads Off');
});

test('a pasted key with spaces is saved trimmed and the field empties', async () => {
  await fill('OpenRouter API key', '  sk-or-v1-e2e-key  ');
  await page().execute(() => {
    const box = [...document.querySelectorAll('label')].find((element) => element.textContent.trim() === 'Enable AI mode').querySelector('input');
    if (!box.checked) box.click();
  });
  await clickButton('Save changes', 'AI mode');
  await until('the saved line', async () => (await aiCard()).includes('AI settings saved.'));
  await until('the badges', async () => {
    const text = await aiCard();
    return text.includes('Enabled') && text.includes('Key saved');
  });
  assert.equal(await fieldValue('OpenRouter API key'), '');
  const settings = await invoke(page(), 'getDesktopAiSettings', {});
  assert.equal(JSON.stringify(settings).includes('sk-or-v1-e2e-key'), false, 'the key never comes back to the page');
  await screenshot(page(), 'settings-ai-mode');
});

test('choosing Codex moves the OpenRouter default model to its own, keeps a custom one, and saves without a key', async () => {
  const codex = () =>
    page().execute(() => {
      const radio = [...document.querySelectorAll('input[type="radio"]')].find((input) => input.value === 'codex');
      radio.click();
    });
  const openRouter = () =>
    page().execute(() => {
      const radio = [...document.querySelectorAll('input[type="radio"]')].find((input) => input.value === 'openrouter');
      radio.click();
    });
  const openRouterDefault = await page().execute(() => [...document.querySelectorAll('label')].find((element) => element.textContent.trim() === 'Model')?.control?.placeholder);
  await fill('Model', openRouterDefault);
  await codex();
  await until('the Codex model', async () => (await fieldValue('Model')) === 'gpt-5.5');

  await openRouter();
  await fill('Model', 'my-own/model');
  await codex();
  assert.equal(await fieldValue('Model'), 'my-own/model');

  await fill('Model', '');
  await clickButton('Save changes', 'AI mode');
  await until('the saved line', async () => (await aiCard()).includes('AI settings saved.'));
  const settings = await invoke(page(), 'getDesktopAiSettings', {});
  assert.equal(settings.ok, true, settings.message);
  assert.equal(settings.value.provider, 'codex');
  assert.equal(settings.value.enabled, true);
});
