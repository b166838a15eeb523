// Desktop window benchmark: the app with a synced board of 250 pull requests
// against a bare GTK window whose WebKit view shows a tiny document (the floor
// any window with a web view stands on), all measured in the same run.
//
// Setup, once: a home whose store holds the first sync of 250 pull requests
// from the fake GitHub. Each run then starts, interleaved so drift on a busy
// machine hits them alike, each app from a fresh copy of that home:
//  - bare: exec to its first load-finished; its tree's PSS SETTLE_MS later;
//  - timing (the app driven through WebDriver): exec of `quorvane` to the
//    first pull-request card painted; a close request to the tray and the
//    window process's release; the tray's "Show Quorvane" to the first card
//    painted in the new window;
//  - memory (the app as it ships: no automation, no inspector, the default
//    60 s release): its tree's PSS (quorvane, its window process and WebKit's
//    processes) SETTLE_MS after load-finished, then HIDDEN_MS after a close
//    request to the tray.
// PSS splits shared pages between the processes rather than counting them twice.
//
// The first card is watched through a WebDriver session joined to the window
// over WebKit's inspector server (as the end-to-end tests attach): once
// joined, the page itself waits for the first card and the second animation
// frame after it, and reports the wall clock then. The bare window has no
// inspector, so the app's times carry its cost and the goals are judged
// conservatively. A card that already existed when the session joined was
// painted earlier than measured; the figure is then an upper bound and the
// table says so.
//
// usage: node startup.mjs BUILD_DIR [RUNS]   (under Xvfb and a session bus)
import { spawn } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { processTree } from './process-tree.mjs';

const [buildArg, runsText = '3'] = process.argv.slice(2);
const runs = Number(runsText);
if (!buildArg || !Number.isInteger(runs) || runs < 1) {
  console.error('usage: node startup.mjs BUILD_DIR [RUNS ≥ 1]');
  process.exit(2);
}
const build = resolve(buildArg);
const PULL_REQUESTS = 250;
const SETTLE_MS = 3000;
const HIDDEN_MS = 75000;
// The driven run's release time: short, since Show costs the same after any wait.
const RELEASE_S = 2;
const CARD = 'article[id^="dashboard-pr-card-"]';
// No board filter: the board is every open pull request of the followed
// repositories, which a sync lists up to 200 per repository.
const REPOSITORIES = ['acme/api', 'acme/web'];

const e2e = join(fileURLToPath(new URL('.', import.meta.url)), '..', 'tests', 'e2e');
// The end-to-end helpers find the programs through these variables when they load.
process.env.QUORVANE_BIN = join(build, 'host', 'quorvane');
process.env.QUORVANE_X11_TOOL = join(build, 'tests', 'host', 'x11_window_tool');
const support = await import(join(e2e, 'support.js'));
const { closeRequest, freePort, invoke, noPreviews, removeScratch, startBus, startFakeGithub, trayClick, until, windowState } = support;
const { openPullRequest, template } = await import(join(e2e, 'github-data.js'));
const { remote } = await import(join(e2e, 'node_modules', 'webdriverio', 'build', 'index.js'));

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// PSS summed over a process and everything below it (shared pages split, not
// counted twice), with the command names found and each one's share.
function treeMemory(root) {
  let pss = 0;
  const names = [];
  const shares = [];
  for (const pid of processTree(root)) {
    try {
      const kib = Number(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m)?.[1] ?? 0);
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      pss += kib;
      names.push(name);
      shares.push(`${name} ${(kib / 1024).toFixed(1)}`);
    } catch {
      // gone or not readable
    }
  }
  return { megabytes: pss / 1024, names, shares };
}

// ---------------------------------------------------------------- programs

// Everything started here ends with this script, also when a run breaks.
const children = new Set();
process.on('exit', () => {
  for (const child of children) if (child.exitCode === null) child.kill('SIGTERM');
});
const track = (child) => {
  children.add(child);
  child.once('exit', () => children.delete(child));
  return child;
};

// A program started with its stdout watched: line(marker) resolves to the wall
// clock at which the marker arrived, even when asked after it came.
function launch(program, args, env) {
  const child = track(spawn(program, args, { env, stdio: ['ignore', 'pipe', 'ignore'] }));
  let output = '';
  // The length of the output after each chunk, and when the chunk came.
  let arrivals = [];
  const waiters = new Set();
  const arrivedAt = (marker) => {
    const index = output.indexOf(marker);
    if (index < 0) return null;
    return arrivals.find(({ length }) => length >= index + marker.length).at;
  };
  child.stdout.on('data', (chunk) => {
    output += chunk;
    arrivals.push({ length: output.length, at: Date.now() });
    for (const waiter of waiters) waiter();
  });
  const line = (marker, limitMs = 60000) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        waiters.delete(check);
        reject(new Error(`${program}: no "${marker}" within ${limitMs} ms`));
      }, limitMs);
      const check = () => {
        const at = arrivedAt(marker);
        if (at === null) return;
        waiters.delete(check);
        clearTimeout(timer);
        resolve(at);
      };
      waiters.add(check);
      check();
    });
  // Forgets what was printed so far, so a second window's line is told from the first's.
  const mark = () => {
    output = '';
    arrivals = [];
  };
  return { child, line, mark };
}

