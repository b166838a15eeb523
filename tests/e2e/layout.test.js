// The dashboard at 960×640, the smallest window it is laid out for, with AI on
// and the board chat available: nothing may sit on top of a control, neither
// with the chat closed (its launcher) nor with the chat open (its panel). One
// session: starting the app is the expensive part.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPullRequest, template } from './github-data.js';
import { clickButton, invoke, noPreviews, reload, savePreferences, screenshot, startFakeGithub, startFakeOpenRouter, startHost, until } from './support.js';

const width = 960;
const height = 640;
// A stored board filter: background AI updates follow only an applied one.
const query = 'is:open review-requested:octocat';
const previews = { ...noPreviews, pullRequestDetail: true, boardChat: true };
const pulls = [
  { number: 1, title: 'Retry the widget fetch with back-off', author: 'mona', createdHours: 30 },
  { number: 2, title: 'Cache the session lookup', author: 'hubot', createdHours: 8 },
  { number: 3, title: 'Document the rate limits', author: 'lena', createdHours: 3 },
].map((pull) => openPullRequest({ repository: 'acme/api', idBase: 7000, ...pull }));
const ids = pulls.map((pull) => `github:acme~api:${String(pull.pull.item.number)}`);
// One answer serves every model call: the turn inference reads "turns", the
// dashboard the rest; the cards then carry their AI boxes, as a user sees them.
const answer = {
  turns: pulls.map((pull, index) => ({
    pullRequestId: ids[index],
    owner: 'viewer',
    rationale: 'Nobody has answered the request yet.',
    evidence: [pull.pull.node.timelineItems.nodes[0].createdAt, pull.pull.node.createdAt],
    confidence: 'high',
  })),
  startHere: {
    headline: 'Three fresh requests: the fetch retry first.',
    entries: [{ pullRequestId: ids[0], kind: 'first_pass', why: 'mona is waiting on your first read of the retry loop.' }],
  },
  whatMoved: { entries: [] },
  cards: ids.map((id) => ({
    pullRequestId: id,
    summary: 'A small change with a **clear** purpose.',
    sinceYouLooked: 'Nothing yet: you have not reviewed it.',
    nextAction: 'Read it and decide.',
    machineSummary: 'A small change; no review yet.',
  })),
};

let github;
let openrouter;
let app;
const page = () => app.browser;

// Every control a user can see in the window whose centre is not the control
// itself (or something inside it): what covers it is named. A control counts
// as seen when its centre lies inside the window and inside every box that
// clips it (a scrolled list, the page's own scroll area).
const coveredControls = () =>
  page().execute(() => {
    const describe = (element) => {
      const name = element.getAttribute('aria-label') ?? element.getAttribute('placeholder') ?? element.textContent.trim().slice(0, 40);
      return `${element.tagName.toLowerCase()} "${name}"`;
    };
    const clipsContent = (element) => getComputedStyle(element).overflow !== 'visible';
    const seen = (element) => {
      if (element.closest('[aria-hidden="true"], [inert]') !== null) return null;
      const style = getComputedStyle(element);
      if (style.visibility !== 'visible' || style.pointerEvents === 'none') return null;
      const box = element.getBoundingClientRect();
      if (box.width < 2 || box.height < 2) return null;
      const x = box.left + box.width / 2;
      const y = box.top + box.height / 2;
      if (x < 0 || y < 0 || x >= window.innerWidth || y >= window.innerHeight) return null;
      for (let ancestor = element.parentElement; ancestor !== null; ancestor = ancestor.parentElement) {
        if (!clipsContent(ancestor)) continue;
        const clip = ancestor.getBoundingClientRect();
        if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) return null;
      }
      return { x, y };
    };
    const checked = [];
    const covered = [];
    for (const control of document.querySelectorAll('button, a[href], input, select, textarea, [role="button"], [role="tab"]')) {
      const centre = seen(control);
      if (centre === null) continue;
      checked.push(describe(control));
      const hit = document.elementFromPoint(centre.x, centre.y);
      if (hit === null || !control.contains(hit)) covered.push(`${describe(control)} under ${hit === null ? 'nothing' : describe(hit)}`);
    }
    return { checked, covered };
  });

