// The dashboard's board on the real host, synced from the fake GitHub:
// tabs and counts, the status and label filters, the board filter's apply and
// reset, and how fast the board draws.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { clickButton as clickButtonIn, invoke, preferences, reload, run, screenshot, startFakeGithub, startHost, trayMenu, until } from './support.js';

const here = dirname(fileURLToPath(import.meta.url));
const fixtures = join(here, '..', 'fixtures', 'github');
const template = (name) => JSON.parse(readFileSync(join(fixtures, `${name}.json`), 'utf8'));

const hour = 3600_000;
const ago = (hours) => new Date(Date.now() - hours * hour).toISOString().replace(/\.\d{3}Z$/, 'Z');
const people = {
  mona: { login: 'mona', name: 'Mona Lisa' },
  hubot: { login: 'hubot', name: 'Hubot' },
  lena: { login: 'lena', name: 'Lena Brandt' },
  ravi: { login: 'ravi', name: 'Ravi Menon' },
  octocat: { login: 'octocat', name: 'The Octocat' },
};
const labelColours = {
  bug: ['d73a4a', "Something isn't working"],
  Bug: ['d73a4a', "Something isn't working"],
  backend: ['0052cc', 'Server side'],
  ui: ['ffffff', 'User interface'],
  design: ['5319e7', undefined],
  performance: ['fbca04', 'Speed and memory'],
  docs: ['0075ca', 'Documentation'],
  infra: ['c2e0c6', 'Build and deploy'],
  chore: ['not-a-colour', undefined],
  security: ['b60205', 'Security fix'],
  'good first issue': ['7057ff', undefined],
};

let nextId = 5000;
// One pull request in both of GitHub's shapes (REST list item and GraphQL
// node), built from the recorded templates like the fake's own factory.
function pullRequest({ repository, number, title, author, labels = [], createdHours, updatedHours, requested = [], reviews = [], checks, additions, deletions, files, body = '' }) {
  const id = nextId++;
  const headOid = `${String(id).padStart(8, '0')}${'a'.repeat(32)}`;
  const htmlUrl = `https://github.com/${repository}/pull/${number}`;
  const person = people[author];
  const labelRecords = labels.map((name) => ({ name, color: labelColours[name][0], ...(labelColours[name][1] ? { description: labelColours[name][1] } : {}) }));
  const item = {
    ...template('pull_item'),
    url: `https://api.github.com/repos/${repository}/pulls/${number}`,
    id,
    node_id: `PR_${id}`,
    html_url: htmlUrl,
    number,
    state: 'open',
    title,
    body,
    user: { login: person.login, id: id + 1, avatar_url: '', type: 'User' },
    labels: labelRecords.map((label, index) => ({ id: id * 10 + index, default: false, ...label })),
    created_at: ago(createdHours),
    updated_at: ago(updatedHours),
    requested_reviewers: requested.map((login) => ({ login, id: 1, avatar_url: '', type: 'User' })),
    head: { label: `${person.login}:topic-${number}`, ref: `topic-${number}`, sha: headOid },
  };
  const node = {
    ...template('pull_node'),
    databaseId: id,
    id: `PR_${id}`,
    number,
    title,
    body,
    url: htmlUrl,
    state: 'OPEN',
    createdAt: ago(createdHours),
    updatedAt: ago(updatedHours),
    author: { login: person.login, name: person.name },
    headRefName: `topic-${number}`,
    headRefOid: headOid,
    labels: { nodes: labelRecords },
    reviewRequests: { nodes: requested.map((login) => ({ requestedReviewer: people[login] })) },
    additions,
    deletions,
    changedFiles: files,
    reviewDecision: reviews.some((review) => review.state === 'CHANGES_REQUESTED') ? 'CHANGES_REQUESTED' : 'REVIEW_REQUIRED',
    commits: {
      nodes: [
        {
          commit: {
            oid: headOid,
            statusCheckRollup: checks ? { state: checks, contexts: { totalCount: 1, nodes: [] } } : null,
          },
        },
      ],
    },
    recentCommits: {
      nodes: [{ commit: { oid: headOid, committedDate: ago(createdHours), messageHeadline: title, author: { user: { login: person.login } } } }],
    },
    timelineItems: { nodes: requested.map((login) => ({ createdAt: ago(createdHours - 0.5), requestedReviewer: { login } })) },
    reviews: {
      totalCount: reviews.length,
      pageInfo: { hasNextPage: false },
      nodes: reviews.map((review, index) => ({
        databaseId: id * 10 + index,
        id: `PRR_${id}_${index}`,
        state: review.state,
        submittedAt: ago(review.hours),
        author: people[review.author],
        commit: { oid: headOid },
      })),
    },
    comments: { totalCount: 0, pageInfo: { hasNextPage: false }, nodes: [] },
    reviewThreads: { pageInfo: { hasNextPage: false, endCursor: null }, nodes: [] },
  };
  return { repository, item, node, files: [] };
}

