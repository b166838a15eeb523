// What every end-to-end test needs: the real host under WebKitWebDriver with
// a private home, XDG directories and session bus; invoke() from the page; the
// tray menu over D-Bus; the window's state; and the fake GitHub.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, existsSync, chmodSync, rmSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { remote } from 'webdriverio';

export const HOST = process.env.QUORVANE_BIN;
const X11_TOOL = process.env.QUORVANE_X11_TOOL;
export const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' https: data: asset:; font-src 'self' data:; connect-src 'self'; " +
  "worker-src 'self' blob:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

// Waits for a condition; gives up (failing the test) after a generous bound
// so a broken host cannot hang the run.
export async function until(what, probe, limitMs = 30000) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

export function run(program, args, env) {
  return new Promise((resolve) => {
    const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (chunk) => (output += chunk));
    child.stderr.on('data', (chunk) => (output += chunk));
    child.on('exit', (code) => resolve({ code, output }));
  });
}

export const windowState = async (env) => (await run(X11_TOOL, ['state', 'Quorvane'], env)).output.trim();
export const closeRequest = async (env) => assert.equal((await run(X11_TOOL, ['close', 'Quorvane'], env)).code, 0);

// A private session bus per host, so one host's single-instance name never
// meets another's; a second start given the same environment finds the first.
export async function startBus() {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let text = '';
  bus.stdout.on('data', (chunk) => (text += chunk));
  const address = await until('the session bus', () => text.includes('\n') && text.trim());
  return { bus, address };
}

// A scratch directory that a lingering helper process still writes into is
// left for the system's temporary-file cleaner rather than failing the test.
export function removeScratch(root) {
  try {
    rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch (error) {
    console.error(`could not remove ${root}: ${error.message}`);
  }
}

// One host under one driver, with its own home, XDG directories and bus. A
// small wrapper records the host's exit code, which the driver does not report.
// Given `root` (a directory of an earlier, stopped host), the new host starts
// with the same home and data, like a second start of the app; the caller then
// removes the directory.
// Without `backgroundTicks` the host keeps its own (slow) background timer, so
// no sync lands inside a measurement.
// `gpuCompositing: 'keep'` (the default) keeps WebKit's GPU compositing on a
// machine without a GPU, where the host would turn it off, because the
// driver's window screenshots hang without it; 'auto' draws as the product does.
export async function startHost(extraArgs = [], { root: givenRoot, backgroundTicks = true, gpuCompositing = 'keep', attach = false } = {}) {
  const root = givenRoot ?? mkdtempSync(join(tmpdir(), 'quorvane-e2e-'));
  const { bus, address } = await startBus();
  const env = {
    ...process.env,
    DBUS_SESSION_BUS_ADDRESS: address,
    HOME: join(root, 'home'),
    // A fake git or codex a test installs in the home comes before the machine's own.
    PATH: `${join(root, 'home', '.local', 'bin')}:${process.env.PATH}`,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_RUNTIME_DIR: join(root, 'runtime'),
    // WebKit's helper processes may still be flushing a shader cache for a
    // moment after the host exits; with no cache, removing the root never races them.
    MESA_SHADER_CACHE_DISABLE: 'true',
  };
  for (const dir of ['home', 'data', 'config', 'cache', 'runtime']) mkdirSync(join(root, dir), { mode: 0o700, recursive: true });
  // The desktop's default browser: a script that notes each address it is given.
  const openedFile = join(root, 'opened.txt');
  const browserScript = join(root, 'fake-browser');
  writeFileSync(browserScript, `#!/bin/sh\nprintf '%s\\n' "$1" >> "${openedFile}"\n`);
  chmodSync(browserScript, 0o755);
  mkdirSync(join(root, 'data', 'applications'), { recursive: true });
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

  const args = [
    '--automation',
    ...(backgroundTicks ? ['--background-tick-seconds', '1'] : []),
    ...(gpuCompositing === 'keep' ? ['--keep-gpu-compositing'] : []),
    ...extraArgs,
  ];
  // Attached: the test starts the host itself and the driver joins each
  // window the host opens, so a window that ends and comes back can be
  // driven again (the driver's own launch would end with the first window).
  let inspector = null;
  if (attach) {
    inspector = `127.0.0.1:${await freePort()}`;
    env.WEBKIT_INSPECTOR_SERVER = inspector;
    spawn(wrapper, args, { env, stdio: 'ignore', detached: false });
  }
  let driver = null;
  const connect = async () => {
    const port = await freePort();
    driver = spawn('WebKitWebDriver', [`--port=${port}`, ...(inspector ? [`--target=${inspector}`] : [])], { env, stdio: 'ignore' });
    await until('the driver', async () => {
      try {
        return (await fetch(`http://127.0.0.1:${port}/status`)).ok;
      } catch {
        return false;
      }
    });
    return until('a session with the window', async () => {
      try {
        return await remote({
          hostname: '127.0.0.1',
          port,
          path: '/',
          logLevel: inspector ? 'silent' : 'error',
          connectionRetryCount: 0,
          capabilities: {
            'webkitgtk:browserOptions': inspector ? {} : { binary: wrapper, args },
            'wdio:enforceWebDriverClassic': true,
          },
        });
      } catch (error) {
        if (!inspector) throw error;
        return null;
      }
    });
  };
  let browser = await connect();
  // Attached only: a session with the window the host now shows (the earlier one ended).
  const reattach = async () => {
    driver.kill();
    browser = await connect();
    handle.browser = browser;
    return browser;
  };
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
    rmSync(join(root, 'exit-code'), { force: true });
    if (givenRoot === undefined && !keepRoot) removeScratch(root);
  };
  let keepRoot = false;
  // Stops the host but keeps its directories for a later start.
  const stopKeeping = async () => {
    keepRoot = true;
    await stop();
  };
  const opened = () => (existsSync(openedFile) ? readFileSync(openedFile, 'utf8').split('\n').filter(Boolean) : []);
  const pid = () => (existsSync(pidFile) ? Number(readFileSync(pidFile, 'utf8').trim()) : 0);
  const handle = { browser, env, root, log, exitCode, opened, pid, stop, stopKeeping, reattach };
  return handle;
}

