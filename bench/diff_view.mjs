// Diff viewer benchmark: the real window showing the "Code review" tab of one
// pull request (40 files, 30 GitHub review threads, 50 findings of a stored
// local AI review) at two sizes, 5,000 and 50,000 changed lines, against the
// same patches drawn as plain text in <pre> blocks in the same web view.
//
// The repository is real git, served from disk; GitHub is the fake GitHub; the
// stored review comes from the fake agent (installed as `codex` in the test
// home) run through the product's own "generateDesktopAiReview" operation.
//
// Figures, all taken in the page's own clock:
//  - first file: from the press (tab or plain-text button) to the first frame
//    after the one that holds the first drawn file; the first file's place is
//    brought into view as soon as it exists (the review above it fills the
//    screen), for the plain text too;
//  - longest frame gap: the largest distance between requestAnimationFrame
//    callbacks from the press (and from a return to the tab after another
//    one, everything already read) until the diff area stops changing (highlighting
//    done: every drawn diff in colour, and no change in the area or in any
//    diff's shadow tree for QUIET_MS), and
//    again while the whole diff is scrolled through in steps of most of a screen
//    (the plain text is scrolled as far the same way: what the window itself
//    costs, drawing nothing new, sets the floor those frames stand on);
//    the three longest frames are split into the part spent drawing after the
//    frame's callbacks (style, layout and what paint runs there) and the
//    script time in worker answers, HTML parsing into the diffs and forced
//    measuring;
//  - repaint: the median frame while the view moves a pixel each frame, for
//    the shown diff and for the plain text (what any change on screen costs);
//  - memory: PSS and RSS summed over the host and every process below it
//    (WebKit's web and network processes) once the diff is shown, after the
//    50,000 lines have been scrolled as far as the whole of the 5,000 (the
//    pair the goal compares: memory grows with the distance scrolled), and
//    after the scroll through.
// Prints whether each goal is met; exits non-zero only when the run broke.
//
// usage: node diff_view.mjs BUILD_DIR [RUNS]   (under Xvfb and a session bus)
// BENCH_SCROLL_LIMIT_MS caps the scroll through (default three minutes).
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { writeFixtureRepository, reviewAnswer, threadNodes } from './diff_view_fixture.mjs';
import { processTree } from './process-tree.mjs';

const [buildArg, runsText = '3'] = process.argv.slice(2);
const runs = Number(runsText);
// Each size needs at least one plain-text run: it is the baseline of every goal.
if (!buildArg || !Number.isInteger(runs) || runs < 1) {
  console.error('usage: node diff_view.mjs BUILD_DIR [RUNS ≥ 1]');
  process.exit(2);
}
const build = resolve(buildArg);
const QUIET_MS = 2000;
// A scroll through that has not reached the end by then stops and says how far it got.
const SCROLL_LIMIT_MS = Number(process.env.BENCH_SCROLL_LIMIT_MS ?? 180000);
const e2e = join(fileURLToPath(new URL('.', import.meta.url)), '..', 'tests', 'e2e');
// The end-to-end helpers find the host through this variable when they load.
process.env.QUORVANE_BIN = join(build, 'host', 'quorvane');
const { invoke, removeScratch, startFakeGithub, startHost, until } = await import(join(e2e, 'support.js'));
const { openPullRequest, template } = await import(join(e2e, 'github-data.js'));
const { useHead } = await import(join(e2e, 'served-repository.js'));

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// ---------------------------------------------------------------- processes

function treeMemory(root) {
  let pss = 0;
  let rss = 0;
  const names = [];
  for (const pid of processTree(root)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      pss += Number(rollup.match(/^Pss:\s+(\d+) kB/m)?.[1] ?? 0);
      rss += Number(rollup.match(/^Rss:\s+(\d+) kB/m)?.[1] ?? 0);
      names.push(readFileSync(`/proc/${pid}/comm`, 'utf8').trim());
    } catch {
      // gone or not readable
    }
  }
  return { pssMiB: pss / 1024, rssMiB: rss / 1024, names };
}

