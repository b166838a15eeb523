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
  // The desktop's default browser: a script that notes each address it is given.
  const openedFile = join(root, 'opened.txt');
  const browserScript = join(root, 'fake-browser');
  writeFileSync(browserScript, `#!/bin/sh\nprintf '%s\\n' "$1" >> "${openedFile}"\n`);
  chmodSync(browserScript, 0o755);
  mkdirSync(join(root, 'data', 'applications'));
  writeFileSync(
    join(root, 'data', 'applications', 'fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake browser\nExec=${browserScript} %u\nNoDisplay=true\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n',
  );
  writeFileSync(
    join(root, 'config', 'mimeapps.list'),
    '[Default Applications]\n' +
      ['http', 'https', 'mailto'].map((scheme) => `x-scheme-handler/${scheme}=fake-browser.desktop\n`).join(''),
  );
  const exitFile = join(root, 'exit-code');
  const wrapper = join(root, 'quorvane-wrapper');
  const pidFile = join(root, 'pid');
  writeFileSync(wrapper, `#!/bin/sh\n"${HOST}" "$@" &\necho $! > "${pidFile}"\nwait $!\necho $? > "${exitFile}"\n`);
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
  // Ends the session; a host that outlives it is stopped by its process id.
  const stop = async () => {
    if (driver.exitCode !== null) console.error(`WebKitWebDriver ended early (${driver.exitCode})`);
    try {
      await browser.deleteSession();
    } catch {
      // the host may already be gone
    }
    try {
      await until('the host to end', () => exitCode() !== null, 10000);
    } catch {
      process.kill(Number(readFileSync(pidFile, 'utf8')), 'SIGTERM');
      await until('the host to end', () => exitCode() !== null, 10000);
    }
    driver.kill();
    bus.kill();
    rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  };
  const opened = () => (existsSync(openedFile) ? readFileSync(openedFile, 'utf8').split('\n').filter(Boolean) : []);
  return { browser, env, log, exitCode, opened, stop };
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


// The tray menu as the desktop's tray host sees it: the indicator's menu on
// the session bus. Works without a tray host on the display.
async function gdbus(env, args) {
  const result = await run('gdbus', ['call', '--session', ...args], env);
  assert.equal(result.code, 0, result.output);
  return result.output;
}

async function trayMenuObject(env) {
  const owner = await gdbus(env, [
    '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.GetNameOwner', 'app.quorvane.desktop.SingleInstance',
  ]);
  return ['--dest', owner.match(/'([^']+)'/)[1], '--object-path', '/org/ayatana/NotificationItem/app_quorvane_desktop/Menu'];
}

async function trayMenu(env) {
  const layout = await gdbus(env, [...(await trayMenuObject(env)), '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]']);
  const entries = [];
  for (const [, id, properties] of layout.matchAll(/<\((\d+), \{([^}]*)\}/g)) {
    if (properties.includes("'type': <'separator'>")) entries.push({ id: Number(id), label: '-' });
    else
      entries.push({
        id: Number(id),
        label: properties.match(/'label': <'((?:[^'\\]|\\.)*)'>/)?.[1],
        enabled: !properties.includes("'enabled': <false>"),
      });
  }
  return entries;
}

async function trayClick(env, label) {
  const entry = (await trayMenu(env)).find((item) => item.label === label);
  assert.ok(entry, `no tray entry ${label}`);
  await gdbus(env, [...(await trayMenuObject(env)), '--method', 'com.canonical.dbusmenu.Event', String(entry.id), 'clicked', '<int32 0>', '0']);
}