async function end(child) {
  const pids = processTree(child.pid);
  if (child.exitCode === null) {
    child.kill('SIGTERM');
    await new Promise((done) => child.once('exit', done));
  }
  // Let WebKit's helpers notice and end before the next program starts.
  for (let i = 0; i < 100 && pids.some(alive); i++) await sleep(100);
}

// A driver ready before the window exists, so joining costs only the session.
async function startDriver(inspector, env) {
  const port = await freePort();
  const driver = track(spawn('WebKitWebDriver', [`--port=${port}`, `--target=${inspector}`], { env, stdio: 'ignore' }));
  await until('the driver', async () => {
    try {
      return (await fetch(`http://127.0.0.1:${port}/status`)).ok;
    } catch {
      return false;
    }
  });
  const join = () =>
    until(
      'a session with the window',
      async () => {
        try {
          return await remote({
            hostname: '127.0.0.1',
            port,
            path: '/',
            logLevel: 'silent',
            connectionRetryCount: 0,
            capabilities: { 'webkitgtk:browserOptions': {}, 'wdio:enforceWebDriverClassic': true },
          });
        } catch {
          return null;
        }
      },
      60000,
    );
  return { driver, join };
}

// In the page: the wall clock at the second animation frame after the first
// card exists (the frame that shows it has been drawn), and whether the card
// was already there when asked.
async function firstCardPainted(browser) {
  await browser.setTimeout({ script: 120000 });
  return browser.executeAsync((selector, done) => {
    const painted = (already) =>
      requestAnimationFrame(() => requestAnimationFrame(() => done({ at: Date.now(), already })));
    if (document.querySelector(selector)) return painted(true);
    const observer = new MutationObserver(() => {
      if (!document.querySelector(selector)) return;
      observer.disconnect();
      painted(false);
    });
    observer.observe(document, { childList: true, subtree: true });
  }, CARD);
}