// ---------------------------------------------------------------- the host

// The host as the end-to-end tests start it, but without their one-second
// background ticker (its syncs would land inside the measured frames),
// drawing as the product does (the tests keep GPU compositing for their
// screenshots), and with the host's process id at hand for the memory figures.
async function startBenchHost(extraArgs) {
  const host = await startHost(extraArgs, { backgroundTicks: false, gpuCompositing: 'auto' });
  // A scroll through 50,000 lines is one long asynchronous script.
  await host.browser.setTimeout({ script: 600000 });
  const pid = await until('the host pid', () => host.pid());
  return { ...host, pid };
}

// ---------------------------------------------------------------- page side

// Records every animation frame and the last change to the measured area
// (including the diffs' shadow trees, which a document observer does not see).
async function instrument(page) {
  await page.execute(() => {
    const bench = { frames: [], start: 0, firstSeen: 0, firstPaint: 0, lastChange: 0, probe: null, jump: null, jumped: false };
    window.__bench = bench;
    // Counts the highlighting workers the page starts and any that fail to load.
    bench.workers = 0;
    bench.workerErrors = 0;
    const PageWorker = window.Worker;
    // Where a frame's script time goes: the time spent in a few calls is
    // summed between frames (worker answers, HTML parsed into diffs, layout
    // forced by measuring).
    const spent = { worker: 0, html: 0, measure: 0, observers: 0 };
    bench.spent = [];
    const timed = (kind, run) => {
      const from = performance.now();
      try {
        return run();
      } finally {
        spent[kind] += performance.now() - from;
      }
    };
    window.Worker = class extends PageWorker {
      constructor(...args) {
        super(...args);
        bench.workers += 1;
        this.addEventListener('error', () => {
          bench.workerErrors += 1;
        });
      }
      addEventListener(type, listener, options) {
        if (type !== 'message' || typeof listener !== 'function') return super.addEventListener(type, listener, options);
        return super.addEventListener(type, (event) => timed('worker', () => listener.call(this, event)), options);
      }
    };
    const innerHTML = Object.getOwnPropertyDescriptor(Element.prototype, 'innerHTML');
    Object.defineProperty(Element.prototype, 'innerHTML', {
      ...innerHTML,
      set(value) {
        timed('html', () => innerHTML.set.call(this, value));
      },
    });
    const rect = Element.prototype.getBoundingClientRect;
    Element.prototype.getBoundingClientRect = function () {
      return timed('measure', () => rect.call(this));
    };
    for (const [prototype, names] of [
      [Element.prototype, ['clientHeight', 'clientWidth', 'scrollHeight', 'scrollWidth', 'scrollTop']],
      [HTMLElement.prototype, ['offsetHeight', 'offsetWidth', 'offsetTop', 'offsetLeft']],
    ])
      for (const name of names) {
        const property = Object.getOwnPropertyDescriptor(prototype, name);
        Object.defineProperty(prototype, name, {
          ...property,
          get() {
            return timed('measure', () => property.get.call(this));
          },
        });
      }
    const computed = window.getComputedStyle;
    window.getComputedStyle = (...args) => timed('measure', () => computed(...args));
    // Observer callbacks (nearness, the renderer's resize handling) as their own part.
    for (const name of ['IntersectionObserver', 'ResizeObserver']) {
      const Observer = window[name];
      window[name] = class extends Observer {
        constructor(callback, options) {
          super((...args) => timed('observers', () => callback(...args)), options);
        }
      };
    }
    const observed = new WeakSet();
    const observer = new MutationObserver(() => {
      bench.lastChange = performance.now();
    });
    const watch = (node) => {
      if (node && !observed.has(node)) {
        observed.add(node);
        observer.observe(node, { subtree: true, childList: true, characterData: true, attributes: true });
      }
    };
    // Colours arrive from the workers seconds after a section is drawn plain:
    // highlighting has ended only when every drawn diff shows them.
    bench.plainDiffs = () =>
      [...document.querySelectorAll('diffs-container')].some(
        (container) =>
          container.closest('[inert]') === null &&
          container.shadowRoot?.querySelector('[data-line]') &&
          !container.shadowRoot.querySelector('[data-line] span[style]'),
      );
    // The page's scrolling box (the one that holds the tab).
    bench.scroller = () =>
      [...document.querySelectorAll('div')].find(
        (element) => getComputedStyle(element).overflowY === 'auto' && element.scrollHeight > element.clientHeight,
      );
    let frame = 0;
    // The time a frame spends after its animation callbacks (style, layout,
    // paint) is read from a message posted from the callback: it runs once
    // the frame is done.
    bench.rendering = [];
    const afterFrame = new MessageChannel();
    let postedAt = 0;
    afterFrame.port1.onmessage = () => {
      bench.rendering.push(performance.now() - postedAt);
    };
    const loop = (time) => {
      bench.frames.push(time);
      bench.spent.push({ ...spent });
      spent.worker = spent.html = spent.measure = spent.observers = 0;
      postedAt = performance.now();
      afterFrame.port2.postMessage(null);
      frame += 1;
      if (bench.start > 0 && bench.firstSeen > 0 && bench.firstPaint === 0) bench.firstPaint = time;
      // As soon as the first file's place exists, bring it into view, as a
      // reader jumping to the diff would (the review above it fills the screen).
      if (bench.start > 0 && !bench.jumped) {
        const target = bench.jump?.();
        if (target) {
          target.scrollIntoView({ block: 'start', behavior: 'instant' });
          bench.jumped = true;
          bench.jumpedAt = time;
        }
      }
      if (bench.start > 0 && bench.firstSeen === 0 && bench.probe !== null && bench.probe()) bench.firstSeen = time;
      if (bench.start > 0 && !bench.containerAt && bench.area?.()?.querySelector('diffs-container')) bench.containerAt = time;
      // New diffs appear as they come into view: watch their shadow trees too.
      if (bench.start > 0 && frame % 10 === 0) {
        watch(bench.area?.());
        for (const container of document.querySelectorAll('diffs-container')) watch(container.shadowRoot);
      }
      requestAnimationFrame(loop);
    };
    requestAnimationFrame(loop);
  });
}