// The board: four hand-made pull requests whose turn is plain, and 26 more
// in one repository, alternating between a fresh review request and changes
// the viewer requested, so the board holds exactly 30 open pull requests.
const pulls = [
  pullRequest({
    repository: 'acme/api', number: 101, title: 'Add rate limiting to the public API', author: 'mona',
    labels: ['bug', 'backend', 'security'], createdHours: 5, updatedHours: 1, requested: ['octocat'],
    checks: 'SUCCESS', additions: 240, deletions: 18, files: 7,
  }),
  pullRequest({
    repository: 'acme/web', number: 42, title: 'Redesign the settings page with grouped sections', author: 'hubot',
    labels: ['ui', 'design'], createdHours: 72, updatedHours: 40, reviews: [{ state: 'CHANGES_REQUESTED', author: 'octocat', hours: 40 }],
    checks: 'FAILURE', additions: 512, deletions: 230, files: 14,
  }),
  pullRequest({
    repository: 'acme/api', number: 99, title: 'Move the session store to a shared cache', author: 'lena',
    labels: ['backend', 'performance'], createdHours: 130, updatedHours: 100, requested: ['octocat'],
    checks: 'PENDING', additions: 88, deletions: 61, files: 3,
  }),
  pullRequest({
    repository: 'acme/web', number: 40, title: 'Update the onboarding copy', author: 'ravi',
    labels: ['docs', 'Bug'], createdHours: 300, updatedHours: 230, additions: 12, deletions: 9, files: 2,
  }),
];
for (let index = 0; index < 26; index += 1) {
  const mine = index % 2 === 0;
  pulls.push(
    pullRequest({
      repository: 'acme/infra', number: 200 + index, title: `Infrastructure change ${index + 1}: rotate the deploy keys of stage ${index + 1}`,
      author: ['mona', 'hubot', 'lena', 'ravi'][index % 4],
      labels: index % 3 === 0 ? ['infra', 'chore'] : ['infra'],
      createdHours: 10 + index, updatedHours: 2 + index / 4,
      requested: mine ? ['octocat'] : [],
      reviews: mine ? [] : [{ state: 'CHANGES_REQUESTED', author: 'octocat', hours: 2 + index / 4 }],
      checks: 'SUCCESS', additions: 10 + index, deletions: index, files: 1 + (index % 3),
    }),
  );
}

const expectedTabs = ['All · 30', 'Your move · 15', 'Waiting on author · 14', 'Stalled · 2'];

