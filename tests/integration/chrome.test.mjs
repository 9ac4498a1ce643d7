// Chrome mode: finding the browser, its exact command line, and a real Chromium page connecting back.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { cloudConfig, makeApp, startRuntime, waitFor } from './lib/runtime.mjs';

const defaultSwitches = [
  '--disable-background-networking', '--disable-background-timer-throttling', '--disable-backgrounding-occluded-windows',
  '--disable-breakpad', '--disable-client-side-phishing-detection', '--disable-default-apps', '--disable-dev-shm-usage',
  '--disable-infobars', '--disable-extensions', '--disable-features=site-per-process', '--disable-hang-monitor',
  '--disable-ipc-flooding-protection', '--disable-popup-blocking', '--disable-prompt-on-repost',
  '--disable-renderer-backgrounding', '--disable-sync', '--disable-translate', '--disable-windows10-custom-titlebar',
  '--metrics-recording-only', '--no-first-run', '--no-default-browser-check', '--safebrowsing-disable-auto-update',
  '--password-store=basic', '--use-mock-keychain',
];

const cleanups = [];
after(() => { for (const fn of cleanups.reverse()) fn(); });

function tempDir(name) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), name));
  cleanups.push(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// A stand-in browser that records its arguments, one JSON line per start.
function fakeBrowser(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, 'chrome bin');
  const record = path.join(dir, 'calls');
  fs.writeFileSync(file, `#!${process.execPath}
require('fs').appendFileSync(${JSON.stringify(record)}, JSON.stringify(process.argv.slice(2)) + '\\n');
`, { mode: 0o755 });
  const calls = () => (fs.existsSync(record) ? fs.readFileSync(record, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);
  return { file, calls };
}

// App directory whose own name needs quoting, so the profile path does too.
function oddApp(files = {}, config = {}) {
  const made = makeApp({ config: cloudConfig(config), files });
  const dir = path.join(tempDir('vexbloom-chrome-'), 'it\'s "an" $app `x` \\dir');
  fs.renameSync(made, dir);
  return dir;
}

async function startChrome(appDir, extraArgs = []) {
  const rt = startRuntime({ appDir, args: ['--mode=chrome', ...extraArgs] });
  cleanups.push(() => { if (!rt.exitInfo) process.kill(rt.pid, 'SIGKILL'); });
  await rt.authInfo();
  return rt;
}

describe('chrome mode with a recording browser', () => {
  test('the preferred binary gets the exact argument list', async () => {
    const browser = fakeBrowser(path.join(tempDir('vexbloom-fakechrome-'), 'my browsers'));
    const appDir = oddApp({}, {
      modes: { chrome: { browserBinary: browser.file, width: 800, height: 600, args: '--lang=de "--class=a b"' } },
    });
    const rt = await startChrome(appDir);
    const [argv] = await waitFor(() => browser.calls().length && browser.calls(), { what: 'the browser start' });
    const app = argv.find((a) => a.startsWith('--app='));
    assert.match(app, new RegExp(`^--app=http://127\\.0\\.0\\.1:${rt.port}/?$`));
    assert.deepEqual(argv, [
      ...defaultSwitches,
      `--user-data-dir=${appDir}/.tmp/chromedata`,
      app,
      '--window-size=800,600',
      '--lang=de',
      '--class=a b',
    ]);
    await rt.stop();
  });

  test('browserBinaryLinux wins, path constants expand, width alone gives no window size', async () => {
    const root = tempDir('vexbloom-fakechrome-');
    const linux = fakeBrowser(path.join(root, 'linux'));
    const generic = fakeBrowser(path.join(root, 'generic'));
    const appDir = makeApp({ config: cloudConfig(), files: {} });
    cleanups.push(() => fs.rmSync(appDir, { recursive: true, force: true }));
    const inApp = fakeBrowser(path.join(appDir, 'bin'));
    const config = cloudConfig({ modes: { chrome: { browserBinaryLinux: '${VX_PATH}/bin/chrome bin', browserBinary: generic.file, width: 800 } } });
    fs.writeFileSync(path.join(appDir, 'vexbloom.config.json'), JSON.stringify(config));
    const rt = await startChrome(appDir);
    const [argv] = await waitFor(() => inApp.calls().length && inApp.calls(), { what: 'the browser start' });
    assert.equal(argv.some((a) => a.startsWith('--window-size')), false);
    assert.match(argv.at(-1), new RegExp(`^--app=http://127\\.0\\.0\\.1:${rt.port}/?$`));
    assert.deepEqual([linux.calls(), generic.calls()], [[], []]);
    await rt.stop();
  });

  test('no browser found and no fallback ends the runtime with status 1', { skip: fs.existsSync('/usr/bin/chromium') ? 'a system browser is installed' : false }, async () => {
    const appDir = makeApp({ config: cloudConfig({ modes: { chrome: { browserBinary: '/nonexistent/chrome' } } }) });
    const rt = startRuntime({ appDir, args: ['--mode=chrome'] });
    assert.equal((await rt.exited).code, 1);
  });
});

// Processes whose command line names this profile directory (the browser and its helpers).
function browserProcesses(profileDir) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    // Chromium rewrites its process title into one space-joined string, so match on text.
    let cmdline;
    try { cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' '); } catch { continue; }
    if (cmdline.startsWith('/bin/sh')) continue;
    if (cmdline.includes(`--user-data-dir=${profileDir} `)) found.push({ pid: Number(pid), helper: cmdline.includes(' --type=') });
  }
  return found;
}

describe('chrome mode with the system Chromium', { skip: fs.existsSync('/usr/bin/chromium') ? false : 'chromium is not installed' }, () => {
  test('the page connects back; closing the browser ends the runtime through the idle exit', { timeout: 60000 }, async () => {
    const page = `<!doctype html><title>t</title><script src="/__vexbloom_globals.js"></script>
<script>new WebSocket('ws://127.0.0.1:' + VX_PORT + '/?connectToken=' + VX_TOKEN.split('.')[1]);</script>`;
    const rootArgs = process.getuid() === 0 ? ' --no-sandbox' : '';
    const appDir = oddApp({ 'index.html': page }, {
      documentRoot: '/',
      url: '/index.html',
      modes: {
        chrome: {
          browserBinary: '/nonexistent/chrome', // missing: the standard candidates are tried
          args: `--headless=new --disable-gpu --disable-quic --disable-component-update${rootArgs}`,
        },
      },
    });
    const rt = await startChrome(appDir);
    const profileDir = `${appDir}/.tmp/chromedata`;
    cleanups.push(() => { for (const p of browserProcesses(profileDir)) { try { process.kill(p.pid, 'SIGKILL'); } catch { /* gone */ } } });
    const watcher = await rt.connect();
    await watcher.waitEvent('appClientConnect', { timeout: 30000, match: (count) => count === 2 });
    await watcher.close();

    const main = await waitFor(() => browserProcesses(profileDir).find((p) => !p.helper), { what: 'the browser process' });
    process.kill(main.pid, 'SIGTERM');
    const closedAt = Date.now();
    const { code } = await rt.exited;
    assert.equal(code, 0);
    assert.ok(Date.now() - closedAt >= 9000, 'the runtime waited for a page to come back');
    assert.ok(fs.statSync(profileDir).isDirectory(), 'the profile lives below the data path');
  });
});