async function openDetail(page, id) {
  await page.refresh();
  await until('the reloaded page', () => page.execute(() => document.querySelector('header') !== null), 60000);
  await page.execute((id) => {
    location.hash = `#/pull-requests/${encodeURIComponent(id)}`;
  }, id);
  await until('the detail tabs', () =>
    page.execute(() => [...document.querySelectorAll('[role="tab"]')].some((tab) => tab.textContent.trim() === 'Code review')),
  );
  await instrument(page);
  // Let the detail page settle so the press starts from a quiet page.
  await sleep(1000);
}

// Presses the "Code review" tab; the first file is drawn when a diff's shadow tree holds a line.
async function pressViewer(page) {
  await page.execute(() => {
    const bench = window.__bench;
    bench.area = () => document.querySelector('section[aria-labelledby="review-conversations-heading"]');
    bench.jump = () => [...(bench.area()?.querySelectorAll('section[aria-label]') ?? [])].find((section) => section.getAttribute('aria-label').includes('/'));
    bench.probe = () => {
      const container = bench.area()?.querySelector('diffs-container');
      return container?.shadowRoot?.querySelector('[data-line]') != null;
    };
    bench.start = performance.now();
    bench.lastChange = bench.start;
    [...document.querySelectorAll('[role="tab"]')].find((tab) => tab.textContent.trim() === 'Code review').click();
  });
}

