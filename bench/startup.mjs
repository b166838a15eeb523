// Start-up benchmark: the real host against a bare GTK + WebKit window that
// loads a static page of similar size from the same kind of custom scheme.
// For each: the median time from exec to the first load-finished, and the
// median proportional set size of the whole process tree (the program and
// WebKit's child processes; shared pages are split, not counted twice).
//
// usage: node startup.mjs HOST BARE FRONTEND_DIST [RUNS]   (under Xvfb and a session bus)
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { processTree } from './process-tree.mjs';

const [host, bare, dist, runsText = '7'] = process.argv.slice(2);
if (!host || !bare || !dist) {
  console.error('usage: node startup.mjs HOST BARE FRONTEND_DIST [RUNS]');
  process.exit(2);
}
const runs = Number(runsText);
const SETTLE_MS = 3000;

// The bytes the app's page loads at start: its document, scripts and styles.
function pageBytes(dir) {
  let total = 0;
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) total += pageBytes(path);
    else if (/\.(html|js|css)$/.test(entry.name)) total += statSync(path).size;
  }
  return total;
}

function staticPage(bytes) {
  const paragraph = '<p>' + 'Pull request waiting on your review. '.repeat(20) + '</p>\n';
  const head = '<!doctype html><html><head><meta charset="utf-8"><title>Bare</title></head><body><h1>Quorvane</h1>\n';
  const tail = '</body></html>\n';
  return head + paragraph.repeat(Math.max(1, Math.round((bytes - head.length - tail.length) / paragraph.length))) + tail;
}

function pssKiB(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const match = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
      if (match) total += Number(match[1]);
    } catch {
      // gone or not readable
    }
  }
  return total;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function measure(program, args, marker, env) {
  const started = process.hrtime.bigint();
  const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'ignore'] });
  let output = '';
  const loaded = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${program} did not finish loading`)), 60000);
    child.stdout.on('data', (chunk) => {
      output += chunk;
      if (output.includes(marker)) {
        clearTimeout(timer);
        resolve(process.hrtime.bigint());
      }
    });
    child.on('exit', (code) => reject(new Error(`${program} ended early with ${code}`)));
  });
  await sleep(SETTLE_MS);
  const pss = pssKiB(processTree(child.pid));
  const pids = processTree(child.pid);
  child.kill('SIGTERM');
  await new Promise((resolve) => child.once('exit', resolve));
  // Let WebKit's helpers notice and end before the next run.
  for (let i = 0; i < 50 && pids.some((pid) => { try { process.kill(pid, 0); return true; } catch { return false; } }); i++)
    await sleep(100);
  return { seconds: Number(loaded - started) / 1e9, megabytes: pss / 1024 };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const work = mkdtempSync(join(tmpdir(), 'quorvane-bench-'));
const pageDir = join(work, 'page');
mkdirSync(pageDir);
const bytes = pageBytes(dist);
writeFileSync(join(pageDir, 'index.html'), staticPage(bytes));

const results = { host: [], bare: [] };
for (let run = 0; run < runs; run++) {
  // Interleaved, so drift on a busy machine hits both alike; a fresh home each time.
  for (const kind of ['bare', 'host']) {
    const home = join(work, `${kind}-${run}`);
    mkdirSync(home);
    const env = {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_CACHE_HOME: join(home, 'cache'),
      QUORVANE_REPORT_LOAD_FINISHED: '1',
    };
    const result =
      kind === 'host'
        ? await measure(host, [], 'quorvane: load-finished', env)
        : await measure(bare, [pageDir], 'bare: load-finished', env);
    results[kind].push(result);
    console.log(`run ${run + 1} ${kind.padEnd(4)} ${result.seconds.toFixed(3)} s  ${result.megabytes.toFixed(1)} MB`);
  }
}
rmSync(work, { recursive: true, force: true });

const summary = (kind) => ({
  seconds: median(results[kind].map((r) => r.seconds)),
  megabytes: median(results[kind].map((r) => r.megabytes)),
});
const h = summary('host');
const b = summary('bare');
console.log(`\nstatic page: ${(bytes / 1024).toFixed(0)} KiB (the app's html, js and css)`);
console.log(`median exec -> first load-finished: host ${h.seconds.toFixed(3)} s, bare ${b.seconds.toFixed(3)} s, ratio ${(h.seconds / b.seconds).toFixed(2)} (goal <= 1.30)`);
console.log(`median PSS of the process tree:     host ${h.megabytes.toFixed(1)} MB, bare ${b.megabytes.toFixed(1)} MB, ratio ${(h.megabytes / b.megabytes).toFixed(2)} (goal <= 1.25)`);
