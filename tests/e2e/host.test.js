// The real host under WebKitWebDriver: start-up, the bridge, the CSP header,
// single instance, close-to-background and quit-on-close.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  CSP, HOST, closeRequest, collectEvents, invoke, run, savePreferences, startHost, trayClick, trayMenu, until, windowState,
} from './support.js';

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
  assert.equal(await app.browser.execute(() => location.href.split('#')[0]), 'quorvane://app/index.html');
  assert.equal(await app.browser.getTitle(), 'Quorvane');
  assert.match(app.log(), /^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[vellicor_desktop\]\[INFO\] Quorvane 0\.1\.0 starting$/m);
});

test('invoke answers with JSON values and rejects with the sentence', async () => {
  assert.deepEqual(await invoke(app.browser, 'mirror_dir_names', {}), { ok: true, value: [] });
  assert.deepEqual(await invoke(app.browser, 'open_url', { url: 7 }), {
    ok: false,
    message: 'Invalid argument "url" for command "open_url": expected a text, got an integer.',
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
    // The core's cycle (each second here) says so whenever a sync starts or ends.
    const stopped = window.__quorvane.listen('sync-status-changed', () => seen.push('stopped'));
    window.__quorvane.unlisten(stopped);
    let first = 0;
    window.__quorvane.listen('sync-status-changed', (payload) => {
      first += 1;
      seen.push(['first', payload]);
    });
    window.__quorvane.listen('sync-status-changed', (payload) => {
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

test('the core feeds the tray menu and its entries act with the window hidden', async () => {
  // No token yet: the cycle has nothing to sync, and the menu says so.
  const menu = await until('the fed tray menu', async () => {
    const labels = (await trayMenu(app.env)).map((entry) => entry.label);
    return labels[0] === 'Not synced yet' ? labels : null;
  });
  assert.deepEqual(menu, ['Not synced yet', '-', 'Show Quorvane', 'Settings', 'Sync now', '-', 'Quit Quorvane']);
  // The page no longer feeds the tray: there is no command for it.
  const refused = await invoke(app.browser, 'set_tray_review_items', {
    items: [{ repository: 'o/r', number: 1, title: 't', url: 'https://github.test/o/r/pull/1' }],
  });
  assert.deepEqual(refused, { ok: false, message: 'Unknown command "set_tray_review_items".' });

  const events = await collectEvents(app.browser);
  await closeRequest(app.env);
  await until('the window to hide', async () => (await windowState(app.env)) === 'hidden');
  await app.browser.execute(() => {
    window.__events.length = 0;
  });
  await trayClick(app.env, 'Sync now');
  // The core runs the sync itself; the page only hears that the status changed.
  await until('the sync to be reported', async () => (await events()).some(([name]) => name === 'sync-status-changed'));
  assert.equal(await windowState(app.env), 'hidden', 'Sync now does not show the window');

  await trayClick(app.env, 'Show Quorvane');
  await until('the window to come back', async () => (await windowState(app.env)) === 'viewable');
  await closeRequest(app.env);
  await until('the window to hide', async () => (await windowState(app.env)) === 'hidden');
  await trayClick(app.env, 'Settings');
  await until('tray-open-settings', async () => (await events()).some(([name]) => name === 'tray-open-settings'));
  assert.equal(await windowState(app.env), 'viewable');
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
  assert.equal(await app.browser.execute(() => location.href.split('#')[0]), 'quorvane://app/index.html');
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
    // As the Settings switch saves it: the core hands the preference to the window.
    await savePreferences(other.browser, { runInBackground: false });
    await closeRequest(other.env);
    assert.equal(await until('the host to exit', () => other.exitCode()), '0');
  } finally {
    await other.stop();
  }
});