// The baseline: a button in the same page that reads the same diff through
// the same operation and draws every file patch as plain text.
async function pressPlain(page, id) {
  await page.execute((id) => {
    const bench = window.__bench;
    const holder = document.createElement('div');
    holder.id = 'bench-plain';
    const button = document.createElement('button');
    button.textContent = 'Plain diff';
    holder.append(button);
    const scroller = [...document.querySelectorAll('div')].find((element) => getComputedStyle(element).overflowY === 'auto');
    (scroller ?? document.body).prepend(holder);
    button.addEventListener('click', () => {
      window.__quorvane.invoke('getDesktopPullRequestDiff', { pullRequestId: id }).then((diff) => {
        for (const file of diff.files) {
          if (typeof file.patch !== 'string' || file.patch.trim() === '') continue;
          const oldPath = file.status === 'added' ? '/dev/null' : file.path;
          const newPath = file.status === 'removed' ? '/dev/null' : file.path;
          const body = file.patch.endsWith('\n') ? file.patch : `${file.patch}\n`;
          const section = document.createElement('section');
          const pre = document.createElement('pre');
          pre.style.fontFamily = '"SF Mono", Monaco, Consolas, "Ubuntu Mono", "Liberation Mono", "Courier New", monospace';
          pre.textContent = `--- ${oldPath}\n+++ ${newPath}\n${body}`;
          section.append(pre);
          holder.append(section);
        }
      });
    });
    bench.area = () => holder;
    bench.jump = () => holder.querySelector('section');
    bench.probe = () => holder.querySelector('pre') !== null;
    bench.start = performance.now();
    bench.lastChange = bench.start;
    button.click();
  }, id);
}

// Waits for the first paint, then for the area to stay unchanged for QUIET_MS.
async function settle(page) {
  try {
    await until('the first drawn file', () => page.execute(() => window.__bench.firstPaint > 0), 120000);
  } catch (error) {
    // Say what the page showed instead.
    const shown = await page.execute(() => {
      const area = window.__bench.area?.();
      const container = area?.querySelector('diffs-container');
      return {
        area: area ? area.textContent.slice(0, 300) : null,
        containers: area ? area.querySelectorAll('diffs-container').length : 0,
        shadow: container?.shadowRoot ? container.shadowRoot.innerHTML.slice(0, 600) : null,
      };
    });
    throw new Error(`${error.message}: ${JSON.stringify(shown)}`);
  }
  return until(
    'the diff area to settle',
    () =>
      page.execute((quiet) => {
        const bench = window.__bench;
        if (bench.plainDiffs()) bench.lastChange = performance.now();
        return performance.now() - bench.lastChange > quiet ? { ...bench, area: undefined, probe: undefined, jump: undefined } : null;
      }, QUIET_MS),
    300000,
  );
}

// The gaps between frames in [from, to].
function frameGaps(frames, from, to) {
  const gaps = [];
  for (let i = 1; i < frames.length; i++) if (frames[i] > from && frames[i - 1] <= to) gaps.push(frames[i] - frames[i - 1]);
  return gaps;
}

// The longest gap between frames in [from, to].
function longestGap(frames, from, to) {
  return Math.max(0, ...frameGaps(frames, from, to));
}

// The three longest frames in [from, to], as "at (from `origin`) +length" with
// where each one's time went.
function longestFrames(bench, from, to, origin) {
  const frames = [];
  for (let i = 1; i < bench.frames.length; i++)
    if (bench.frames[i] > from && bench.frames[i - 1] <= to)
      frames.push([bench.frames[i - 1] - origin, bench.frames[i] - bench.frames[i - 1], bench.rendering[i - 1] ?? NaN, bench.spent[i]]);
  return frames
    .sort((a, b) => b[1] - a[1])
    .slice(0, 3)
    .map(
      ([at, length, rendering, spent]) =>
        `at ${at.toFixed(0)} +${length.toFixed(0)} (drawing ${rendering.toFixed(0)}, worker answers ${spent.worker.toFixed(0)}, ` +
        `HTML ${spent.html.toFixed(0)}, measuring ${spent.measure.toFixed(0)}, observers ${spent.observers.toFixed(0)})`,
    )
    .join(', ');
}