function appEnv(root, address, inspector) {
  return {
    ...process.env,
    DBUS_SESSION_BUS_ADDRESS: address,
    HOME: join(root, 'home'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_RUNTIME_DIR: join(root, 'runtime'),
    MESA_SHADER_CACHE_DISABLE: 'true',
    QUORVANE_REPORT_LOAD_FINISHED: '1',
    ...(inspector ? { WEBKIT_INSPECTOR_SERVER: inspector } : {}),
  };
}

// ---------------------------------------------------------------- setup

// A home whose store holds the synced board: settings saved through the page
// as a user would, then the first sync of all 250 pull requests.
async function syncedHome(github, work) {
  const root = join(work, 'synced');
  for (const dir of ['home', 'data', 'config', 'cache', 'runtime']) mkdirSync(join(root, dir), { mode: 0o700, recursive: true });
  const { bus, address } = await startBus();
  track(bus);
  const inspector = `127.0.0.1:${await freePort()}`;
  const env = appEnv(root, address, inspector);
  const { driver, join: joinWindow } = await startDriver(inspector, env);
  const app = launch(process.env.QUORVANE_BIN, ['--automation', '--github-api-base', github.base], env);
  const page = await joinWindow();
  await until('the page', () => page.execute(() => document.readyState === 'complete'));
  const must = async (name, args) => {
    const answer = await invoke(page, name, args);
    if (!answer.ok) throw new Error(`${name}: ${answer.message}`);
    return answer.value;
  };
  await must('saveDesktopGithubSettings', { repositories: REPOSITORIES.join(', '), token: 'ghp_bench_window' });
  await must('saveDesktopOnboardingState', { version: 1, completedAt: new Date().toISOString() });
  await must('saveDesktopPreferences', { previews: noPreviews });
  // A forced sync answers when it ends.
  await page.setTimeout({ script: 600000 });
  const started = Date.now();
  await must('syncDesktopNow', {});
  const board = await must('getDesktopBoard', {});
  if (board.items.length !== PULL_REQUESTS) throw new Error(`the synced board holds ${board.items.length} pull requests, not ${PULL_REQUESTS}`);
  console.log(`setup: first sync of ${PULL_REQUESTS} pull requests in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  await support.reload(page);
  await page.execute(() => {
    location.hash = '#/';
  });
  await until('the board', () => page.execute((selector) => document.querySelector(selector) !== null, CARD), 60000);
  const cards = await page.execute((selector) => document.querySelectorAll(selector).length, CARD);
  console.log(`setup: the dashboard shows ${cards} cards`);
  await end(app.child);
  driver.kill();
  bus.kill();
  return root;
}

// ---------------------------------------------------------------- runs

async function bareRun(work, run) {
  const root = join(work, `bare-${run}`);
  for (const dir of ['home', 'data', 'config', 'cache', 'runtime']) mkdirSync(join(root, dir), { mode: 0o700, recursive: true });
  const env = appEnv(root, process.env.DBUS_SESSION_BUS_ADDRESS ?? '');
  const started = Date.now();
  const bare = launch(join(build, 'bench', 'bare_webview'), [], env);
  const loaded = await bare.line('bare: load-finished');
  await sleep(SETTLE_MS);
  const memory = treeMemory(bare.child.pid);
  await end(bare.child);
  return { loadSeconds: (loaded - started) / 1000, megabytes: memory.megabytes, shares: memory.shares };
}

// A fresh copy of the synced home on its own session bus.
async function appHome(synced, work, name) {
  const root = join(work, name);
  cpSync(synced, root, { recursive: true });
  const { bus, address } = await startBus();
  track(bus);
  return { root, bus, address };
}

// The app as it ships (no automation, no inspector, the default release):
// the tree's PSS with the window open, then HIDDEN_MS after a close request.
async function memoryRun(github, synced, work, run) {
  const { root, bus, address } = await appHome(synced, work, `memory-${run}`);
  const env = appEnv(root, address);
  const started = Date.now();
  const app = launch(process.env.QUORVANE_BIN, ['--github-api-base', github.base], env);
  const loaded = await app.line('quorvane: load-finished');
  await sleep(SETTLE_MS);
  const open = treeMemory(app.child.pid);
  await closeRequest(env);
  const closed = Date.now();
  await until('the window to hide', async () => (await windowState(env)) === 'hidden');
  await sleep(Math.max(0, HIDDEN_MS - (Date.now() - closed)));
  const hidden = treeMemory(app.child.pid);
  await end(app.child);
  bus.kill();
  removeScratch(root);
  return { loadSeconds: (loaded - started) / 1000, open, hidden };
}

// The app driven: exec to the first card painted; closed to the tray and
// released (a short release time: what Show then costs is starting a new
// window process, however long the window was hidden); the tray's Show to
// the first card painted in the new window.
async function timingRun(github, synced, work, run) {
  const { root, bus, address } = await appHome(synced, work, `timing-${run}`);
  const inspector = `127.0.0.1:${await freePort()}`;
  const env = appEnv(root, address, inspector);
  const args = ['--automation', '--release-window-seconds', String(RELEASE_S), '--github-api-base', github.base];
  let driver = await startDriver(inspector, env);
  const started = Date.now();
  const app = launch(process.env.QUORVANE_BIN, args, env);
  // Joined while it starts, so the page is watched as early as it can be.
  const [loaded, coldPage] = await Promise.all([app.line('quorvane: load-finished'), driver.join()]);
  const cold = await firstCardPainted(coldPage);

  // Nothing holds the window once it is closed: the session goes first.
  driver.driver.kill();
  await closeRequest(env);
  const windowGone = () => !treeMemory(app.child.pid).names.includes('quorvane-window');
  await until('the window process to be released', windowGone, 60000 + 1000 * RELEASE_S);

  driver = await startDriver(inspector, env);
  app.mark();
  const shown = Date.now();
  await trayClick(env, 'Show Quorvane');
  const [reloaded, shownPage] = await Promise.all([app.line('quorvane: load-finished'), driver.join()]);
  const again = await firstCardPainted(shownPage);

  await end(app.child);
  driver.driver.kill();
  bus.kill();
  removeScratch(root);
  return {
    loadSeconds: (loaded - started) / 1000,
    coldCardSeconds: (cold.at - started) / 1000,
    coldUpperBound: cold.already,
    showLoadSeconds: (reloaded - shown) / 1000,
    showCardSeconds: (again.at - shown) / 1000,
    showUpperBound: again.already,
  };
}

// ---------------------------------------------------------------- main

const work = mkdtempSync(join(tmpdir(), 'quorvane-bench-window-'));
const load = { before: loadavg() };
const pulls = Array.from({ length: PULL_REQUESTS }, (_, index) =>
  openPullRequest({
    repository: REPOSITORIES[index % REPOSITORIES.length],
    number: 1 + Math.floor(index / REPOSITORIES.length),
    title: `Change ${index + 1}: tidy the request handling of module ${index % 37}`,
    author: ['mona', 'lena', 'ravi', 'chen'][index % 4],
    createdHours: 2 + (index % 200),
    idBase: 20000,
  }),
);
const github = await startFakeGithub({ user: template('user'), pull_requests: pulls.map((p) => p.pull), search_items: pulls.map((p) => p.search) });
const results = { bare: [], memory: [], timing: [] };
const seconds = (value) => `${value.toFixed(3)} s`;
const megabytes = (value) => `${value.toFixed(1)} MB`;
try {
  const synced = await syncedHome(github, work);
  for (let run = 0; run < runs; run++) {
    // Interleaved, so drift on a busy machine hits all three alike.
    const bare = await bareRun(work, run);
    results.bare.push(bare);
    console.log(`run ${run + 1} bare:   load-finished ${seconds(bare.loadSeconds)}, ${megabytes(bare.megabytes)} [${bare.shares.join(', ')}]`);
    const timing = await timingRun(github, synced, work, run);
    results.timing.push(timing);
    const upper = (flag) => (flag ? ' (upper bound)' : '');
    console.log(
      `run ${run + 1} timing: load-finished ${seconds(timing.loadSeconds)}, first card ${seconds(timing.coldCardSeconds)}${upper(timing.coldUpperBound)}; ` +
        `Show: load-finished ${seconds(timing.showLoadSeconds)}, first card ${seconds(timing.showCardSeconds)}${upper(timing.showUpperBound)}`,
    );
    const memory = await memoryRun(github, synced, work, run);
    results.memory.push(memory);
    console.log(
      `run ${run + 1} memory: load-finished ${seconds(memory.loadSeconds)}, open ${megabytes(memory.open.megabytes)} [${memory.open.shares.join(', ')}], ` +
        `${HIDDEN_MS / 1000} s after close ${megabytes(memory.hidden.megabytes)} [${memory.hidden.shares.join(', ')}]`,
    );
  }
} finally {
  github.stop();
  load.after = loadavg();
  removeScratch(work);
}

const of = (kind, pick) => median(results[kind].map(pick));
const bareLoad = of('bare', (r) => r.loadSeconds);
const bareMemory = of('bare', (r) => r.megabytes);
const coldCard = of('timing', (r) => r.coldCardSeconds);
const showCard = of('timing', (r) => r.showCardSeconds);
const openMemory = of('memory', (r) => r.open.megabytes);
const hiddenMemory = of('memory', (r) => r.hidden.megabytes);
const verdict = (met) => (met ? 'met' : 'not met');
// A card already there when the session joined was painted sooner than measured.
const bound = (flag) => (results.timing.some((r) => r[flag]) ? ' (upper bound)' : '');
const rows = [
  ['figure', 'median', 'ratio', 'goal'],
  ['bare window: exec → load-finished', seconds(bareLoad), '', ''],
  ['bare window: PSS of its tree', megabytes(bareMemory), '', ''],
  ['app: exec → load-finished', seconds(of('timing', (r) => r.loadSeconds)), '', ''],
  [`app: exec → first card painted${bound('coldUpperBound')}`, seconds(coldCard), `${(coldCard / bareLoad).toFixed(2)}× bare load`, `≤ 1.5× bare: ${verdict(coldCard <= 1.5 * bareLoad)}`],
  ['app: PSS of its tree, window open', megabytes(openMemory), `${(openMemory / bareMemory).toFixed(2)}× bare`, `≤ 1.25× bare: ${verdict(openMemory <= 1.25 * bareMemory)}`],
  [`app: PSS of its tree ${HIDDEN_MS / 1000} s after close to tray`, megabytes(hiddenMemory), '', `≤ 60 MB: ${verdict(hiddenMemory <= 60)}`],
  ['app: tray Show → load-finished', seconds(of('timing', (r) => r.showLoadSeconds)), '', ''],
  [`app: tray Show → first card painted${bound('showUpperBound')}`, seconds(showCard), `${(showCard / coldCard).toFixed(2)}× cold card`, `≤ 1.5 s: ${verdict(showCard <= 1.5)}; ≤ 1.3× cold card: ${verdict(showCard <= 1.3 * coldCard)}`],
];
const widths = rows[0].map((_, column) => Math.max(...rows.map((row) => row[column].length)));
const line = (row) => `| ${row.map((cell, column) => cell.padEnd(widths[column])).join(' | ')} |`;
const averages = (values) => values.map((value) => value.toFixed(2)).join(' ');
console.log(`\nmedians of ${runs} run(s); ${PULL_REQUESTS} pull requests synced; ${cpus().length} cores; load average ${averages(load.before)} before, ${averages(load.after)} after`);
console.log(line(rows[0]));
console.log(line(widths.map((width) => '-'.repeat(width))));
for (const row of rows.slice(1)) console.log(line(row));