before(async () => {
  github = await startFakeGithub({ user: template('user'), pull_requests: pulls.map((pull) => pull.pull), search_items: pulls.map((pull) => pull.search) });
  openrouter = await startFakeOpenRouter({ default: { completion: JSON.stringify(answer) } });
  app = await startHost(['--github-api-base', github.base, '--openrouter-base', openrouter.base]);
  await until('the page', () => page().execute(() => document.readyState === 'complete'));
  const saved = await invoke(page(), 'saveDesktopGithubSettings', { repositories: 'acme/api', token: 'ghp_layout' });
  assert.equal(saved.ok, true, saved.message);
  assert.equal((await invoke(page(), 'syncDesktopGithubData', { force: true })).ok, true);
  const ai = await invoke(page(), 'saveDesktopAiSettings', { apiKey: 'sk-or-layout', provider: 'openrouter', model: 'test/layout-model', enabled: true });
  assert.equal(ai.ok, true, ai.message);
  await invoke(page(), 'saveDesktopOnboardingState', { version: 1, completedAt: new Date().toISOString() });
  await savePreferences(page(), { previews, boardFilterQuery: query });
  // The driver sizes the outer window; the page must get exactly 960×640, so
  // the frame the window manager adds (if any) is added back.
  await page().setWindowSize(width, height);
  const inner = await page().execute(() => [window.innerWidth, window.innerHeight]);
  if (inner[0] !== width || inner[1] !== height) await page().setWindowSize(2 * width - inner[0], 2 * height - inner[1]);
  await reload(page());
  await page().execute(() => {
    location.hash = '#/';
  });
  await until('the page at 960×640', async () => {
    const [innerWidth, innerHeight] = await page().execute(() => [window.innerWidth, window.innerHeight]);
    return innerWidth === width && innerHeight === height;
  });
  // The board as it settles: every card with its AI box, the launcher shown.
  await until('the AI boxes on the cards', () =>
    page().execute((count) => [...document.querySelectorAll('article[id^="dashboard-pr-card-"]')].filter((card) => card.textContent.includes('A small change with a clear purpose.')).length === count, pulls.length),
    60000,
  );
  await until('the launcher', () => page().execute(() => document.querySelector('button[aria-label="Open the board chat"]') !== null));
});
after(async () => {
  await app?.stop();
  github?.stop();
  openrouter?.stop();
});

// The board scrolled to its top, then with the first card brought to the
// bottom of the window, where a floating launcher would sit.
async function assertNothingCovered(what) {
  // Answers once a frame has been drawn at the new place: cards coming into
  // view are laid out only then (they skip layout while far off).
  const scrollBoard = (where) =>
    page().executeAsync((where, done) => {
      const card = document.querySelector('article[id^="dashboard-pr-card-"]');
      if (where === 'top') for (let box = card.parentElement; box !== null; box = box.parentElement) box.scrollTop = 0;
      else card.scrollIntoView({ block: 'end' });
      requestAnimationFrame(() => requestAnimationFrame(() => done()));
    }, where);
  const looked = [];
  for (const where of ['top', 'first card at the bottom']) {
    await scrollBoard(where);
    const { checked, covered } = await coveredControls();
    assert.deepEqual(covered, [], `${what}, board at the ${where}`);
    looked.push(...checked);
  }
  for (const expected of ['a "Settings"', 'button "Apply"', 'input "GitHub review search query"', 'button "All · 3"']) assert.ok(looked.includes(expected), `${expected} was checked`);
  assert.ok(looked.some((name) => /^button "Expand acme\/api #\d+ details"$/.test(name)), "a card's Expand button was checked");
  assert.ok(looked.some((name) => /^a "Open acme\/api #\d+ on GitHub"$/.test(name)), "a card's Open link was checked");
  await scrollBoard('top');
  return looked;
}

test('with the chat closed, its launcher covers no control of the header, the filters or the cards', async () => {
  await screenshot(page(), 'layout-960x640-chat-closed');
  const looked = await assertNothingCovered('chat closed');
  assert.ok(looked.includes('button "Open the board chat"'), 'the launcher was checked');
});

test('with the chat open, its panel covers no control of the board and keeps its own controls usable', async () => {
  await clickButton(page(), 'Open the board chat');
  await until('the panel', () => page().execute(() => document.querySelector('section[aria-label="Board chat"] textarea') !== null));
  await screenshot(page(), 'layout-960x640-chat-open');
  const looked = await assertNothingCovered('chat open');
  for (const expected of ['textarea "Your question"', 'button "Send"', 'button "Close chat"', 'button "Start a new chat"']) assert.ok(looked.includes(expected), `${expected} was checked`);

  await clickButton(page(), 'Close chat');
  await until('the launcher back', () => page().execute(() => document.querySelector('button[aria-label="Open the board chat"]') !== null));
  assert.equal(await page().execute(() => document.activeElement?.getAttribute('aria-label')), 'Open the board chat', 'the keyboard is back on the launcher');
});
