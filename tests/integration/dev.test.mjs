// The dev loop against a real page: a saved file reloads it, a burst reloads it once, the
// runtime's own writes never do, and a configuration change starts the runtime again.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { bundleDir } from './lib/bundle.mjs';
import { makeWindowApp, windowConfig } from './lib/window-harness.mjs';
import { bound, repoRoot, makeApp, cloudConfig, startRuntime, waitFor, waitForOutput } from './lib/runtime.mjs';

const librarySource = fs.readFileSync(path.join(repoRoot, 'client/vexbloom.js'), 'utf8');
const CHROMIUM_FLAGS = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];

// Counts its loads in the tab's session storage, so a reload shows as the next number.
const INDEX = `<!doctype html>
<html><head><meta charset="utf-8"><title>dev</title>
<script src="/vexbloom.js"></script>
<script>
  window.loads = Number(sessionStorage.getItem('loads') || 0) + 1;
  sessionStorage.setItem('loads', String(window.loads));
  window.connected = false;
  Vexbloom.on('ready', () => { window.connected = true; });
</script></head><body><p>dev</p></body></html>`;

const devConfig = (extra = {}) => cloudConfig({
  documentRoot: '/www/',
  url: '/',
  // The log file lands in the app directory: its lines must not count as changes.
  logging: { enabled: true, writeToLogFile: true },
  devValue: 1,
  ...extra,
});

function makeDevApp(config = devConfig(), files = {}) {
  return makeApp({ config, files: { 'www/index.html': INDEX, 'www/vexbloom.js': librarySource, ...files } });
}

const count = (text, pattern) => (text.match(new RegExp(pattern.source, 'g')) || []).length;
const reloadLines = (rt) => count(rt.stdout, /Dev loop: \S+ changed; reloading the pages/);
const starts = (rt) => count(rt.stdout, /Dev loop: watching /);

// The port of the newest server: a restart binds a new one.
function latestUrl(rt) {
  const all = [...rt.stdout.matchAll(/is available at (http:\/\/127\.0\.0\.1:\d+\/)/g)];
  return all.at(-1)?.[1];
}

// Resolves once the page shows load number n and its connection is open.
async function loaded(page, n) {
  await waitFor(async () => {
    try {
      return await page.evaluate((want) => window.loads === want && window.connected, n);
    } catch {
      return false; // the page is between two documents
    }
  }, { what: `page load ${n} connected` });
}

// A restart binds the configured port again, so a page can go back to the same origin (and its
// session storage) and a socket left open by the old image would fail the new one.
async function freePort() {
  const probe = net.createServer();
  await new Promise((r) => probe.listen(0, '127.0.0.1', r));
  const { port } = probe.address();
  await new Promise((r) => probe.close(r));
  return port;
}

