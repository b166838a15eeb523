// A local code review in the real window: the "Code review" tab of a pull
// request whose repository is served from disk, a fake agent installed as
// `codex` in the test home, and real git making the mirror and worktree. One
// session walks the tab from before any run, through a run, the conversation
// navigator and a push that outdates the review, to the automatic review.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, constants, copyFileSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { Key } from 'webdriverio';
import { openPullRequest, template } from './github-data.js';
import { pushCommit, serveRepository, useHead } from './served-repository.js';
import { HOST, clickButton as clickButtonIn, invoke, reload, removeScratch, savePreferences, screenshot, startFakeGithub, startHost, syncFromTray as syncFromTrayOf, until } from './support.js';

const repository = 'octo-org/hello.world';
const previews = { pullRequestDetail: true, codeReviewDetail: true, automaticCodeReview: false, boardChat: false };

// Thirty lines; the pull request changes the first and the 25th, so the diff
// has two hunks and line 12 lies between them.
const lines = (changes = {}) =>
  Array.from({ length: 30 }, (_, index) => changes[index + 1] ?? (index === 0 ? 'Hello' : `Line ${index + 1}`)).join('\n') + '\n';
const pullRequestChanges = { 1: 'Hello, world', 25: 'Line 25, renamed' };

const finding = (title, lineStart, side) => ({
  title,
  body: `${title}: the change needs another look.`,
  priority: 'high',
  confidence: 0.9,
  category: 'bug',
  location: { filePath: 'README.md', lineStart, side },
});
const answer = {
  overallCorrectness: 'incorrect',
  overallExplanation: 'The greeting changed without its test.',
  overallConfidence: 0.8,
  findings: [
    finding('Greeting lost its full stop', 1, 'new'),
    finding('Renamed line breaks the numbering', 25, 'new'),
    finding('Old line 25 is still quoted elsewhere', 25, 'old'),
  ],
};

const comment = (id, login, body, line) => ({
  id: `PRRC_${id}`,
  author: { login, name: null, avatarUrl: '' },
  body,
  path: 'README.md',
  line,
  createdAt: '2026-01-26T19:12:00Z',
  updatedAt: '2026-01-26T19:12:00Z',
  url: `https://github.com/${repository}/pull/1#discussion_r${id}`,
});
const thread = (id, login, body, line) => ({
  id: `PRRT_${id}`,
  isResolved: false,
  isOutdated: false,
  path: 'README.md',
  line,
  startLine: null,
  diffSide: 'RIGHT',
  comments: { nodes: [comment(id, login, body, line)] },
});
const besideBody = 'Should the greeting keep its full stop?';
const outsideBody = 'Line twelve reads oddly next to this change.';

let github;
let app;
let served;
let bin;
let pr;
let pullRequestId;
const page = () => app.browser;
const bodyText = () => page().execute(() => document.body.textContent);
// Only lines already ended: a start may be writing its line while this reads.
const calls = () => (existsSync(join(bin, 'codex-calls.jsonl')) ? readFileSync(join(bin, 'codex-calls.jsonl'), 'utf8').split('\n').slice(0, -1).filter(Boolean) : []);
const reviews = async () => {
  const listed = await invoke(page(), 'listDesktopAiReviews', { pullRequestId });
  assert.equal(listed.ok, true, listed.message);
  return listed.value;
};
const buttonNamed = (name) =>
  page().execute(
    (name) => [...document.querySelectorAll('button')].find((button) => (button.getAttribute('aria-label') ?? button.textContent.trim()) === name)?.disabled ?? null,
    name,
  );
const clickButton = (name) => clickButtonIn(page(), name);
const chooseTab = (name) =>
  page().execute((name) => [...document.querySelectorAll('[role="tab"]')].find((tab) => tab.textContent.trim() === name).click(), name);

function scenario(extra = {}) {
  const event = { type: 'item.completed', item: { type: 'agent_message', text: JSON.stringify(answer) } };
  writeFileSync(join(bin, 'codex-scenario.json'), JSON.stringify({ stdoutLines: [JSON.stringify(event)], ...extra }));
}