let app;
let github;
const page = () => app.browser;
const texts = (selector) => page().execute((selector) => [...document.querySelectorAll(selector)].map((element) => element.textContent.trim()), selector);
const cardTitles = () => page().execute(() => [...document.querySelectorAll('article[id^="dashboard-pr-card-"] h3')].map((element) => element.textContent));
const storedQuery = async () => (await preferences(page())).boardFilterQuery;
const clickButton = (name) => clickButtonIn(page(), name);
// Types into the filter field and waits until the form holds exactly that
// text. WebDriver's clear sets the value without an input event, so React
// never hears of it and a re-render (a background sync's) puts the old query
// back; emptying it the way a keystroke does keeps the form in step.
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
  github = await startFakeGithub({ user: template('user'), pull_requests: pulls, search_items: [] });
  app = await startHost(['--github-api-base', github.base]);
  await until('the page', () => page().execute(() => document.readyState === 'complete'));
  const saved = await invoke(page(), 'saveDesktopGithubSettings', { repositories: 'acme/api, acme/web, acme/infra', token: 'ghp_board_test_token' });
  assert.equal(saved.ok, true, saved.message);
  // No board filter: the board holds the configured repositories' pull requests.
  // A fresh page reads the saved token instead of the cached "no token"; only
  // then may it leave onboarding, or the first-run redirect sends it back.
  await reload(page());
  await until('the reloaded page', () => page().execute(() => document.querySelector('header') !== null));
  await page().execute(() => {
    location.hash = '#/';
  });
  try {
    await until('the first sync', async () => (await cardTitles()).length === 30, 60000);
  } catch (failure) {
    console.error(await page().execute(() => `${location.href}\n${document.body.innerText}`));
    console.error(JSON.stringify(await invoke(page(), 'getDesktopGithubSettingsStatus', {})));
    console.error(JSON.stringify(await invoke(page(), 'getDesktopBoard', {})).slice(0, 3000));
    console.error(app.log().slice(-3000));
    throw failure;
  }
});
after(async () => {
  await app?.stop();
  github?.stop();
});

