// A local code review in the real window: the "Code review" tab of a pull
// request whose repository is served from disk, a fake agent installed as
// `codex` in the test home, and real git making the mirror and worktree.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { openPullRequest, template } from './github-data.js';
import { serveRepository, useHead } from './served-repository.js';
import { HOST, invoke, removeScratch, screenshot, startFakeGithub, startHost, until } from './support.js';

const previews = JSON.stringify({ pullRequestDetail: true, codeReviewDetail: true, automaticCodeReview: false, boardChat: false });
const answer = {
  overallCorrectness: 'incorrect',
  overallExplanation: 'The greeting changed without its test.',
  overallConfidence: 0.8,
  findings: [
    {
      title: 'Greeting lost its full stop',
      body: 'The new line drops the punctuation the old tests expect.',
      priority: 'high',
      confidence: 0.9,
      category: 'bug',
      location: { filePath: 'README.md', lineStart: 1, side: 'new' },
    },
  ],
};

let github;
let app;
let served;
let bin;
const page = () => app.browser;
const bodyText = () => page().execute(() => document.body.textContent);
const calls = () => (existsSync(join(bin, 'codex-calls.jsonl')) ? readFileSync(join(bin, 'codex-calls.jsonl'), 'utf8').trim().split('\n').filter(Boolean) : []);

before(async () => {
  served = mkdtempSync(join(tmpdir(), 'quorvane-served-'));
  const head = serveRepository(served);
  const { pull, search } = openPullRequest({ repository: 'octo-org/hello.world', number: 1, title: 'Greet the world', author: 'mona', createdHours: 4, idBase: 5000 });
  useHead(pull, head);
  github = await startFakeGithub({ user: template('user'), pull_requests: [pull], search_items: [search] });
  app = await startHost(['--github-api-base', github.base, '--github-web-base', `file://${served}`]);
  // The agent the review runs: a fake that prints one answer and notes each start.
  bin = join(app.env.HOME, '.local', 'bin');
  mkdirSync(bin, { recursive: true });
  copyFileSync(join(dirname(HOST), '..', 'tests', 'fakes', 'quorvane-fake-codex'), join(bin, 'codex'));
  const event = { type: 'item.completed', item: { type: 'agent_message', text: JSON.stringify(answer) } };
  writeFileSync(join(bin, 'codex-scenario.json'), JSON.stringify({ stdoutLines: [JSON.stringify(event)], delayMs: 800 }));

  await until('the page', () => page().execute(() => document.readyState === 'complete'));
  const saved = await invoke(page(), 'saveDesktopGithubSettings', { repositories: 'octo-org/hello.world', token: 'ghp_code_review' });
  assert.equal(saved.ok, true, saved.message);
  assert.equal((await invoke(page(), 'syncDesktopGithubData', { force: true })).ok, true);
  await invoke(page(), 'saveDesktopOnboardingState', { version: 1, completedAt: new Date().toISOString() });
  await page().execute((previews) => localStorage.setItem('vellicor:experimental-features:v1', previews), previews);
});
after(async () => {
  await app?.stop();
  github?.stop();
  if (served) removeScratch(served);
});

test('the Code review tab runs the agent once, joins a second start and shows its finding beside the line', async () => {
  const board = await invoke(page(), 'getDesktopBoard', {});
  const id = board.value.items[0].id;
  await page().refresh();
  await until('the reloaded page', () => page().execute(() => document.querySelector('header') !== null));
  await page().execute((id) => {
    location.hash = `#/pull-requests/${encodeURIComponent(id)}`;
  }, id);
  await until('the detail tabs', () => page().execute(() => [...document.querySelectorAll('[role="tab"]')].some((tab) => tab.textContent.trim() === 'Code review')));
  await page().execute(() => [...document.querySelectorAll('[role="tab"]')].find((tab) => tab.textContent.trim() === 'Code review').click());
  await until('the empty review', async () => (await bodyText()).includes('No code review has been run for this pull request yet.'));

  await page().execute(() => [...document.querySelectorAll('button')].find((button) => button.textContent.trim() === 'Run review').click());
  await until('the running state', () =>
    page().execute(() => [...document.querySelectorAll('button')].some((button) => button.textContent.trim() === 'Running review' && button.disabled)),
  );
  // A second start from the page joins the run in flight.
  const second = invoke(page(), 'generateDesktopAiReview', { pullRequestId: id });
  await until('the finding', async () => (await bodyText()).includes('Greeting lost its full stop'), 60000);
  assert.equal((await second).ok, true, (await second).message);
  assert.equal(calls().length, 1, 'the agent ran once');
  const text = await bodyText();
  assert.match(text, /The greeting changed without its test\./);
  assert.match(text, /Local AI · not on GitHub/);
  await screenshot(page(), 'code-review-tab');
});