// A push to the served branch, as GitHub then reports it: a new head commit and
// a newer update time (kept strictly increasing so every sync sees a change).
let lastStamp = 0;
async function pushToPullRequest(changes) {
  const head = pushCommit(served, { content: lines({ ...pullRequestChanges, ...changes }) });
  lastStamp = Math.max(Date.now(), lastStamp + 1000);
  const now = new Date(lastStamp).toISOString().replace(/\.\d{3}Z$/, 'Z');
  const moved = structuredClone(pr.pull);
  useHead(moved, head);
  const change = {
    pull_requests: [
      {
        repository,
        number: 1,
        item: { head: moved.item.head, updated_at: now },
        node: { headRefOid: head, updatedAt: now, commits: moved.node.commits, recentCommits: moved.node.recentCommits },
      },
    ],
    search_items: [{ ...pr.search, updated_at: now }],
  };
  const answered = await fetch(`${github.base}/_fake/update`, { method: 'POST', body: JSON.stringify(change) });
  assert.equal(answered.status, 200);
  return head;
}

const syncFromTray = () => syncFromTrayOf(app);

before(async () => {
  served = mkdtempSync(join(tmpdir(), 'quorvane-served-'));
  const head = serveRepository(served, { before: lines(), after: lines(pullRequestChanges) });
  pr = openPullRequest({ repository, number: 1, title: 'Greet the world', author: 'mona', createdHours: 4, idBase: 5000 });
  useHead(pr.pull, head);
  pr.pull.node.reviewThreads.nodes = [thread(1, 'hubot', besideBody, 1), thread(2, 'monalisa', outsideBody, 12)];
  github = await startFakeGithub({ user: template('user'), pull_requests: [pr.pull], search_items: [pr.search] });
  app = await startHost(['--github-api-base', github.base, '--github-web-base', `file://${served}`]);
  // The agent the review runs: a fake that prints one answer and notes each start.
  bin = join(app.env.HOME, '.local', 'bin');
  mkdirSync(bin, { recursive: true });
  copyFileSync(join(dirname(HOST), '..', 'tests', 'fakes', 'quorvane-fake-codex'), join(bin, 'codex'));

  await until('the page', () => page().execute(() => document.readyState === 'complete'));
  const saved = await invoke(page(), 'saveDesktopGithubSettings', { repositories: repository, token: 'ghp_code_review' });
  assert.equal(saved.ok, true, saved.message);
  assert.equal((await invoke(page(), 'syncDesktopGithubData', { force: true })).ok, true);
  await invoke(page(), 'saveDesktopOnboardingState', { version: 1, completedAt: new Date().toISOString() });
  await savePreferences(page(), { previews });
  pullRequestId = (await invoke(page(), 'getDesktopBoard', {})).value.items[0].id;
});
after(async () => {
  await app?.stop();
  github?.stop();
  if (served) removeScratch(served);
});

test('before any run the tab says so and shows each GitHub conversation beside its line or under the hunk list', async () => {
  await reload(page());
  await until('the reloaded page', () => page().execute(() => document.querySelector('header') !== null));
  await page().execute((id) => {
    location.hash = `#/pull-requests/${encodeURIComponent(id)}`;
  }, pullRequestId);
  await until('the detail tabs', () => page().execute(() => [...document.querySelectorAll('[role="tab"]')].some((tab) => tab.textContent.trim() === 'Code review')));
  await chooseTab('Code review');
  await until('the empty review', async () => (await bodyText()).includes('No code review has been run for this pull request yet.'));
  // Where each conversation landed: the slot of the diff line that holds it, or the list it is in.
  const place = (id) =>
    page().execute((id) => {
      const anchor = document.getElementById(id);
      if (anchor === null) return null;
      return {
        slot: anchor.closest('diffs-container > [slot]')?.getAttribute('slot') ?? null,
        list: anchor.closest('section[aria-label^="Conversations"]')?.getAttribute('aria-label') ?? null,
        text: anchor.textContent,
      };
    }, id);
  const beside = await until('the conversation beside its line', () => place('github-review-thread-PRRT_1'));
  assert.deepEqual({ slot: beside.slot, list: beside.list }, { slot: 'annotation-additions-1', list: null });
  assert.match(beside.text, /Should the greeting keep its full stop\?/);
  const outside = await until('the conversation outside the hunks', () => place('github-review-thread-PRRT_2'));
  assert.deepEqual({ slot: outside.slot, list: outside.list }, { slot: null, list: 'Conversations outside this visible hunk' });
  assert.match(outside.text, /Line twelve reads oddly next to this change\./);
  await screenshot(page(), 'code-review-before-run');
});