// Leaves the tab for another one and comes back, everything already read:
// what a reader switching tabs waits for.
async function measureReturn(page) {
  await page.execute(() => {
    [...document.querySelectorAll('[role="tab"]')].find((tab) => tab.textContent.trim() !== 'Code review').click();
  });
  await sleep(1500);
  await page.execute(() => {
    Object.assign(window.__bench, { start: 0, firstSeen: 0, firstPaint: 0, jumped: false, jumpedAt: 0, containerAt: 0 });
  });
  await sleep(200);
  return measurePress(page, 'viewer');
}

async function measurePress(page, kind, id) {
  if (kind === 'viewer') await pressViewer(page);
  else await pressPlain(page, id);
  const bench = await settle(page);
  const longest = longestFrames(bench, bench.start, Infinity, bench.start);
  return {
    longest,
    firstMs: bench.firstPaint - bench.start,
    settledMs: Math.max(bench.lastChange, bench.firstPaint) - bench.start,
    jumpedMs: bench.jumpedAt - bench.start,
    containerMs: bench.containerAt - bench.start,
    workers: `${bench.workers} started, ${bench.workerErrors} failed`,
    gapMs: longestGap(bench.frames, bench.start, Math.max(bench.lastChange, bench.firstPaint)),
  };
}

// Scrolls the page's scroller down from where it is, a step per frame, to
// the bottom, for at most `limitMs`, or until it has moved `distancePx`.
async function scrollThrough(page, { limitMs = SCROLL_LIMIT_MS, distancePx = Infinity } = {}) {
  await page.execute(() => {
    window.__bench.frames = [];
    window.__bench.rendering = [];
    window.__bench.spent = [];
  });
  await page.execute(
    (limit, distance) => {
      const bench = window.__bench;
      bench.scrolled = null;
      const done = (result) => {
        bench.scrolled = result;
      };
      const scroller = bench.scroller();
      const start = performance.now();
      const top = scroller.scrollTop;
      let steps = 0;
      const step = () => {
        const before = scroller.scrollTop;
        scroller.scrollTop = Math.min(before + Math.round(scroller.clientHeight * 0.75), top + distance);
        steps += 1;
        const now = performance.now();
        if (scroller.scrollTop === before || scroller.scrollTop - top >= distance || now - start > limit) {
          done({
            start,
            end: now,
            steps,
            moved: scroller.scrollTop - top,
            height: scroller.scrollHeight,
            reached: (scroller.scrollTop + scroller.clientHeight) / scroller.scrollHeight,
          });
          return;
        }
        requestAnimationFrame(step);
      };
      bench.lastChange = start;
      requestAnimationFrame(step);
    },
    limitMs,
    // Infinity does not cross the driver as a number.
    Number.isFinite(distancePx) ? distancePx : Number.MAX_SAFE_INTEGER,
  );
  const result = await until('the end of the scroll', () => page.execute(() => window.__bench.scrolled), 900000);
  // Files mounted at the end may still be highlighting: wait for the area to settle.
  const bench = await until(
    'the scrolled area to settle',
    () =>
      page.execute((quiet) => {
        const bench = window.__bench;
        if (bench.plainDiffs()) bench.lastChange = performance.now();
        return performance.now() - bench.lastChange > quiet
          ? { frames: bench.frames, rendering: bench.rendering, spent: bench.spent, lastChange: bench.lastChange }
          : null;
      }, QUIET_MS),
    300000,
  );
  const end = Math.max(result.end, bench.lastChange);
  return {
    longest: longestFrames(bench, result.start, end, result.start),
    scrollMs: result.end - result.start,
    steps: result.steps,
    movedPx: result.moved,
    reached: result.reached,
    heightPx: result.height,
    gapMs: longestGap(bench.frames, result.start, end),
    medianGapMs: median(frameGaps(bench.frames, result.start, result.end)),
  };
}

// One repaint of what is on screen: the median frame while the page's
// scroller moves a pixel down and up each frame (every frame repaints the
// view), beside the median frame of the same page left still.
async function repaintCost(page) {
  return page.execute(async () => {
    const scroller = window.__bench.scroller();
    const nextFrame = () => new Promise((done) => requestAnimationFrame(done));
    const middle = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
    const frames = async (count, step) => {
      const gaps = [];
      let last = await nextFrame();
      for (let i = 0; i < count; i++) {
        step(i);
        const now = await nextFrame();
        gaps.push(now - last);
        last = now;
      }
      return middle(gaps);
    };
    const moving = await frames(30, (i) => {
      scroller.scrollTop += i % 2 === 0 ? 1 : -1;
    });
    const still = await frames(30, () => {});
    return { movingMs: moving, stillMs: still };
  });
}