// invoke() from the page, answering {ok, value} or {ok: false, message}.
export async function invoke(browser, name, args) {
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

// The preferences in the store, as the page and the background cycle read them.
export async function preferences(browser) {
  const read = await invoke(browser, 'getDesktopPreferences', {});
  assert.equal(read.ok, true, read.message);
  return read.value;
}

export const noPreviews = { pullRequestDetail: false, codeReviewDetail: false, automaticCodeReview: false, boardChat: false };

// Saves preference members as Settings and the board filter do; a new board
// filter makes the core sync. Reload the page afterwards to show them.
export async function savePreferences(browser, change) {
  const saved = await invoke(browser, 'saveDesktopPreferences', change);
  assert.equal(saved.ok, true, saved.message);
  return saved.value;
}

// The tray menu as the desktop's tray host sees it: the indicator's menu on
// the session bus. Works without a tray host on the display.
export async function gdbus(env, args) {
  const result = await run('gdbus', ['call', '--session', ...args], env);
  assert.equal(result.code, 0, result.output);
  return result.output;
}

export async function trayMenuObject(env) {
  const owner = await gdbus(env, [
    '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.GetNameOwner', 'app.quorvane.desktop.SingleInstance',
  ]);
  return ['--dest', owner.match(/'([^']+)'/)[1], '--object-path', '/org/ayatana/NotificationItem/app_quorvane_desktop/Menu'];
}

export async function trayMenu(env) {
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

export async function trayClick(env, label) {
  // The page rebuilds the menu whenever its sync status changes (each second
  // under the test ticker), which can retire an entry's id between reading the
  // layout and clicking it; read again and retry then.
  for (let attempt = 0; ; attempt += 1) {
    const entry = (await trayMenu(env)).find((item) => item.label === label);
    assert.ok(entry, `no tray entry ${label}`);
    const result = await run(
      'gdbus',
      ['call', '--session', ...(await trayMenuObject(env)), '--method', 'com.canonical.dbusmenu.Event', String(entry.id), 'clicked', '<int32 0>', '0'],
      env,
    );
    if (result.code === 0) return;
    if (attempt >= 20 || !result.output.includes('does not refer to a menu item')) assert.fail(result.output);
  }
}

// Starts collecting host events in the page; collected() reads them.
export async function collectEvents(browser) {
  await browser.execute(() => {
    window.__events = [];
    for (const name of ['sync-status-changed', 'tray-open-settings'])
      window.__quorvane.listen(name, (payload) => window.__events.push([name, payload]));
  });
  return () => browser.execute(() => window.__events);
}


// The fake GitHub (tests/fakes/server) on 127.0.0.1, loaded with `scenario`:
// {"user", "pull_requests": [{"repository", "item", "node", "files"}], "search_items"}.
// It serves until stop() closes its stdin.
// A fake service program of the build, playing `scenario`, on a free port.
async function startFake(program, name, scenario) {
  const directory = mkdtempSync(join(tmpdir(), `${program}-`));
  const file = join(directory, 'scenario.json');
  writeFileSync(file, JSON.stringify(scenario));
  const fake = spawn(join(dirname(HOST), '..', 'tests', 'fakes', program), ['--scenario', file], { stdio: ['pipe', 'pipe', 'inherit'] });
  let text = '';
  fake.stdout.on('data', (chunk) => (text += chunk));
  const port = await until(name, () => text.includes('\n') && Number(text.trim()));
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    requests: async () => (await fetch(`${base}/_fake/requests`)).json(),
    stop: () => {
      fake.stdin.end();
      rmSync(directory, { recursive: true, force: true });
    },
  };
}

export const startFakeGithub = (scenario) => startFake('quorvane-fake-github', 'the fake GitHub', scenario);

// The fake desktop notification service (tests/fakes/notification_service)
// on the session bus of `env` (a host's): calls() reads the Notify calls it
// recorded, click(id) invokes a notification's default action as a click
// does. It serves until stop() closes its stdin.
export async function startFakeNotifications(env) {
  const directory = mkdtempSync(join(tmpdir(), 'quorvane-fake-notifications-'));
  const record = join(directory, 'calls.jsonl');
  const program = join(dirname(HOST), '..', 'tests', 'fakes', 'quorvane-fake-notifications');
  const fake = spawn(program, ['--record', record], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  let text = '';
  fake.stdout.on('data', (chunk) => (text += chunk));
  await until('the fake notification service', () => text.split('\n').includes('ready'));
  return {
    calls: () => (existsSync(record) ? readFileSync(record, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line)) : []),
    click: (id) => fake.stdin.write(`invoke ${id}\n`),
    stop: () => {
      fake.stdin.end();
      rmSync(directory, { recursive: true, force: true });
    },
  };
}
export const startFakeOpenRouter = (scenario) => startFake('quorvane-fake-openrouter', 'the fake OpenRouter', scenario);

// Reloads the page and waits for the new document. The driver may answer a
// refresh before the old document is gone, and a wait that follows would then
// read the old page; so the old one is marked and the wait is for a loaded
// document without the mark.
export async function reload(browser) {
  await browser.execute(() => {
    window.quorvaneBeforeReload = true;
  });
  await browser.refresh();
  await until('the reloaded document', () => browser.execute(() => window.quorvaneBeforeReload !== true && document.readyState === 'complete'));
}

// Saves a screenshot of the window as NAME.png in QUORVANE_SCREENSHOT_DIR (default /tmp).
export async function screenshot(browser, name) {
  const path = join(process.env.QUORVANE_SCREENSHOT_DIR ?? tmpdir(), `${name}.png`);
  // Let the page paint what the test just waited for before the window is captured.
  await browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300))));
  await browser.saveScreenshot(path);
  return path;
}

