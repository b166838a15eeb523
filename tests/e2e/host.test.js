// The real host under WebKitWebDriver: start-up, the bridge, the CSP header,
// single instance, close-to-background and quit-on-close.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, existsSync, chmodSync, rmSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { remote } from 'webdriverio';

const HOST = process.env.QUORVANE_BIN;
const X11_TOOL = process.env.QUORVANE_X11_TOOL;
const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' https: data: asset:; font-src 'self' data:; connect-src 'self' ipc: https:; " +
  "worker-src 'self' blob:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

// Waits for a condition; gives up (failing the test) after a generous bound
// so a broken host cannot hang the run.
async function until(what, probe, limitMs = 30000) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

function run(program, args, env) {
  return new Promise((resolve) => {
    const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (chunk) => (output += chunk));
    child.stderr.on('data', (chunk) => (output += chunk));
    child.on('exit', (code) => resolve({ code, output }));
  });
}

const windowState = async (env) => (await run(X11_TOOL, ['state', 'Quorvane'], env)).output.trim();
const closeRequest = async (env) => assert.equal((await run(X11_TOOL, ['close', 'Quorvane'], env)).code, 0);

// A private session bus per host, so one host's single-instance name never
// meets another's; a second start given the same environment finds the first.
async function startBus() {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let text = '';
  bus.stdout.on('data', (chunk) => (text += chunk));
  const address = await until('the session bus', () => text.includes('\n') && text.trim());
  return { bus, address };
}