function chromiumPath() {
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

describe('dev loop in Chromium', () => {
  let browser;
  const runtimes = [];
  const start = async (appDir, args = ['--dev']) => {
    const rt = startRuntime({ appDir, dirMode: false, args });
    runtimes.push(rt);
    await waitForOutput(rt, /is available at /);
    return rt;
  };
  const openPage = async (rt) => {
    const page = await browser.newPage();
    await page.goto(latestUrl(rt));
    await loaded(page, 1);
    return page;
  };
  // A change that reloads, to learn that the loop has dealt with everything written before it.
  const sentinel = async (rt, page, appDir, n) => {
    const name = `www/sentinel-${n}.txt`;
    fs.writeFileSync(path.join(appDir, name), String(n));
    await waitForOutput(rt, new RegExp(`Dev loop: ${name} changed; reloading the pages`));
    await loaded(page, n);
  };

  before(async () => {
    browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_FLAGS });
  });
  after(async () => {
    await browser?.close();
    await Promise.all(runtimes.map((rt) => rt.stop()));
  });

  test('the start says what is watched and the page sees the reload switch', async () => {
    const appDir = makeDevApp();
    const rt = await start(appDir);
    assert.match(rt.stdout, new RegExp(`Dev loop: watching ${appDir}; a saved file reloads the pages, a change to vexbloom\\.config\\.json restarts the runtime`));
    const page = await openPage(rt);
    assert.deepEqual(await page.evaluate(() => VX_ARGS.slice(1)), [`--path=${appDir}`, '--dev', '--vex-dev-auto-reload']);
    await page.close();
  });

  test('a saved file reloads the page; a burst of writes reloads it once', async () => {
    const appDir = makeDevApp();
    const rt = await start(appDir);
    const page = await openPage(rt);

    fs.writeFileSync(path.join(appDir, 'www/style.css'), 'p { color: red }');
    await waitForOutput(rt, /Dev loop: www\/style\.css changed; reloading the pages/);
    await loaded(page, 2);

    // An editor's save: a temporary file renamed over the original, a backup, and more writes.
    fs.writeFileSync(path.join(appDir, 'www/.index.html.swp'), 'swap');
    fs.writeFileSync(path.join(appDir, 'www/app.js.tmp-save'), 'console.log(1)');
    fs.renameSync(path.join(appDir, 'www/app.js.tmp-save'), path.join(appDir, 'www/app.js'));
    fs.writeFileSync(path.join(appDir, 'www/index.html~'), INDEX);
    for (let i = 0; i < 5; i += 1) fs.appendFileSync(path.join(appDir, 'www/app.js'), `// ${i}\n`);
    fs.mkdirSync(path.join(appDir, 'www/img'));
    fs.writeFileSync(path.join(appDir, 'www/img/logo.svg'), '<svg/>');
    await loaded(page, 3);

    await sentinel(rt, page, appDir, 4);
    assert.equal(reloadLines(rt), 3, rt.stdout);
    assert.equal(await page.evaluate(() => window.loads), 4);
    await page.close();
  });

  test('storage, log and temporary files the runtime writes itself reload nothing', async () => {
    const appDir = makeDevApp();
    const rt = await start(appDir);
    const page = await openPage(rt);
    await page.evaluate(async () => {
      for (let i = 0; i < 5; i += 1) await Vexbloom.storage.setData(`key${i}`, 'x'.repeat(i));
      await Vexbloom.storage.removeData('key0');
    });
    assert.ok(fs.existsSync(path.join(appDir, '.storage')), 'storage lives in the app directory');
    assert.ok(fs.readFileSync(path.join(appDir, 'vexbloomjs.log'), 'utf8').includes('Dev loop: watching'));
    fs.mkdirSync(path.join(appDir, '.git'));
    fs.writeFileSync(path.join(appDir, '.git/index'), 'x');

    // Each reload logs a line to the file: were the file a change, the sentinels would not be alone.
    await sentinel(rt, page, appDir, 2);
    await sentinel(rt, page, appDir, 3);
    assert.equal(reloadLines(rt), 2, rt.stdout);
    await page.close();
  });

  test('a configuration change starts the runtime again in the same process; a broken one waits for the fix', async () => {
    const port = await freePort();
    const appDir = makeDevApp(devConfig({ port }));
    const rt = await start(appDir);
    const page = await openPage(rt);
    const configFile = path.join(appDir, 'vexbloom.config.json');

    fs.writeFileSync(configFile, '{ "defaultMode": "cloud", ');
    const [broken] = await waitForOutput(rt, /^ERROR .*Dev loop: vexbloom\.config\.json is not valid JSON \(.*line 1, column \d+.*\); the runtime goes on with the configuration it started with and restarts once the file is fixed.*$/m);
    assert.ok(broken);
    // Still the old runtime, with its server and its configuration.
    assert.equal(await page.evaluate(() => Vexbloom.app.getConfig().then((c) => c.devValue)), 1);
    assert.equal(starts(rt), 1);

    // The editor's way: a new file renamed over the old one.
    fs.writeFileSync(`${configFile}.new`, JSON.stringify(devConfig({ port, devValue: 2 })));
    fs.renameSync(`${configFile}.new`, configFile);
    await waitForOutput(rt, /Dev loop: vexbloom\.config\.json changed; restarting the runtime/);
    await waitFor(() => starts(rt) === 2 && count(rt.stdout, /is available at /) === 2, { what: 'the second start' });
    assert.equal(rt.exitInfo, null, 'the process the launcher holds goes on');
    assert.equal(latestUrl(rt), `http://127.0.0.1:${port}/`, 'the port the old image held is free again');

    await page.goto(latestUrl(rt));
    await loaded(page, 2);
    const after = await page.evaluate(async () => ({
      value: (await Vexbloom.app.getConfig()).devValue,
      pid: await Vexbloom.app.getProcessId(),
      args: VX_ARGS.slice(1),
    }));
    assert.deepEqual(after, { value: 2, pid: rt.pid, args: [`--path=${appDir}`, '--dev', '--vex-dev-auto-reload'] });
    // The new runtime watches too.
    await sentinel(rt, page, appDir, 3);
    await page.close();
  });

  test('--config-file names the file that restarts; the default name is then an ordinary file', async () => {
    const port = await freePort();
    const appDir = makeDevApp(devConfig(), { 'conf/dev.json': JSON.stringify(devConfig({ port, devValue: 5 })) });
    const rt = await start(appDir, ['--dev', '--config-file=/conf/dev.json']);
    assert.match(rt.stdout, /a change to conf\/dev\.json restarts the runtime/);
    const page = await openPage(rt);
    assert.equal(await page.evaluate(() => Vexbloom.app.getConfig().then((c) => c.devValue)), 5);

    fs.writeFileSync(path.join(appDir, 'vexbloom.config.json'), JSON.stringify(devConfig({ devValue: 6 })));
    await waitForOutput(rt, /Dev loop: vexbloom\.config\.json changed; reloading the pages/);
    await loaded(page, 2);

    fs.writeFileSync(path.join(appDir, 'conf/dev.json'), JSON.stringify(devConfig({ port, devValue: 7 })));
    await waitFor(() => starts(rt) === 2 && count(rt.stdout, /is available at /) === 2, { what: 'the second start' });
    await page.goto(latestUrl(rt));
    await loaded(page, 3);
    assert.equal(await page.evaluate(() => Vexbloom.app.getConfig().then((c) => c.devValue)), 7);
    await page.close();
  });

  test('--vex-dev-auto-reload alone still reloads on the event; without --dev nothing watches', async () => {
    const appDir = makeDevApp();
    const rt = await start(appDir, ['--load-dir-res', '--vex-dev-auto-reload']);
    assert.doesNotMatch(rt.stdout, /Dev loop/);
    const page = await openPage(rt);
    assert.deepEqual(await page.evaluate(() => VX_ARGS.slice(1)), [`--path=${appDir}`, '--load-dir-res', '--vex-dev-auto-reload']);
    // From another client: a call of the page's own would be cut off by the reload it brings.
    const client = await rt.connect();
    await client.call('events.broadcast', { event: 'vexDev_reloadApp' });
    client.close();
    await loaded(page, 2);
    await page.close();
  });
});