// ---------------------------------------------------------------- one size

async function benchSize(label, linesPerBlockSet, sameDistancePx) {
  const served = mkdtempSync(join(tmpdir(), 'quorvane-diffbench-served-'));
  const fixture = writeFixtureRepository(served, linesPerBlockSet);
  const { pull, search } = openPullRequest({ repository: 'octo-org/hello.world', number: 1, title: 'Rework the modules', author: 'mona', createdHours: 4, idBase: 7000 });
  useHead(pull, fixture.head);
  pull.node.additions = fixture.additions;
  pull.node.deletions = fixture.deletions;
  pull.node.changedFiles = fixture.files.length;
  pull.node.reviewThreads = { pageInfo: { hasNextPage: false, endCursor: null }, nodes: threadNodes(fixture) };
  const github = await startFakeGithub({ user: template('user'), pull_requests: [pull], search_items: [search] });
  const app = await startBenchHost(['--github-api-base', github.base, '--github-web-base', `file://${served}`]);
  const page = app.browser;
  try {
    const bin = join(app.env.HOME, '.local', 'bin');
    mkdirSync(bin, { recursive: true });
    copyFileSync(join(build, 'tests', 'fakes', 'quorvane-fake-codex'), join(bin, 'codex'));
    const event = { type: 'item.completed', item: { type: 'agent_message', text: JSON.stringify(reviewAnswer(fixture)) } };
    writeFileSync(join(bin, 'codex-scenario.json'), JSON.stringify({ stdoutLines: [JSON.stringify(event)] }));

    await until('the page', () => page.execute(() => document.readyState === 'complete'), 60000);
    const saved = await invoke(page, 'saveDesktopGithubSettings', { repositories: 'octo-org/hello.world', token: 'ghp_diff_bench' });
    if (!saved.ok) throw new Error(saved.message);
    const synced = await invoke(page, 'syncDesktopGithubData', { force: true });
    if (!synced.ok) throw new Error(synced.message);
    await invoke(page, 'saveDesktopOnboardingState', { version: 1, completedAt: new Date().toISOString() });
    const previews = JSON.stringify({ pullRequestDetail: true, codeReviewDetail: true, automaticCodeReview: false, boardChat: false });
    await page.execute((previews) => localStorage.setItem('vellicor:experimental-features:v1', previews), previews);
    const board = await invoke(page, 'getDesktopBoard', {});
    const id = board.value.items[0].id;

    // The stored review: the fake agent's answer through the product's own run.
    const run = await invoke(page, 'generateDesktopAiReview', { pullRequestId: id });
    if (!run.ok) throw new Error(`the review run failed: ${run.message}`);
    const located = run.value.content.findings.filter((finding) => finding.location !== null).length;
    const diff = await invoke(page, 'getDesktopPullRequestDiff', { pullRequestId: id });
    if (!diff.ok) throw new Error(diff.message);
    const drawnFiles = diff.value.files.filter((file) => typeof file.patch === 'string' && file.patch.trim() !== '').length;
    const threads = diff.value.reviewThreads.length;
    console.log(
      `${label}: ${fixture.files.length} files (${drawnFiles} with patches), +${fixture.additions} -${fixture.deletions}, ` +
        `${threads} GitHub threads, ${run.value.content.findings.length} findings (${located} placed)`,
    );
    if (drawnFiles !== fixture.files.length || threads !== 30 || located !== 50)
      throw new Error('the fixture did not arrive as built');

    // Memory and scrolling: the viewer shown once, then scrolled through.
    await openDetail(page, id);
    const shown = await measurePress(page, 'viewer', id);
    const memoryShown = treeMemory(app.pid);
    console.log(
      `  shown:    jump ${shown.jumpedMs?.toFixed(0)} ms, container ${shown.containerMs?.toFixed(0)} ms, first file ${shown.firstMs.toFixed(0)} ms, settled ${shown.settledMs.toFixed(0)} ms, longest frame gap ${shown.gapMs.toFixed(0)} ms; workers ${shown.workers}; ` +
        `longest frames: ${shown.longest}; ` +
        `PSS ${memoryShown.pssMiB.toFixed(1)} MiB, RSS ${memoryShown.rssMiB.toFixed(1)} MiB (${memoryShown.names.join(', ')})`,
    );
    const returned = await measureReturn(page);
    console.log(
      `  returned: first file ${returned.firstMs.toFixed(0)} ms, settled ${returned.settledMs.toFixed(0)} ms, longest frame gap ${returned.gapMs.toFixed(0)} ms; longest frames: ${returned.longest}`,
    );
    const repaint = await repaintCost(page);
    console.log(`  repaint:  ${repaint.movingMs.toFixed(0)} ms a frame (${repaint.stillMs.toFixed(0)} ms still)`);
    // Memory grows with the distance scrolled, so the larger diff is also
    // measured once it has moved as far as the whole of the smaller one.
    let sameDistance = null;
    let memorySameDistance = null;
    if (sameDistancePx !== undefined) {
      sameDistance = await scrollThrough(page, { distancePx: sameDistancePx });
      memorySameDistance = treeMemory(app.pid);
      console.log(
        `  scrolled: ${(sameDistance.movedPx / 1000).toFixed(0)}k px (as far as the smaller diff) in ${(sameDistance.scrollMs / 1000).toFixed(1)} s, ` +
          `longest frame gap ${sameDistance.gapMs.toFixed(0)} ms (median frame ${sameDistance.medianGapMs.toFixed(0)} ms); PSS ${memorySameDistance.pssMiB.toFixed(1)} MiB, RSS ${memorySameDistance.rssMiB.toFixed(1)} MiB`,
      );
    }
    const scrolled = await scrollThrough(page, { limitMs: SCROLL_LIMIT_MS - (sameDistance?.scrollMs ?? 0) });
    const memoryScrolled = treeMemory(app.pid);
    console.log(
      `  scrolled: ${scrolled.steps} steps, ${(scrolled.reached * 100).toFixed(0)}% of ${(scrolled.heightPx / 1000).toFixed(0)}k px in ${(scrolled.scrollMs / 1000).toFixed(1)} s, ` +
        `longest frame gap ${scrolled.gapMs.toFixed(0)} ms (median frame ${scrolled.medianGapMs.toFixed(0)} ms); longest frames: ${scrolled.longest}; PSS ${memoryScrolled.pssMiB.toFixed(1)} MiB, RSS ${memoryScrolled.rssMiB.toFixed(1)} MiB`,
    );

    // First file against plain text, interleaved so drift hits both alike;
    // the plain text is also scrolled as far as the viewer was.
    const scrolledPx = (sameDistance?.movedPx ?? 0) + scrolled.movedPx;
    const results = { viewer: [shown], plain: [] };
    for (let i = 0; i < runs; i++) {
      for (const kind of ['plain', 'viewer']) {
        if (kind === 'viewer' && i === 0) continue;
        await openDetail(page, id);
        const result = await measurePress(page, kind, id);
        if (kind === 'plain' && i === 0) {
          result.repaint = await repaintCost(page);
          result.scrolled = await scrollThrough(page, { distancePx: scrolledPx });
        }
        results[kind].push(result);
        console.log(
          `  run ${i + 1} ${kind.padEnd(6)} first file ${result.firstMs.toFixed(0).padStart(5)} ms, settled ${result.settledMs.toFixed(0).padStart(6)} ms, longest frame gap ${result.gapMs.toFixed(0).padStart(4)} ms` +
            (result.repaint ? `, repaint ${result.repaint.movingMs.toFixed(0)} ms a frame` : '') +
            (result.scrolled
              ? `; scrolled ${(result.scrolled.movedPx / 1000).toFixed(0)}k px in ${(result.scrolled.scrollMs / 1000).toFixed(1)} s, ` +
                `longest frame gap ${result.scrolled.gapMs.toFixed(0)} ms (median frame ${result.scrolled.medianGapMs.toFixed(0)} ms)`
              : '') +
            (kind === 'viewer' ? ` (jump ${result.jumpedMs.toFixed(0)} ms, container ${result.containerMs.toFixed(0)} ms; ${result.longest})` : ''),
        );
      }
    }
    return {
      label,
      viewerFirst: median(results.viewer.map((r) => r.firstMs)),
      plainFirst: median(results.plain.map((r) => r.firstMs)),
      pressGap: Math.max(returned.gapMs, ...results.viewer.map((r) => r.gapMs)),
      scrollGap: Math.max(scrolled.gapMs, sameDistance?.gapMs ?? 0),
      plainScrollGap: results.plain[0].scrolled.gapMs,
      scrollReached: scrolled.reached,
      scrolledPx,
      memoryShown,
      memorySameDistance: memorySameDistance ?? memoryScrolled,
      memoryScrolled,
    };
  } finally {
    await app.stop();
    github.stop();
    removeScratch(served);
  }
}

