// Board chat in the real window, tried as a new user would: AI on and the
// "Board chat" preview on, a question answered in Markdown from the fake
// OpenRouter, the conversation back after closing, a new chat, and a
// rate-limited answer shown under its question.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPullRequest, template } from './github-data.js';
import { invoke, noPreviews, reload, savePreferences, screenshot, startFakeGithub, startFakeOpenRouter, startHost, until } from './support.js';

const previews = { ...noPreviews, boardChat: true };
const pr = openPullRequest({ repository: 'acme/api', number: 3, title: 'Cache the session lookup', author: 'mona', createdHours: 8, idBase: 3000 });

let github;
let openrouter;
let app;
const page = () => app.browser;
const panelText = () => page().execute(() => document.querySelector('section[aria-label="Board chat"]')?.textContent ?? '');
const click = (name) =>
  page().execute((name) => {
    const target = [...document.querySelectorAll('button')].find((button) => (button.getAttribute('aria-label') ?? button.textContent.trim()) === name);
    if (!target) throw new Error(`no button ${name}`);
    target.click();
  }, name);
async function ask(question) {
  const field = await page().$('textarea[aria-label="Your question"]');
  await field.setValue(question);
  await click('Send');
}
const sentMessages = async () => (await openrouter.requests()).map((request) => JSON.parse(request.body).messages);

before(async () => {
  github = await startFakeGithub({ user: template('user'), pull_requests: [pr.pull], search_items: [] });
  openrouter = await startFakeOpenRouter({
    answers: [
      { completion: 'Start with **Cache the session lookup**: mona is waiting on you.\n\n![tracker](http://127.0.0.1:9/pixel.png)', delayMs: 1500 },
      { status: 429, body: { error: { message: 'Too many requests' } } },
    ],
    default: { completion: 'Fine.' },
  });
  app = await startHost(['--github-api-base', github.base, '--openrouter-base', openrouter.base]);
  await until('the page', () => page().execute(() => document.readyState === 'complete'));
  assert.equal((await invoke(page(), 'saveDesktopGithubSettings', { repositories: 'acme/api', token: 'ghp_board_chat' })).ok, true);
  assert.equal((await invoke(page(), 'syncDesktopGithubData', { force: true })).ok, true);
  assert.equal((await invoke(page(), 'saveDesktopAiSettings', { apiKey: 'sk-or-board-chat', provider: 'openrouter', model: 'test/chat-model', enabled: true })).ok, true);
  await invoke(page(), 'saveDesktopOnboardingState', { version: 1, completedAt: new Date().toISOString() });
  await savePreferences(page(), { boardFilterQuery: '', previews });
  await reload(page());
  await until('the reloaded page', () => page().execute(() => document.querySelector('header') !== null));
  await page().execute(() => {
    location.hash = '#/';
  });
  await until('the card', () => page().execute(() => document.querySelector('article[id^="dashboard-pr-card-"]') !== null));
});
after(async () => {
  await app?.stop();
  github?.stop();
  openrouter?.stop();
});

test('a question gets a Markdown answer without its image, and the conversation survives closing the panel', async () => {
  await until('the launcher', () => page().execute(() => document.querySelector('button[aria-label="Open the board chat"]') !== null));
  await click('Open the board chat');
  await until('the panel', async () => (await panelText()).includes('Board chat'));
  assert.equal(await page().execute(() => document.activeElement?.getAttribute('aria-label')), 'Your question');
  await ask('What should I look at first?');
  await until('the thinking line', async () => (await panelText()).includes('Thinking…'));
  await until('the answer', async () => (await panelText()).includes('mona is waiting on you.'));
  assert.equal(await page().execute(() => document.querySelector('section[aria-label="Board chat"] strong')?.textContent), 'Cache the session lookup');
  assert.equal(await page().execute(() => document.querySelectorAll('section[aria-label="Board chat"] img').length), 0, 'no image is loaded');
  await screenshot(page(), 'board-chat');

  await click('Close chat');
  await until('the panel to close', async () => (await panelText()) === '');
  await click('Open the board chat');
  await until('the conversation again', async () => (await panelText()).includes('mona is waiting on you.'));
  const order = await page().execute(() => [...document.querySelectorAll('section[aria-label="Board chat"] li')].map((item) => item.textContent.trim().slice(0, 20)));
  assert.deepEqual(order, ['What should I look a', 'Start with Cache the']);
});

test('a new chat sends no earlier message, and a rate-limited answer shows its sentence under the question', async () => {
  await click('Start a new chat');
  await until('an empty conversation', async () => !(await panelText()).includes('mona is waiting on you.'));
  await ask('Anything stalled?');
  await until('the rate-limit sentence', async () => (await panelText()).includes('OpenRouter rate limit reached. Wait a moment and try again.'));
  assert.match(await panelText(), /Anything stalled\?/);
  const sent = await sentMessages();
  assert.equal(sent.length, 2);
  const second = JSON.stringify(sent[1]);
  assert.match(second, /Anything stalled\?/);
  assert.doesNotMatch(second, /What should I look at first\?/, 'the new chat starts without the old thread');
});

test('each board filter keeps its own conversation', async () => {
  const useFilter = async (query) => {
    await savePreferences(page(), { boardFilterQuery: query });
    await reload(page());
    await until('the reloaded page', () => page().execute(() => document.querySelector('header') !== null));
    // The launcher appears once the page knows AI is on.
    await until('the launcher', () => page().execute(() => document.querySelector('button[aria-label="Open the board chat"]') !== null));
    await click('Open the board chat');
    await until('the panel', async () => (await panelText()).includes('Board chat'));
  };
  const bubbles = () => page().execute(() => [...document.querySelectorAll('section[aria-label="Board chat"] li')].map((item) => item.textContent.trim()));

  await useFilter('');
  await ask('First board question');
  await until('its answer', async () => (await bubbles()).length === 2);

  await useFilter('label:bug');
  await until('an empty conversation', async () => (await panelText()).includes('Ask anything about the pull requests on your applied board'));
  assert.deepEqual(await bubbles(), []);
  await ask('Second board question');
  await until('its answer', async () => (await bubbles()).length === 2);

  await useFilter('');
  await until('the first conversation', async () => (await bubbles()).length === 2);
  assert.deepEqual(await bubbles(), ['First board question', 'Fine.']);
});
