// The client library built into the runtime: served to apps that ship no copy, in every directory,
// with the page globals in front of the classic script; an app's own copy wins; window mode
// injects it when cli.clientLibrary names none.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { makeApp, repoRoot, runtimeTracker, startCloud, waitForOutput } from './lib/runtime.mjs';
import { reportPage, startWindow, startWindowManager, windowConfig } from './lib/window-harness.mjs';
import { usePrivateDisplay } from './lib/xserver.mjs';

await usePrivateDisplay();

const track = runtimeTracker();
const library = fs.readFileSync(path.join(repoRoot, 'client/vexbloom.js'), 'utf8');
const moduleEntry = fs.readFileSync(path.join(repoRoot, 'client/vexbloom.mjs'), 'utf8');

async function fetchText(rt, url, init) {
  const res = await fetch(rt.url(url), init);
  return { status: res.status, type: res.headers.get('content-type'), headers: res.headers, body: await res.text() };
}

describe('served over HTTP', () => {
  let rt;
  let globals;
  before(async () => {
    rt = track(await startCloud({ config: { documentRoot: '/www/' }, files: { 'www/index.html': '<p>app</p>' } }));
    globals = (await fetchText(rt, '/__vexbloom_globals.js')).body;
  });

  test('an app without a copy gets the built-in library in any directory, globals first', async () => {
    const rows = [
      ['/vexbloom.js', globals + library],
      ['/js/vendor/vexbloom.js', globals + library],
      ['/vexbloom.js?v=3', globals + library],
      ['/vexbloom.mjs', moduleEntry],
      ['/js/vexbloom.mjs', moduleEntry],
    ];
    for (const [url, body] of rows) {
      const got = await fetchText(rt, url);
      assert.deepEqual({ status: got.status, type: got.type, same: got.body === body },
        { status: 200, type: 'application/javascript', same: true }, url);
    }
  });

  test('only the library names are built in: other missing scripts are 404', async () => {
    for (const url of ['/my-vexbloom.js', '/vexbloom.jsx', '/vexbloom.min.js', '/js/vexbloom.mjs.map']) {
      assert.equal((await fetchText(rt, url)).status, 404, url);
    }
  });

  test('ranges and HEAD behave as for the app\'s own files', async () => {
    const range = await fetchText(rt, '/vexbloom.mjs', { headers: { Range: 'bytes=3-12' } });
    assert.equal(range.status, 206);
    assert.equal(range.body, moduleEntry.slice(3, 13));
    assert.equal(range.headers.get('content-range'), `bytes 3-12/${Buffer.byteLength(moduleEntry)}`);
    const beyond = await fetchText(rt, '/vexbloom.mjs', { headers: { Range: `bytes=${Buffer.byteLength(moduleEntry)}-` } });
    assert.equal(beyond.status, 416);
    const head = await fetch(rt.url('/vexbloom.js'), { method: 'HEAD' });
    assert.equal(head.status, 200);
    assert.equal(Number(head.headers.get('content-length')), Buffer.byteLength(globals + library));
  });
});

test('an app\'s own copy wins, from its files and from a mount', async () => {
  const own = '/* the app\'s own library */';
  const mounted = makeApp({ files: { 'vexbloom.mjs': '/* mounted module */' } });
  const rt = track(await startCloud({ files: { 'vexbloom.js': own, 'lib/vexbloom.mjs': '/* own module */' } }));
  const globals = (await fetchText(rt, '/__vexbloom_globals.js')).body;
  assert.equal((await fetchText(rt, '/vexbloom.js')).body, globals + own);
  assert.equal((await fetchText(rt, '/lib/vexbloom.mjs')).body, '/* own module */');
  const client = await rt.connect();
  assert.equal((await client.call('server.mount', { path: '/ext', target: mounted })).success, true);
  assert.equal((await fetchText(rt, '/ext/vexbloom.mjs')).body, '/* mounted module */');
  // A mount without a copy still gets the built-in one.
  assert.equal((await fetchText(rt, '/ext/vexbloom.js')).body, globals + library);
  await client.close();
});

describe('in Chromium', () => {
  let browser;
  before(async () => {
    const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
    browser = await chromium.launch({ executablePath, args: ['--disable-gpu', '--no-first-run', '--disable-background-networking'] });
  });
  after(async () => { await browser?.close(); });

  test('a page of an app without a copy works through the built-in library, as a script and as a module', async () => {
    const scriptPage = `<!doctype html><script src="/vexbloom.js"></script>
<script>window.result = Vexbloom.app.getConfig().then((c) => c.applicationId);</script>`;
    const modulePage = `<!doctype html><script type="module">
import Vexbloom, { storage } from './js/vexbloom.mjs';
window.result = storage.setData('k', 'v').then(() => Vexbloom.storage.getData('k')).then((v) => v + ' ' + VX_MODE);
</script>`;
    const rt = track(await startCloud({ files: { 'script.html': scriptPage, 'module.html': modulePage } }));
    const rows = [['/script.html', 'js.vexbloom.test'], ['/module.html', 'v cloud']];
    for (const [url, expected] of rows) {
      const page = await browser.newPage();
      await page.goto(rt.url(url));
      await page.waitForFunction(() => window.result !== undefined);
      assert.equal(await page.evaluate(() => window.result), expected, url);
      await page.close();
    }
  });
});

describe('window mode', () => {
  let wm;
  before(async () => { wm = await startWindowManager(); });
  after(async () => { await wm.stop(); });

  test('injectClientLibrary without cli.clientLibrary injects the built-in library', async () => {
    const appDir = makeApp({ config: windowConfig({ cli: {} }), files: { 'index.html': reportPage } });
    const { rt, report } = await startWindow({ appDir });
    track(rt);
    // The page reports through Vexbloom, which only the injected library defines.
    assert.deepEqual({ client: report.client, mode: report.mode }, { client: true, mode: 'window' });
    await rt.stop();
  });

  test('a cli.clientLibrary that cannot be read is warned about, and the built-in one is injected', async () => {
    const appDir = makeApp({ config: windowConfig({ cli: { clientLibrary: '/missing.js' } }), files: { 'index.html': reportPage } });
    const { rt, report } = await startWindow({ appDir });
    track(rt);
    assert.equal(report.client, true);
    await waitForOutput(rt, /^WARNING \S+ \S+ The client library "\/missing\.js" \(cli\.clientLibrary\) cannot be read; injecting the built-in one$/m);
    await rt.stop();
  });
});