// Starts collecting host events in the page; collected() reads them.
async function collectEvents(browser) {
  await browser.execute(() => {
    window.__events = [];
    for (const name of ['tray-sync-now', 'tray-open-settings'])
      window.__quorvane.listen(name, (payload) => window.__events.push([name, payload]));
  });
  return () => browser.execute(() => window.__events);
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

test('the tray menu follows the page and its entries act', async () => {
  const items = Array.from({ length: 7 }, (_, index) => ({
    repository: 'owner/repo',
    number: index,
    title: index === 2 ? 'x'.repeat(61) : `Title ${index}`,
    url: index === 1 ? 'file:///etc/passwd' : `https://github.test/owner/repo/pull/${index}`,
  }));
  assert.equal((await invoke(app.browser, 'set_tray_status', { status: 'Syncing with GitHub\u2026' })).ok, true);
  assert.equal((await invoke(app.browser, 'set_tray_review_items', { items })).ok, true);
  const menu = await until('the rebuilt tray menu', async () => {
    const entries = await trayMenu(app.env);
    return entries.length === 14 ? entries : null;
  });
  assert.deepEqual(
    menu.map((entry) => entry.label),
    [
      'Syncing with GitHub\u2026', '-', 'Show Quorvane', 'Settings', 'Sync now', '-', 'Your turn - opens in browser',
      'owner/repo #0: Title 0', 'owner/repo #1: Title 1', `owner/repo #2: ${'x'.repeat(60)}...`,
      'owner/repo #3: Title 3', 'owner/repo #4: Title 4', '-', 'Quit Quorvane',
    ],
  );
  assert.deepEqual(
    menu.filter((entry) => entry.label !== '-' && !entry.enabled).map((entry) => entry.label),
    ['Syncing with GitHub\u2026', 'Your turn - opens in browser'],
  );
  // A malformed list is refused whole; the menu keeps the stored items.
  const refused = await invoke(app.browser, 'set_tray_review_items', { items: [{ ...items[0], number: -1 }] });
  assert.equal(refused.ok, false);

  const events = await collectEvents(app.browser);
  await closeRequest(app.env);
  await until('the window to hide', async () => (await windowState(app.env)) === 'hidden');
  await trayClick(app.env, 'Sync now');
  await until('tray-sync-now', async () => (await events()).length === 1);
  assert.deepEqual(await events(), [['tray-sync-now', null]]);
  assert.equal(await windowState(app.env), 'hidden', 'Sync now does not show the window');

  await trayClick(app.env, 'Show Quorvane');
  await until('the window to come back', async () => (await windowState(app.env)) === 'viewable');
  await closeRequest(app.env);
  await until('the window to hide', async () => (await windowState(app.env)) === 'hidden');
  await trayClick(app.env, 'Settings');
  await until('tray-open-settings', async () => (await events()).length === 2);
  assert.deepEqual((await events())[1], ['tray-open-settings', null]);
  assert.equal(await windowState(app.env), 'viewable');

  // Only web addresses leave the tray for the browser.
  await trayClick(app.env, 'owner/repo #1: Title 1');
  await until('the refusal', () => app.log().includes('[WARN] refusing to open a tray pull request'));
  await trayClick(app.env, 'owner/repo #3: Title 3');
  await until('the browser', () => app.opened().length === 1);
  assert.deepEqual(app.opened(), ['https://github.test/owner/repo/pull/3']);
});

test('links leave the window only through the desktop browser', async () => {
  const before = app.opened().length;
  await app.browser.execute(() => {
    const link = document.createElement('a');
    link.id = 'external';
    link.href = 'https://example.test/docs';
    link.target = '_blank';
    link.textContent = 'docs';
    document.body.prepend(link);
    // A page script cannot take the window elsewhere.
    location.href = 'https://example.test/elsewhere';
  });
  await (await app.browser.$('#external')).click();
  await until('the browser', () => app.opened().length === before + 1);
  assert.equal(app.opened().at(-1), 'https://example.test/docs');
  assert.equal(await app.browser.execute(() => location.href), 'quorvane://app/index.html');
  assert.deepEqual(await invoke(app.browser, 'open_url', { url: 'javascript:alert(1)' }), {
    ok: false,
    message: 'Only http, https, mailto and tel addresses can be opened.',
  });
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

test("the tray's Quit ends the process with exit code 0", async () => {
  await trayClick(app.env, 'Quit Quorvane');
  assert.equal(await until('the host to exit', () => app.exitCode()), '0');
  await app.stop();
  app = null;
});

test('with background mode off, closing the window ends the process with exit code 0', async () => {
  // One window on the display at a time, so the close request reaches this one.
  await app?.stop();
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