test('the board shows every open pull request with tabs counted by the digest', async () => {
  assert.deepEqual(await texts('[role="group"][aria-label="Status filter"] button'), expectedTabs);
  const titles = await cardTitles();
  assert.equal(titles.length, 30);
  // Newest activity first.
  assert.equal(titles[0], 'Add rate limiting to the public API');
  const card = await page().execute(() => {
    const article = [...document.querySelectorAll('article')].find((element) => element.querySelector('h3').textContent === 'Add rate limiting to the public API');
    return {
      text: article.textContent,
      link: article.querySelector('a[aria-label="Open acme/api #101 on GitHub"]')?.getAttribute('href'),
      chips: [...article.querySelectorAll('span.rounded-full.border')].map((chip) => [chip.textContent, chip.style.backgroundColor, chip.style.color]),
    };
  });
  assert.equal(card.link, 'https://github.com/acme/api/pull/101');
  assert.match(card.text, /acme\/api #101·active /);
  assert.match(card.text, /\+240 \u221218/);
  assert.match(card.text, /7 files/);
  assert.match(card.text, /CI success/);
  // Never looked at: the whole history, not "new" commits.
  assert.match(card.text, /1 commit·no new replies/);
  const chipColours = await page().execute(() =>
    Object.fromEntries(
      [...document.querySelectorAll('article span.rounded-full.border')].map((chip) => [chip.textContent, [chip.style.backgroundColor, chip.style.color, chip.title]]),
    ),
  );
  assert.deepEqual(chipColours.ui, ['rgb(255, 255, 255)', 'rgb(36, 41, 47)', 'ui: User interface']);
  assert.deepEqual(chipColours.design, ['rgb(83, 25, 231)', 'rgb(255, 255, 255)', 'design']);
  // Not six hex digits: the muted chip, without inline colours.
  assert.deepEqual(chipColours.chore, ['', '', 'chore']);
  assert.deepEqual(card.chips, [
    ['backend', 'rgb(0, 82, 204)', 'rgb(255, 255, 255)'],
    ['bug', 'rgb(215, 58, 74)', 'rgb(255, 255, 255)'],
    ['security', 'rgb(182, 2, 5)', 'rgb(255, 255, 255)'],
  ]);
});

// Through the real bridge, core and cycle: the card leaves the board and the
// tray menu the core feeds, waits under "Snoozed", and "Wake now" brings both back.
test('a pull request snoozed from its card leaves the board and the tray until woken', async () => {
  const trayEntries = async () => (await trayMenu(app.env)).map((entry) => entry.label).filter((label) => /^acme\/\w+ #\d+: /.test(label ?? ''));
  const queued = await until('the fed tray queue', async () => ((await trayEntries()).length > 0 ? await trayEntries() : null));
  const [, repository, number, title] = queued[0].match(/^(acme\/\w+) #(\d+): (.*)$/);
  const name = `${repository} #${number}`;
  // Cards far down skip layout until scrolled near.
  const menuButton = await page().$(`button[aria-label="More actions for ${name}"]`);
  await menuButton.scrollIntoView({ block: 'center' });
  await menuButton.click();
  await (await page().$('[role="menuitem"]')).click();
  await until('the snooze dialog', async () => (await texts('[role="dialog"] h2')).includes('Snooze'));
  await clickButton('Until something new happens');

  await until('the card off the board', async () => (await cardTitles()).length === 29);
  assert.equal(await page().$(`button[aria-label="More actions for ${name}"]`).isExisting(), false, title);
  assert.ok((await texts('[role="group"][aria-label="Status filter"] button')).includes('Snoozed (1)'));
  await until('the tray without it', async () => !(await trayEntries()).some((label) => label.startsWith(`${name}:`)));

  await clickButton('Snoozed (1)');
  await until('the snoozed row', async () => (await texts('[aria-label="Snoozed pull requests"] li')).length === 1);
  assert.match((await texts('[aria-label="Snoozed pull requests"] li'))[0], new RegExp(`${name} · Wakes when something new happens`));
  await clickButton(`Wake ${name} now`);
  await until('nothing snoozed', async () => (await texts('p')).includes('Nothing is snoozed.'));
  await until('the tray with it again', async () => (await trayEntries()).some((label) => label.startsWith(`${name}:`)));
  await clickButton('All · 30');
  await until('all cards again', async () => (await cardTitles()).length === 30);
  assert.deepEqual(await texts('[role="group"][aria-label="Status filter"] button'), expectedTabs);
});

test('"Your move" lists only the pull requests waiting on the viewer, and labels narrow further', async () => {
  await clickButton('Your move · 15');
  await until('the your-move cards', async () => (await cardTitles()).length === 15);
  const titles = await cardTitles();
  assert.ok(titles.includes('Add rate limiting to the public API'));
  assert.ok(titles.includes('Move the session store to a shared cache'));
  assert.ok(!titles.includes('Redesign the settings page with grouped sections'));

  await clickButton('Filter by label');
  await until('the label menu', async () => (await texts('[role="menuitemcheckbox"]')).length > 0);
  // Options count the cards under the status filter: "infra" on 13 of them first.
  const options = await texts('[role="menuitemcheckbox"]');
  assert.equal(options[0], 'infra13');
  await screenshot(page(), 'quorvane-board-label-menu');
  const search = await page().$('input[aria-label="Search labels"]');
  await search.setValue('PERF');
  await until('the searched option', async () => (await texts('[role="menuitemcheckbox"]')).join() === 'performance1');
  await clickButton('performance1');
  await until('the label filter', async () => (await cardTitles()).join() === 'Move the session store to a shared cache');
  await page().keys('Escape');

  // The label is not on any card waiting on the author, so that tab drops it.
  await clickButton('Waiting on author · 14');
  await until('the waiting cards', async () => (await cardTitles()).length === 14);
  assert.equal(await page().execute(() => document.querySelector('button[aria-label="Filter by label"]').textContent.includes('Label')), true);
  await clickButton('All · 30');
  await until('all cards', async () => (await cardTitles()).length === 30);
});

test('a refused query shows the search message in red and keeps the board and the stored query', async () => {
  const before = await cardTitles();
  await typeQuery('is:open is:issue');
  await clickButton('Apply');
  const message = 'Reviewer inbox search currently supports pull request queries only. Use is:pr or type:pr.';
  await until('the filter error', async () => (await texts('#board-filter-error')).join() === message);
  // Red: the error's colour is the one the failing CI state uses.
  const colours = await page().execute(() => [
    getComputedStyle(document.querySelector('#board-filter-error')).color,
    getComputedStyle([...document.querySelectorAll('article span')].find((span) => span.textContent === 'CI failure')).color,
  ]);
  assert.equal(colours[0], colours[1]);
  assert.equal(await storedQuery(), '');
  assert.deepEqual(await cardTitles(), before);
});

test('applying a query with surrounding spaces stores it trimmed once its sync succeeded, and reset clears it', async () => {
  await typeQuery('   is:open   ');
  await clickButton('Apply');
  await until('the stored query', async () => (await storedQuery()) === 'is:open').catch(async (failure) => {
    const shown = await page().execute(() => [document.querySelector('input[aria-label="GitHub review search query"]').value, document.querySelector('#board-filter-error')?.textContent ?? '']);
    throw new Error(`${failure.message}; the field reads ${JSON.stringify(shown[0])}, the error ${JSON.stringify(shown[1])}`);
  });
  assert.equal(await page().execute(() => document.querySelector('input[aria-label="GitHub review search query"]').value), 'is:open');
  assert.deepEqual(await texts('#board-filter-error'), []);
  // The fake's search lists nothing, so the filtered board is empty.
  await until('the empty state', async () => (await texts('button')).includes('Reset to review requests'));
  assert.match(await page().execute(() => document.body.textContent), /No open pull requests match your board filter\./);

  await clickButton('Reset to review requests');
  await until('the default query', async () => (await storedQuery()) === 'is:open user-review-requested:@me');

  await clickButton('Reset board filter');
  await until('no query', async () => (await storedQuery()) === '');
  await until('the whole board again', async () => (await cardTitles()).length === 30);
});

test('the board of 30 cards draws in one frame and label search answers at once', async () => {
  // Back to the dashboard from another screen: the cached board mounts at once.
  await page().execute(() => {
    location.hash = '#/settings';
  });
  await until('the settings screen', async () => (await cardTitles()).length === 0);
  const mount = await page().executeAsync((done) => {
    const cards = () => document.querySelectorAll('article[id^="dashboard-pr-card-"]').length;
    performance.mark('board-mount-start');
    location.hash = '#/';
    const wait = () => {
      if (cards() < 30) return requestAnimationFrame(wait);
      performance.mark('board-mount-end');
      done(performance.measure('board-mount', 'board-mount-start', 'board-mount-end').duration);
    };
    requestAnimationFrame(wait);
  });

  // For scale: the frame interval of this display when nothing changes.
  const idle = await page().executeAsync((done) => {
    const times = [];
    const step = (time) => {
      times.push(time);
      if (times.length < 11) requestAnimationFrame(step);
      else done((times[10] - times[0]) / 10);
    };
    requestAnimationFrame(step);
  });

  // A status change redraws the whole list: all 30 cards must be there at the next frame.
  await clickButton('Your move · 15');
  await until('the your-move cards', async () => (await cardTitles()).length === 15);
  const tab = await page().executeAsync((done) => {
    const all = [...document.querySelectorAll('button[aria-pressed]')].find((button) => button.textContent === 'All · 30');
    const list = document.querySelector('section[aria-label="Pull requests"]');
    // The observer hears of the DOM commit; the frame after it includes style, layout and paint.
    const observer = new MutationObserver(() => {
      observer.disconnect();
      performance.mark('board-tab-commit');
    });
    observer.observe(list, { childList: true, subtree: true });
    performance.mark('board-tab-start');
    all.click();
    requestAnimationFrame(() => {
      performance.mark('board-tab-end');
      done({
        cards: document.querySelectorAll('article[id^="dashboard-pr-card-"]').length,
        commit: performance.measure('board-tab-script', 'board-tab-start', 'board-tab-commit').duration,
        duration: performance.measure('board-tab', 'board-tab-start', 'board-tab-end').duration,
      });
    });
  });
  assert.equal(tab.cards, 30);

  // Typing in the label search: the field shows each key at the next frame.
  await clickButton('Filter by label');
  await until('the label menu', async () => (await texts('[role="menuitemcheckbox"]')).length > 0);
  const typing = await page().executeAsync((done) => {
    const field = document.querySelector('input[aria-label="Search labels"]');
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    const scripts = [];
    const frames = [];
    const text = 'infrastructure';
    const type = (index) => {
      if (index === text.length) return done({ scripts, frames, value: field.value });
      performance.mark(`label-key-${index}`);
      setValue.call(field, text.slice(0, index + 1));
      field.dispatchEvent(new Event('input', { bubbles: true }));
      // React answers a typed key synchronously; what is left to the frame is the browser's own work.
      scripts.push(performance.measure(`label-key-${index}-script`, `label-key-${index}`).duration);
      requestAnimationFrame(() => {
        frames.push(performance.measure(`label-key-${index}-frame`, `label-key-${index}`).duration);
        setTimeout(() => type(index + 1), 50);
      });
    };
    type(0);
  });
  assert.equal(typing.value, 'infrastructure');
  await page().keys('Escape');
  const summary = (values) => `median ${[...values].sort((a, b) => a - b)[Math.floor(values.length / 2)].toFixed(1)}, max ${Math.max(...values).toFixed(1)}`;
  console.log(
    `board timing (ms): idle frame ${idle.toFixed(1)}; mount of 30 cards to frame ${mount.toFixed(1)}; ` +
      `status tab: script ${tab.commit.toFixed(1)}, to next frame ${tab.duration.toFixed(1)}; ` +
      `label search key: script ${summary(typing.scripts)}, to next frame ${summary(typing.frames)}`,
  );
  await page().execute(() => document.activeElement?.blur());

  await page().setWindowSize(1440, 960);
  await screenshot(page(), 'quorvane-board-1440x960');
  await page().setWindowSize(960, 640);
  await screenshot(page(), 'quorvane-board-960x640');
});

test('a profile of the older version keeps its board filter and preview switches, handed over once', async () => {
  const previews = { pullRequestDetail: true, codeReviewDetail: false, automaticCodeReview: false, boardChat: true };
  const fieldValue = () => page().execute(() => document.querySelector('input[aria-label="GitHub review search query"]')?.value);
  // The older version kept these in the page's local storage, and its store has no record of them.
  await page().execute((previews) => {
    localStorage.setItem('vellicor:github-review-query:v1', 'is:open');
    localStorage.setItem('vellicor:experimental-features:v1', previews);
    localStorage.setItem('vellicor:run-in-background:v1', 'true');
  }, JSON.stringify(previews));
  const database = join(app.root, 'config', 'app.quorvane.desktop', 'vellicor.sqlite');
  const removed = await run('sqlite3', ['-cmd', '.timeout 10000', database, "delete from app_settings where key = 'desktop-preferences'"], app.env);
  assert.equal(removed.code, 0, removed.output);
  assert.equal((await preferences(page())).handedOver, false);

  await reload(page());
  await until('the handed-over filter in the form', async () => (await fieldValue()) === 'is:open');
  assert.deepEqual(await preferences(page()), {
    boardFilterQuery: 'is:open', runInBackground: true, notifyWhenMyMove: true, previews, handedOver: true, theme: 'system',
  });
  // The board is the filter's; the fake's search lists nothing for it.
  await until('the filtered board', async () => (await texts('button')).includes('Reset to review requests'));
  await page().execute(() => {
    location.hash = '#/settings';
  });
  const checked = (name) =>
    page().execute((name) => {
      const label = [...document.querySelectorAll('label')].find((element) => element.textContent === name);
      return label ? document.getElementById(label.htmlFor)?.getAttribute('aria-checked') : undefined;
    }, name);
  await until('the preview switches', async () => (await checked('Pull request detail')) === 'true');
  assert.equal(await checked('Board chat'), 'true');
  assert.equal(await checked('Code review and diff'), 'false');

  // Handed over once: what local storage says afterwards changes nothing.
  await page().execute(() => localStorage.setItem('vellicor:github-review-query:v1', 'is:open label:bug'));
  await reload(page());
  await page().execute(() => {
    location.hash = '#/';
  });
  await until('the stored filter in the form', async () => (await fieldValue()) === 'is:open');
  assert.equal((await preferences(page())).boardFilterQuery, 'is:open');
});