// One host under one driver, with its own home, XDG directories and bus. A
// small wrapper records the host's exit code, which the driver does not report.
async function startHost(extraArgs = []) {
  const root = mkdtempSync(join(tmpdir(), 'quorvane-e2e-'));
  const { bus, address } = await startBus();
  const env = {
    ...process.env,
    DBUS_SESSION_BUS_ADDRESS: address,
    HOME: join(root, 'home'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_RUNTIME_DIR: join(root, 'runtime'),
  };
  for (const dir of ['home', 'data', 'config', 'cache', 'runtime']) mkdirSync(join(root, dir), { mode: 0o700 });
  const exitFile = join(root, 'exit-code');
  const wrapper = join(root, 'quorvane-wrapper');
  writeFileSync(wrapper, `#!/bin/sh\n"${HOST}" "$@"\necho $? > "${exitFile}"\n`);
  chmodSync(wrapper, 0o755);

  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
  await until('the driver', async () => {
    try {
      return (await fetch(`http://127.0.0.1:${port}/status`)).ok;
    } catch {
      return false;
    }
  });
  const browser = await remote({
    hostname: '127.0.0.1',
    port,
    path: '/',
    logLevel: 'error',
    connectionRetryCount: 0,
    capabilities: {
      'webkitgtk:browserOptions': {
        binary: wrapper,
        args: ['--automation', '--background-tick-seconds', '1', ...extraArgs],
      },
      'wdio:enforceWebDriverClassic': true,
    },
  });
  const logFile = join(env.XDG_DATA_HOME, 'app.quorvane.desktop', 'logs', 'quorvane.log');
  const log = () => (existsSync(logFile) ? readFileSync(logFile, 'utf8') : '');
  const exitCode = () => (existsSync(exitFile) ? readFileSync(exitFile, 'utf8').trim() : null);
  const stop = async () => {
    try {
      await browser.deleteSession();
    } catch {
      // the host may already be gone
    }
    driver.kill();
    bus.kill();
    rmSync(root, { recursive: true, force: true });
  };
  return { browser, env, log, exitCode, stop };
}

// invoke() from the page, answering {ok, value} or {ok: false, message}.
async function invoke(browser, name, args) {
  return browser.executeAsync(
    (name, args, done) => {
      window.__quorvane.invoke(name, args).then(
        (value) => done({ ok: true, value }),
        (error) => done({ ok: false, message: error instanceof Error ? error.message : String(error) }),
      );
    },
    name,
    args,
  );
}

let app;
before(async () => {
  app = await startHost();
  await until('the page header', () =>
    app.browser.execute(() => document.querySelector('header')?.textContent?.includes('Quorvane') ?? false),
  );
});
after(async () => {
  await app?.stop();
});

test('the page runs inside the host and shows its header', async () => {
  const marker = await app.browser.execute(() => window.__QUORVANE_HOST__);
  assert.deepEqual(marker, { version: '0.1.0' });
  assert.equal(await app.browser.execute(() => location.href), 'quorvane://app/index.html');
  assert.equal(await app.browser.getTitle(), 'Quorvane');
  assert.match(app.log(), /^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[vellicor_desktop\]\[INFO\] Quorvane 0\.1\.0 starting$/m);
});

test('invoke answers with JSON values and rejects with the sentence', async () => {
  assert.deepEqual(await invoke(app.browser, 'mirror_dir_names', {}), { ok: true, value: [] });
  assert.deepEqual(await invoke(app.browser, 'set_background_mode', { enabled: 'true' }), {
    ok: false,
    message: 'Invalid argument "enabled" for command "set_background_mode": expected a boolean, got a text.',
  });
  assert.deepEqual(await invoke(app.browser, 'plugin:sql|execute', { query: 'DROP TABLE x' }), {
    ok: false,
    message: 'Unknown command "plugin:sql|execute".',
  });
  // Text from outside comes back as text, never as script.
  const hostile = '</script><script>window.__pwned = 1</script>alert(1)';
  assert.deepEqual(await invoke(app.browser, 'remove_mirror_dir', { name: hostile }), {
    ok: false,
    message: `Refusing to remove unsafe mirror name: ${hostile}`,
  });
  assert.equal(await app.browser.execute(() => window.__pwned), null);
});

test('every response carries the content-security policy, and it is enforced', async () => {
  const headers = await app.browser.executeAsync((done) => {
    Promise.all(['/index.html', '/assets/no-such-file.js'].map((path) => fetch(path)))
      .then((responses) =>
        done(responses.map((response) => [response.status, response.headers.get('content-security-policy')])),
      )
      .catch((error) => done(String(error)));
  });
  assert.deepEqual(headers, [
    [200, CSP],
    [404, CSP],
  ]);
  const outcome = await app.browser.executeAsync((done) => {
    document.addEventListener('securitypolicyviolation', (event) => done(event.violatedDirective), { once: true });
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.body.appendChild(script);
  });
  assert.match(outcome, /^script-src/);
  assert.equal(await app.browser.execute(() => window.__inlineRan), null);
});

test('host events reach every listener, and unlisten stops one', async () => {
  const received = await app.browser.executeAsync((done) => {
    const seen = [];
    const stopped = window.__quorvane.listen('background-sync-tick', () => seen.push('stopped'));
    window.__quorvane.unlisten(stopped);
    let first = 0;
    window.__quorvane.listen('background-sync-tick', (payload) => {
      first += 1;
      seen.push(['first', payload]);
    });
    window.__quorvane.listen('background-sync-tick', (payload) => {
      seen.push(['second', payload]);
      if (first > 0) done(seen);
    });
  });
  assert.deepEqual(received.slice(0, 2), [
    ['first', null],
    ['second', null],
  ]);
  assert.ok(!received.includes('stopped'));
});

test('page log records at Info and above reach the log file', async () => {
  assert.equal((await invoke(app.browser, 'log', { level: 2, message: 'e2e debug record' })).ok, true);
  assert.equal((await invoke(app.browser, 'log', { level: 5, message: 'e2e error record', location: 'e2e.js:1' })).ok, true);
  await until('the error record', () => app.log().includes('[webview:e2e.js:1][ERROR] e2e error record'));
  assert.ok(!app.log().includes('e2e debug record'));
});

test('autostart entries are written and removed only on request', async () => {
  const entry = join(app.env.XDG_CONFIG_HOME, 'autostart', 'Quorvane.desktop');
  assert.deepEqual(await invoke(app.browser, 'autostart_is_enabled', {}), { ok: true, value: false });
  assert.equal(existsSync(entry), false);
  assert.equal((await invoke(app.browser, 'autostart_enable', {})).ok, true);
  assert.match(readFileSync(entry, 'utf8'), /^Exec="[^"]*quorvane"$/m);
  assert.deepEqual(await invoke(app.browser, 'autostart_is_enabled', {}), { ok: true, value: true });
  assert.equal((await invoke(app.browser, 'autostart_disable', {})).ok, true);
  assert.equal(existsSync(entry), false);
});

test('closing hides the window while background mode is on; a second start presents it', async () => {
  assert.equal(await windowState(app.env), 'viewable');
  await closeRequest(app.env);
  await until('the window to hide', async () => (await windowState(app.env)) === 'hidden');
  assert.equal(app.exitCode(), null, 'the host must keep running');
  // The hidden page still answers.
  assert.deepEqual(await invoke(app.browser, 'mirror_dir_names', {}), { ok: true, value: [] });

  const second = await run(HOST, [], app.env);
  assert.equal(second.code, 0);
  assert.equal(second.output, '', 'a second start writes nothing');
  await until('the window to come back', async () => (await windowState(app.env)) === 'viewable');
  assert.match(app.log(), /\[vellicor_desktop\]\[INFO\] presented main window$/m);
  assert.equal(app.exitCode(), null);
});

test('with background mode off, closing the window ends the process with exit code 0', async () => {
  // One window on the display at a time, so the close request reaches this one.
  await app.stop();
  app = null;
  const other = await startHost();
  try {
    await until('the page header', () =>
      other.browser.execute(() => document.querySelector('header') !== null),
    );
    assert.deepEqual(await invoke(other.browser, 'set_background_mode', { enabled: false }), { ok: true, value: null });
    await closeRequest(other.env);
    assert.equal(await until('the host to exit', () => other.exitCode()), '0');
  } finally {
    await other.stop();
  }
});