test('the Code review tab runs the agent once, joins a second start and shows its findings beside their lines', async () => {
  // The agent waits on a pipe the test opens once both starts are in, so the
  // running state is seen without anything sleeping.
  const hold = join(bin, 'hold');
  execFileSync('mkfifo', [hold]);
  scenario({ holdPipe: hold });
  await clickButton('Run review');
  await until('the running state', async () => (await buttonNamed('Running review')) === true);
  assert.match(await bodyText(), /The AI review is running\. GitHub review conversations remain visible below while it runs\./);
  // A second start from the page joins the run in flight.
  const second = invoke(page(), 'generateDesktopAiReview', { pullRequestId });
  // Opening the pipe without blocking succeeds only once the agent waits on it;
  // closing it again lets the agent go on.
  await until('the agent to wait on its hold', () => {
    try {
      closeSync(openSync(hold, constants.O_WRONLY | constants.O_NONBLOCK));
      return true;
    } catch {
      return false;
    }
  });
  scenario();
  await until('the finding', async () => (await bodyText()).includes('Greeting lost its full stop'), 60000);
  assert.equal((await second).ok, true, (await second).message);
  assert.equal(calls().length, 1, 'the agent ran once');
  const text = await bodyText();
  assert.match(text, /The greeting changed without its test\./);
  assert.match(text, /Full review\s*3 findings/);
  assert.match(text, /Local AI · not on GitHub/);
  // Each finding is also drawn beside its own line of the diff.
  const slots = await page().execute(() =>
    [...document.querySelectorAll('[id^="ai-review-comment-"]')].map((card) => card.closest('diffs-container > [slot]')?.getAttribute('slot') ?? null),
  );
  assert.deepEqual(slots.sort(), ['annotation-additions-1', 'annotation-additions-25', 'annotation-deletions-25']);
  await screenshot(page(), 'code-review-tab');
});

test('the navigator steps through the five conversations from the keyboard and focuses each anchor', async () => {
  const navigator = () =>
    page().execute(() => {
      const nav = document.querySelector('nav[aria-label="Review conversation navigation"]');
      return {
        counter: nav.querySelector('[aria-live="polite"]').textContent.trim(),
        selected: nav.querySelector('select').value,
        previousDisabled: nav.querySelector('button[aria-label="Previous review conversation"]').disabled,
        active: document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.id ?? '',
      };
    });
  const first = await navigator();
  assert.equal(first.counter, '1 of 5');
  assert.equal(first.previousDisabled, true);
  // From the tab list onwards by Tab alone, as a keyboard user would go.
  await page().execute(() => [...document.querySelectorAll('[role="tab"]')].find((tab) => tab.textContent.trim() === 'Code review').focus());
  for (let presses = 0; (await navigator()).active !== 'Next review conversation'; presses += 1) {
    assert.ok(presses < 40, 'Tab never reached "Next review conversation"');
    await page().keys(Key.Tab);
  }
  await page().keys(Key.Enter);
  const second = await until('the second entry', async () => {
    const state = await navigator();
    return state.counter === '2 of 5' && state;
  });
  assert.equal(second.active, second.selected, 'focus is on the second entry\'s anchor');
  assert.equal(second.previousDisabled, false);
  await screenshot(page(), 'code-review-navigator');
});