// ---------------------------------------------------------------- main

// BENCH_SIZES=small or large runs one size alone (a quick look while working).
const small = process.env.BENCH_SIZES === 'large' ? null : await benchSize('5,000 lines', 25);
if (process.env.BENCH_SIZES === 'small') process.exit(0);
const large = await benchSize('50,000 lines', 250, small?.scrolledPx);
if (small === null) process.exit(0);

const verdict = (met) => (met ? 'met' : 'NOT met');
// Frame gaps are wall-clock: on a machine busy with other work they grow with its load.
console.log(`\nload average at the end: ${loadavg().map((value) => value.toFixed(1)).join(' ')}`);
console.log('\nsummary (medians of first-file times; longest gaps over all runs)');
for (const size of [small, large]) {
  const ratio = size.viewerFirst / size.plainFirst;
  console.log(
    `${size.label}: first file ${size.viewerFirst.toFixed(0)} ms vs plain text ${size.plainFirst.toFixed(0)} ms (${ratio.toFixed(2)}×) — goal ≤ 1.5×: ${verdict(ratio <= 1.5)}`,
  );
  console.log(
    `${size.label}: longest frame gap ${size.pressGap.toFixed(0)} ms after the press, ${size.scrollGap.toFixed(0)} ms while scrolling ` +
      `(${(size.scrollReached * 100).toFixed(0)}% of the way; plain text scrolled as far: ${size.plainScrollGap.toFixed(0)} ms) — goal ≤ 100 ms: ${verdict(
      Math.max(size.pressGap, size.scrollGap) <= 100,
    )}`,
  );
}
const farther = large.scrolledPx / small.scrolledPx;
for (const [what, key, goal] of [
  ['shown', 'memoryShown', true],
  [`after scrolling the same distance (${(small.scrolledPx / 1000).toFixed(0)}k px)`, 'memorySameDistance', true],
  // Not a like-for-like pair: the larger diff is scrolled further.
  [`after the scroll through (50,000 lines scrolled ${farther.toFixed(1)}× as far)`, 'memoryScrolled', false],
]) {
  const ratio = large[key].pssMiB / small[key].pssMiB;
  const rssRatio = large[key].rssMiB / small[key].rssMiB;
  console.log(
    `memory ${what}: PSS ${small[key].pssMiB.toFixed(0)} → ${large[key].pssMiB.toFixed(0)} MiB (${ratio.toFixed(2)}×), RSS ${small[key].rssMiB.toFixed(0)} → ${large[key].rssMiB.toFixed(0)} MiB (${rssRatio.toFixed(2)}×)` +
      (goal ? ` — goal ≤ 1.5×: ${verdict(ratio <= 1.5)}` : ''),
  );
}