// The input a label names, once drawn, typed into like a user would: emptied as a
// keystroke would (WebDriver's clear fires no input event, so React would not
// hear of it), then typed, then read back.
export async function fill(browser, label, value) {
  const id = await until(`a field ${label}`, () => browser.execute((label) => [...document.querySelectorAll('label')].find((element) => element.textContent.trim() === label)?.htmlFor, label), 10000);
  await browser.execute((id) => {
    const field = document.getElementById(id);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, '');
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }, id);
  const input = await browser.$(`[id="${id}"]`);
  await until(`the cleared ${label}`, async () => (await input.getValue()) === '');
  if (value !== '') await input.setValue(value);
  await until(`the typed ${label}`, async () => (await input.getValue()) === value);
}

// Clicks the button whose accessible name (its aria-label, else its text) is `name`.
export const clickButton = (browser, name) =>
  browser.execute((name) => {
    const button = [...document.querySelectorAll('button')].find((element) => (element.getAttribute('aria-label') ?? element.textContent.trim()) === name);
    if (!button) throw new Error(`no button ${name}`);
    button.click();
  }, name);

// The tray's "Sync now", then waits until the sync status has moved and no run is in flight.
export async function syncFromTray(app) {
  const before = (await invoke(app.browser, 'getDesktopSyncStatus', {})).value;
  await trayClick(app.env, 'Sync now');
  await until('the sync to finish', async () => {
    const status = (await invoke(app.browser, 'getDesktopSyncStatus', {})).value;
    return JSON.stringify(status) !== JSON.stringify(before) && status.syncing !== true;
  });
}