describe('dev loop refusals', () => {
  // A packed app: its files in resources.vex, nothing else in its directory.
  const packed = (withConfig) => {
    const { appDir, runDir } = bundleDir({ config: devConfig(), files: { 'www/index.html': INDEX } });
    fs.rmSync(appDir, { recursive: true, force: true });
    if (withConfig) fs.writeFileSync(path.join(runDir, 'vexbloom.config.json'), JSON.stringify(devConfig()));
    return runDir;
  };
  const rows = [
    {
      name: 'a packed app, whose directory holds no configuration',
      dir: () => packed(false),
      args: ['--dev'],
      message: (dir) => `Dev loop: there is no vexbloom.config.json in ${dir} to run. Start the dev loop on the directory of the app's sources: vexbloom --dev --path=DIR (a packed app carries its files inside itself and has none to watch)`,
    },
    {
      name: 'a later switch choosing the bundled resources',
      dir: () => packed(true),
      args: ['--dev', '--res-mode=bundle'],
      message: () => 'Dev loop: --dev serves the app from its directory, but a later --res-mode chose the bundle resources; give one of the two',
    },
  ];
  for (const row of rows) {
    test(`--dev ends with a clear error for ${row.name}`, async () => {
      const dir = row.dir();
      const rt = startRuntime({ appDir: dir, dirMode: false, args: row.args });
      const { code } = await rt.exited;
      assert.equal(code, 1, rt.stdout + rt.stderr);
      assert.ok(rt.stdout.includes(row.message(dir)), rt.stdout);
      fs.rmSync(dir, { recursive: true, force: true });
    });
  }
});

describe('dev loop in window mode', { skip: process.env.DISPLAY ? false : 'no display' }, () => {
  // The injected client library stores the load number, which the test reads whenever it is ready;
  // storage writes are no changes to the dev loop.
  const countingPage = `<!doctype html><html><body><script>
    const loads = Number(sessionStorage.getItem('loads') || 0) + 1;
    sessionStorage.setItem('loads', String(loads));
    Vexbloom.storage.setData('loads', String(loads));
  </script></body></html>`;
  const storedLoads = async (client) => (await client.call('storage.getData', { key: 'loads' })).returnValue;

  test('a saved file reloads the web view; a configuration change brings the window back with it', async () => {
    const port = await freePort();
    const config = (title) => windowConfig({ port, modes: { window: { title, width: 320, height: 240, injectGlobals: true, injectClientLibrary: true } } });
    const appDir = makeWindowApp({}, { 'index.html': countingPage });
    fs.writeFileSync(path.join(appDir, 'vexbloom.config.json'), JSON.stringify(config('dev window one')));
    const rt = startRuntime({ appDir, dirMode: false, args: ['--dev'] });
    try {
      let client = await rt.connect();
      await waitFor(async () => (await storedLoads(client)) === '1', { timeout: bound(45000), what: 'the first load' });
      fs.writeFileSync(path.join(appDir, 'style.css'), 'body { color: red }');
      await waitForOutput(rt, /Dev loop: style\.css changed; reloading the pages/);
      await waitFor(async () => (await storedLoads(client)) === '2', { timeout: bound(45000), what: 'the reload' });

      fs.rmSync(path.join(appDir, '.tmp/auth_info.json'));
      fs.writeFileSync(path.join(appDir, 'vexbloom.config.json'), JSON.stringify(config('dev window two')));
      await waitFor(() => starts(rt) === 2, { timeout: bound(30000), what: 'the second start' });
      await rt.authInfo(bound(30000));
      client = await rt.connect();
      // The server answers before the window exists.
      const title = await waitFor(async () => (await client.call('window.getTitle')).returnValue, { timeout: bound(30000), what: 'the new window' });
      assert.equal(title, 'dev window two');
      assert.equal((await client.call('app.getProcessId')).returnValue, rt.pid);
      assert.equal(reloadLines(rt), 1, rt.stdout);
    } finally {
      await rt.stop();
    }
  });
});