test('a push to the pull request marks the open review as changed code and offers a re-run', async () => {
  const head = await pushToPullRequest({ 30: 'Line 30, also touched' });
  await syncFromTray();
  await until('the review to read as outdated by the host', async () => (await reviews())[0]?.staleReason === 'code_changed');
  // The tab stays open through the sync and learns of it by itself.
  await until('the stale notice', async () => (await bodyText()).includes('Code changed since this review'));
  const text = await bodyText();
  assert.match(text, /These findings remain visible for context, but the effective pull request diff needs a fresh review\./);
  assert.match(text, /stale — re-run review/);
  assert.equal(await buttonNamed('Re-run review'), false);
  assert.equal(calls().length, 1, 'a push alone runs nothing while the background review is off');
  await screenshot(page(), 'code-review-stale');

  await clickButton('Re-run review');
  await until('the fresh review of the new head', async () => {
    const [run] = await reviews();
    return run?.headSha === head && run.isStale === false;
  });
  await until('the stale notice to go', async () => !(await bodyText()).includes('Code changed since this review'));
  assert.equal(calls().length, 2);
});

test('with Review cards in background on, a push is reviewed once after the sync and a sync with nothing new runs nothing', async () => {
  // Switched on in Settings like a user would; the review is current, so
  // finding the switch on reviews nothing.
  await page().execute(() => {
    location.hash = '#/settings';
  });
  const switchState = () =>
    page().execute(() => {
      const label = [...document.querySelectorAll('label')].find((element) => element.textContent.trim() === 'Review cards in background');
      const control = label && document.getElementById(label.htmlFor);
      return control ? { checked: control.getAttribute('aria-checked'), disabled: control.disabled } : null;
    });
  assert.deepEqual(await until('the background review switch', switchState), { checked: 'false', disabled: false });
  await page().execute(() => {
    const label = [...document.querySelectorAll('label')].find((element) => element.textContent.trim() === 'Review cards in background');
    const control = document.getElementById(label.htmlFor);
    control.scrollIntoView({ block: 'center' });
    control.click();
  });
  await until('the switch on', async () => (await switchState())?.checked === 'true');
  await screenshot(page(), 'code-review-background-switch');

  const head = await pushToPullRequest({ 30: 'Line 30, touched again' });
  await syncFromTray();
  await until('the automatic review of the new head', async () => {
    const [run] = await reviews();
    return run?.headSha === head && run.isStale === false;
  }, 60000);
  assert.equal(calls().length, 3, 'one automatic run for the push');

  // A sync with nothing new: the current review is kept. The next push proves
  // the passes in between ran and started nothing: it is reviewed exactly once more.
  await syncFromTray();
  const last = await pushToPullRequest({ 30: 'Line 30, touched a third time' });
  await syncFromTray();
  await until('the automatic review of the last head', async () => {
    const [run] = await reviews();
    return run?.headSha === last && run.isStale === false;
  }, 60000);
  assert.equal(calls().length, 4, 'nothing ran for the sync without changes');

  await page().execute((id) => {
    location.hash = `#/pull-requests/${encodeURIComponent(id)}`;
  }, pullRequestId);
  await until('the detail tabs', () => page().execute(() => [...document.querySelectorAll('[role="tab"]')].some((tab) => tab.textContent.trim() === 'Code review')));
  await chooseTab('Code review');
  // The tab reads the reviews again as it appears; until that answer is in it
  // shows the one it read last time.
  await until('the current review', async () => {
    const text = await bodyText();
    return text.includes('Full review') && text.includes(last.slice(0, 12));
  });
  assert.doesNotMatch(await bodyText(), /Code changed since this review/);
  assert.match(await bodyText(), new RegExp(last.slice(0, 12)));
  await screenshot(page(), 'code-review-automatic');
});
