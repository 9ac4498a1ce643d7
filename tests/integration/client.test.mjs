// The page-side client library: its method surface and argument shaping in
// Node, then the real thing in headless Chromium against the real runtime.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { chromium } from 'playwright-core';
import { repoRoot, packBin, makeApp, cloudConfig, startRuntime, waitFor } from './lib/runtime.mjs';

const clientDir = path.join(repoRoot, 'client');
const librarySource = fs.readFileSync(path.join(clientDir, 'vexbloom.js'), 'utf8');
const fixtures = path.join(path.dirname(new URL(import.meta.url).pathname), 'fixtures/client');

// Runs the library in a fresh context, as the runtime serves it: globals first.
function loadLibrary(globals = '', extra = {}) {
  const sandbox = { setTimeout, queueMicrotask, btoa, atob, crypto: globalThis.crypto, ...extra };
  vm.createContext(sandbox);
  vm.runInContext(globals + librarySource, sandbox);
  return sandbox.Vexbloom;
}

function methodTable() {
  const source = fs.readFileSync(path.join(repoRoot, 'src/server/router.cpp'), 'utf8');
  return [...source.matchAll(/\{"([a-z]+)\.([A-Za-z]+)",/g)].map((m) => [m[1], m[2]]);
}

describe('library surface (Node)', () => {
  test('every method of the runtime has a function and a declaration', () => {
    const lib = loadLibrary();
    const table = methodTable();
    assert.equal(table.length, 130);
    const types = fs.readFileSync(path.join(clientDir, 'vexbloom.d.ts'), 'utf8');
    for (const [area, name] of table) {
      assert.equal(typeof lib[area]?.[name], 'function', `${area}.${name} missing`);
      const iface = `${area[0].toUpperCase()}${area.slice(1)}Api`;
      const body = types.match(new RegExp(`interface ${iface} \\{([\\s\\S]*?)\\n\\}`))?.[1] ?? '';
      assert.match(body, new RegExp(`\\n  ${name}[<(]`), `${area}.${name} not declared in ${iface}`);
    }
  });

  test('custom method arguments merge into one data object', () => {
    const { mergeArgs } = loadLibrary()._internal;
    const rows = [
      [[], {}],
      [[{ a: 1 }, { b: 2 }], { a: 1, b: 2 }],
      [['x', 5, null, [1, 2]], { arg0: 'x', arg1: 5, arg2: null, arg3: [1, 2] }],
      [['x', { a: 1 }, 'y'], { arg0: 'x', a: 1, arg2: 'y' }],
      [[{ a: 1 }, { a: 2 }], { a: 2 }],
      [[Object.create(null)], {}],
    ];
    for (const [args, expected] of rows) assert.deepEqual({ ...mergeArgs(args) }, expected, JSON.stringify(args));
  });

  test('positional arguments become the documented input members', () => {
    const { buildData, methods } = loadLibrary()._internal;
    const rows = [
      ['filesystem', 'readFile', ['/a', { pos: 2, size: 3 }], { path: '/a', pos: 2, size: 3 }],
      ['filesystem', 'readFile', ['/a'], { path: '/a' }],
      ['filesystem', 'copy', ['/a', '/b', { skip: true }], { source: '/a', destination: '/b', skip: true }],
      ['storage', 'setData', ['k', 'v'], { key: 'k', data: 'v' }],
      ['os', 'execCommand', ['ls', { cwd: '/' }], { command: 'ls', cwd: '/' }],
      ['os', 'showMessageBox', ['T', 'C', 'YES_NO'], { title: 'T', content: 'C', choice: 'YES_NO' }],
      ['os', 'showSaveDialog', [undefined, { forceOverwrite: true }], { forceOverwrite: true }],
      ['events', 'broadcast', ['e'], { event: 'e' }],
      ['window', 'setMainMenu', [[{ text: 'File' }]], [{ text: 'File' }]],
      ['app', 'getConfig', [], undefined],
      ['os', 'setTray', [{ icon: '/i.png' }], { icon: '/i.png' }],
    ];
    for (const [area, name, args, expected] of rows) {
      assert.deepEqual(JSON.parse(JSON.stringify(buildData(methods[area][name], args)) ?? 'null'), expected ?? null, `${area}.${name}`);
    }
  });

  test('ids are version-4 UUIDs also without crypto.randomUUID', () => {
    const crypto = { getRandomValues: (a) => globalThis.crypto.getRandomValues(a) };
    const { uuid } = loadLibrary('', { crypto })._internal;
    const ids = new Set(Array.from({ length: 200 }, uuid));
    assert.equal(ids.size, 200);
    for (const id of ids) assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  test('without page globals a call fails with a clear error instead of waiting', async () => {
    const lib = loadLibrary();
    await assert.rejects(lib.storage.getKeys(), { code: 'VE_CL_NOGLOBS' });
  });

  test('bytes frames carry the id length big-endian, the id, then the bytes', () => {
    const { encodeFrame, decodeFrame } = loadLibrary('', { TextEncoder, TextDecoder })._internal;
    const frame = Buffer.from(encodeFrame('ab', new Uint8Array([9, 0, 255]).subarray(1)));
    assert.deepEqual([...frame], [0, 0, 0, 2, 0x61, 0x62, 0, 255]);
    const decoded = decodeFrame(new Uint8Array(frame).buffer);
    assert.equal(decoded.id, 'ab');
    assert.deepEqual([...new Uint8Array(decoded.bytes)], [0, 255]);
    const json = new TextEncoder().encode('{"id":"ab"}');
    for (const other of [json, new Uint8Array([0, 0, 0]), new Uint8Array([0, 0, 0, 0]), new Uint8Array([0, 0, 0, 5, 1])]) {
      assert.equal(decodeFrame(other.buffer), null, [...other].join(','));
    }
  });

  test('Base64 helpers round-trip bytes', () => {
    const lib = loadLibrary();
    const bytes = Uint8Array.from({ length: 70000 }, (_, i) => (i * 7) % 256);
    assert.equal(lib.toBase64(new Uint8Array([104, 105])), 'aGk=');
    assert.deepEqual([...lib.fromBase64(lib.toBase64(bytes.buffer))], [...bytes]);
  });
});

// ---- In Chromium, against the real runtime ----

function chromiumPath() {
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

const CHROMIUM_FLAGS = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];

// An app whose document root holds the fixture pages and the library.
async function startApp(config = {}, args = []) {
  const files = {};
  for (const name of fs.readdirSync(fixtures)) files[`www/${name}`] = fs.readFileSync(path.join(fixtures, name));
  files['www/vexbloom.js'] = librarySource;
  files['www/vexbloom.mjs'] = fs.readFileSync(path.join(clientDir, 'vexbloom.mjs'));
  files['www/lib/client.js'] = librarySource;
  const appDir = makeApp({ config: cloudConfig({ documentRoot: '/www/', url: '/', ...config }), files });
  const rt = startRuntime({ appDir, args });
  await rt.authInfo();
  return rt;
}

// Resolves with the call's value or, when it rejects, with {rejected: reason}.
const settle = (page, fn, arg) => page.evaluate(([source, a]) => {
  // eslint-disable-next-line no-new-func
  const run = new Function('a', `return (${source})(a);`);
  return Promise.resolve(run(a)).then((value) => ({ value }), (rejected) => ({ rejected }));
}, [fn.toString(), arg]);

async function openReady(context, url) {
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.record && window.record.ready > 0);
  return page;
}

describe('in Chromium', () => {
  let browser;
  const runtimes = [];
  const start = async (...a) => { const rt = await startApp(...a); runtimes.push(rt); return rt; };

  before(async () => {
    browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_FLAGS });
  });
  after(async () => {
    await browser?.close();
    await Promise.all(runtimes.map((rt) => rt.stop()));
  });

  test('a page connects, calls methods and gets errors as {code, message}', async () => {
    const rt = await start();
    const context = await browser.newContext();
    const page = await openReady(context, rt.url('/'));

    assert.deepEqual(await page.evaluate(() => window.early), 'queued', 'a call made before the socket opened');
    assert.deepEqual(await settle(page, () => Vexbloom.app.getConfig().then((c) => c.applicationId)),
      { value: 'js.vexbloom.test' });
    assert.deepEqual(await settle(page, () => Vexbloom.storage.setData('note', 'line\n"two"')
      .then(() => Vexbloom.storage.getData('note'))), { value: 'line\n"two"' });
    const logged = await settle(page, () => Vexbloom.debug.log('from the page', 'WARNING'));
    assert.equal(logged.value.success, true, 'an answer without returnValue resolves with the whole output');
    assert.equal(typeof logged.value.message, 'string');

    const rows = [
      [() => Vexbloom.storage.getData('no such key!'), 'VE_ST_INVSTKY'],
      [() => Vexbloom.storage.getData('neverSet'), 'VE_ST_NOSTKEX'],
      [() => Vexbloom.events.broadcast(), 'VE_RT_NATRTER'],
      [() => Vexbloom.storage.removeData('neverSet'), 'VE_ST_STKEYRE'],
    ];
    for (const [fn, code] of rows) {
      const { rejected } = await settle(page, fn);
      assert.equal(rejected?.code, code, fn.toString());
      assert.equal(typeof rejected.message, 'string');
    }
    assert.deepEqual(await settle(page, () => Vexbloom.custom.getMethods()), { value: [] });

    const unsendable = await settle(page, () => { const a = {}; a.self = a; return Vexbloom.storage.setData('k', a); });
    assert.ok(unsendable.rejected, 'data that cannot be serialised rejects the call');
    assert.deepEqual(await settle(page, () => Vexbloom.storage.getData('note')), { value: 'line\n"two"' });
    await context.close();
  });

  test('binary methods move bytes in frames: reads resolve ArrayBuffers, writes and stdIn take bytes', async () => {
    const rt = await start();
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-client-bytes-'));
    const at = (name) => path.join(dir, name);
    const allBytes = Buffer.from(Array.from({ length: 256 }, (_, i) => i));
    const big = Buffer.concat([allBytes, randomBytes(3 << 20)]);
    fs.writeFileSync(at('big.bin'), big);
    const context = await browser.newContext();
    const page = await openReady(context, rt.url('/'));
    try {
      const read = await settle(page, async (file) => {
        const bytes = await Vexbloom.filesystem.readBinaryFile(file);
        const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
        const part = await Vexbloom.filesystem.readBinaryFile(file, { pos: 250, size: 10 });
        return { isBuffer: bytes instanceof ArrayBuffer, size: bytes.byteLength, digest: Array.from(digest), part: Array.from(new Uint8Array(part)) };
      }, at('big.bin'));
      assert.deepEqual(read.value, {
        isBuffer: true, size: big.length, digest: [...createHash('sha256').update(big).digest()], part: [...big.subarray(250, 260)],
      });
      const resource = await settle(page, () => Vexbloom.resources.readBinaryFile('/www/index.html').then((b) => new TextDecoder().decode(b)));
      assert.equal(resource.value, fs.readFileSync(path.join(fixtures, 'index.html'), 'utf8'));

      // A view into a larger buffer sends only its own bytes; Base64 text still works.
      const written = await settle(page, async (file) => {
        const all = new Uint8Array(256).map((_, i) => i);
        const framed = new Uint8Array(300);
        framed.set(all, 20);
        await Vexbloom.filesystem.writeBinaryFile(file, framed.subarray(20, 276));
        await Vexbloom.filesystem.appendBinaryFile(file, all.buffer);
        await Vexbloom.filesystem.appendBinaryFile(file, 'AAEC');
        return true;
      }, at('written.bin'));
      assert.equal(written.value, true);
      assert.deepEqual(fs.readFileSync(at('written.bin')), Buffer.concat([allBytes, allBytes, Buffer.from([0, 1, 2])]));

      // Calls at once each get their own bytes.
      fs.writeFileSync(at('a.bin'), allBytes.subarray(0, 100));
      fs.writeFileSync(at('b.bin'), allBytes.subarray(100));
      const both = await settle(page, (files) => Promise.all(files.map((f) => Vexbloom.filesystem.readBinaryFile(f)))
        .then((list) => list.map((b) => Array.from(new Uint8Array(b)))), [at('a.bin'), at('b.bin')]);
      assert.deepEqual(both.value, [[...allBytes.subarray(0, 100)], [...allBytes.subarray(100)]]);

      const stdIn = await settle(page, async (file) => {
        const { id } = await Vexbloom.os.spawnProcess(`cat > '${file}'`);
        await Vexbloom.os.updateSpawnedProcess(id, 'stdIn', new Uint8Array(256).map((_, i) => i));
        await Vexbloom.os.updateSpawnedProcess(id, 'stdIn', 'text');
        return Vexbloom.os.updateSpawnedProcess(id, 'stdInEnd');
      }, at('stdin.bin'));
      assert.equal(stdIn.value.success, true);
      const expected = Buffer.concat([allBytes, Buffer.from('text')]);
      await waitFor(() => fs.existsSync(at('stdin.bin')) && fs.readFileSync(at('stdin.bin')).equals(expected), { what: 'the child output' });

      if (process.env.DISPLAY) {
        const image = await settle(page, async () => {
          const layout = { width: 2, height: 2, bpp: 32, bpr: 8, redMask: 0xff, greenMask: 0xff00, blueMask: 0xff0000,
            alphaMask: 0xff000000, redShift: 0, greenShift: 8, blueShift: 16, alphaShift: 24 };
          const pixels = new Uint8Array([255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255]);
          await Vexbloom.clipboard.writeImage({ ...layout, data: pixels });
          const read = await Vexbloom.clipboard.readImage();
          return { isBuffer: read.data instanceof ArrayBuffer, pixels: Array.from(new Uint8Array(read.data)), width: read.width };
        });
        assert.deepEqual(image.value, { isBuffer: true, pixels: [255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255], width: 2 });
      }

      const failures = await settle(page, (file) => Promise.all([
        Vexbloom.filesystem.readBinaryFile(`${file}/missing`).catch((e) => e.code),
        Vexbloom.filesystem.writeBinaryFile(`${file}/missing/x`, new Uint8Array([1])).catch((e) => e.code),
      ]), dir);
      assert.deepEqual(failures.value, ['VE_FS_FILRDER', 'VE_FS_FILWRER']);
    } finally {
      await context.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('events reach on() handlers, off() stops them, "ready" runs for late handlers', async () => {
    const rt = await start();
    const context = await browser.newContext();
    const page = await openReady(context, rt.url('/'));
    await page.evaluate(() => Vexbloom.events.broadcast('greeting', { n: 1 }));
    await page.waitForFunction(() => record.events.length === 1);
    assert.deepEqual(await page.evaluate(() => record.events), [{ name: 'greeting', data: { n: 1 } }]);

    const other = await rt.connect();
    await other.call('app.broadcast', { event: 'greeting' });
    await page.waitForFunction(() => record.events.length === 2);
    assert.deepEqual(await page.evaluate(() => record.events[1]), { name: 'greeting', data: null });

    const late = await page.evaluate(() => new Promise((resolve) => {
      const seen = [];
      const stop = (data) => seen.push(data);
      Vexbloom.on('greeting', stop);
      Vexbloom.off('greeting', stop);
      Vexbloom.on('ready', () => resolve(seen.length));
    }));
    assert.equal(late, 0);
    other.close();
    await context.close();
  });

  test('one-time token: a reload in the same tab works, a new tab gets the notice', async () => {
    const rt = await start({ tokenSecurity: 'one-time' });
    const context = await browser.newContext();
    const first = await openReady(context, rt.url('/'));
    assert.notEqual(await first.evaluate(() => VX_TOKEN), '');

    await first.reload();
    await first.waitForFunction(() => window.record && window.record.ready > 0);
    assert.equal(await first.evaluate(() => VX_TOKEN), '', 'the runtime hands the token out only once');
    assert.deepEqual(await settle(first, () => Vexbloom.storage.getData('early')), { value: 'queued' });

    const second = await context.newPage();
    await second.goto(rt.url('/'));
    const notice = await second.waitForSelector('#vexbloom-token-error');
    assert.match(await notice.textContent(), /Invalid or expired VX_TOKEN/);
    assert.equal(await second.evaluate(() => document.body.textContent.includes('client fixture')), false);
    const { rejected } = await settle(second, () => Vexbloom.app.getConfig());
    assert.equal(rejected?.code, 'VE_RT_INVTOKN');
    await context.close();
  });

  test('a wrong access token answered by the runtime closes the socket and shows the notice', async () => {
    const rt = await start({ tokenSecurity: 'one-time' });
    const context = await browser.newContext();
    const page = await openReady(context, rt.url('/'));
    // Keep the connect part valid so the socket opens; spoil the access part.
    await page.evaluate(() => {
      const key = Object.keys(sessionStorage).find((k) => k.startsWith('VX_TOKEN'));
      const token = sessionStorage.getItem(key);
      sessionStorage.setItem(key, `${token[0] === 'x' ? 'y' : 'x'}${token.slice(1)}`);
    });
    await page.reload();
    await page.waitForSelector('#vexbloom-token-error');
    const { rejected } = await settle(page, () => Vexbloom.storage.getKeys());
    assert.equal(rejected?.code, 'VE_RT_INVTOKN');
    await context.close();
  });

  test('ES module loading: the wrapper and the library itself', async () => {
    const rt = await start();
    const rows = [
      ['/module.html', 'yes', { same: true, mode: 'cloud', hasOn: 'function' }],
      // Imported directly, the prepended globals are module variables, not window members.
      ['/module-direct.html', 'direct', { same: true, mode: undefined, hasOn: 'function' }],
    ];
    for (const [url, value, info] of rows) {
      const context = await browser.newContext();
      const page = await context.newPage();
      await page.goto(rt.url(url));
      await page.waitForFunction(() => window.moduleResult);
      assert.equal(await page.evaluate(() => window.moduleResult), value, url);
      assert.deepEqual(await page.evaluate(() => window.moduleInfo), info, url);
      await context.close();
    }
  });

  test('custom methods from VX_CMETHODS call "custom." + name', async () => {
    const rt = await start();
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(rt.url('/separate.html'));
    const { rejected } = await settle(page, () => Vexbloom.custom.echo('a', { b: 1 }));
    assert.equal(rejected?.code, 'VE_RT_NATNTIM');
    assert.match(rejected.message, /custom\.echo/);
    await context.close();
  });

  test('when the runtime goes away the page hears "serverOffline" and calls fail at once', async () => {
    const rt = await start();
    const context = await browser.newContext();
    const page = await openReady(context, rt.url('/'));
    await rt.stop();
    await page.waitForFunction(() => record.offline === 1);
    const { rejected } = await settle(page, () => Vexbloom.storage.getKeys());
    assert.equal(rejected?.code, 'VE_CL_CONNCLS');
    await context.close();
  });

  test('dispatches to a loaded extension wait until it connects', async () => {
    const id = 'js.test.ext';
    const rt = await start({ enableExtensions: true, extensions: [{ id }] });
    const context = await browser.newContext();
    const page = await openReady(context, rt.url('/'));
    await page.evaluate((ext) => {
      window.dispatched = Vexbloom.extensions.dispatch(ext, 'hello', { x: 1 }).then((v) => v, (e) => ({ failed: e }));
    }, id);

    const ext = await rt.connect({ extensionId: id });
    const hello = await ext.waitEvent('hello');
    assert.deepEqual(hello.data, { x: 1 });
    assert.equal((await page.evaluate(() => window.dispatched)).success, true);
    await page.waitForFunction((ext) => record.extensionsReady.includes(ext), id);

    const direct = await settle(page, () => Vexbloom.extensions.dispatch('js.not.loaded', 'hello'));
    assert.equal(direct.rejected?.code, 'VE_EX_EXTNOTC', 'unknown ids are not held');
    ext.close();
    await context.close();
  });

  test('--vex-dev-auto-reload reloads the page on "vexDev_reloadApp"', async () => {
    const rt = await start({}, ['--vex-dev-auto-reload']);
    const context = await browser.newContext();
    const page = await openReady(context, rt.url('/'));
    await page.evaluate(() => { window.marker = true; });
    const client = await rt.connect();
    await client.call('events.broadcast', { event: 'vexDev_reloadApp' });
    await waitFor(() => page.evaluate(() => window.marker === undefined && window.record?.ready > 0).catch(() => false),
      { what: 'page reload' });
    client.close();
    await context.close();
  });
});

// The notes app as it ships: packed (its library is a link to client/), run from resources.vex.
describe('the bundled notes app in Chromium', () => {
  let browser;
  let rt;
  let dataHome;
  let page;
  const ready = () => page.waitForFunction(() => document.getElementById('status')?.textContent === 'Ready');
  const selectedId = () => page.evaluate(() => document.querySelector('#list li.selected')?.dataset.id);
  // Presses New and waits until the new, empty note is the one being edited.
  const newNote = async () => {
    const before = await page.evaluate(() => [...document.querySelectorAll('#list li')].map((li) => li.dataset.id));
    await page.click('#new');
    await page.waitForFunction((known) => {
      const selected = document.querySelector('#list li.selected')?.dataset.id;
      return selected && !known.includes(selected) && document.getElementById('editor').value === '';
    }, before);
  };

  before(async () => {
    dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-notes-'));
    const appDir = path.join(dataHome, 'packed');
    fs.mkdirSync(appDir);
    execFileSync(packBin, ['--app', path.join(repoRoot, 'app'), '--bundle', path.join(appDir, 'resources.vex')]);
    rt = startRuntime({
      appDir,
      dirMode: false,
      args: ['--mode=cloud', '--port=0', '--export-auth-info'],
      env: { HOME: dataHome, XDG_DATA_HOME: dataHome },
      cwd: dataHome,
    });
    rt.dataPath = path.join(dataHome, 'js.vexbloom.notes');
    await rt.authInfo();
    browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_FLAGS });
    // One tab for all: the app runs with one-time token security.
    page = await browser.newPage();
  });
  after(async () => {
    await browser?.close();
    await rt?.stop();
    fs.rmSync(dataHome, { recursive: true, force: true });
  });

  test('a typed note lands in storage; methods outside the allow list are refused', async () => {
    await page.goto(rt.url('/'));
    await ready();
    await newNote();
    await page.fill('#editor', 'Shopping\n- tea');
    // Saving is debounced: the status may still read "Saved" from creating the note.
    await page.waitForFunction(() => document.getElementById('note-title').textContent === 'Shopping');

    const client = await rt.connect();
    const storedTexts = async () => {
      const keys = (await client.call('storage.getKeys')).returnValue.filter((k) => k.startsWith('note_'));
      return Promise.all(keys.map(async (key) => JSON.parse((await client.call('storage.getData', { key })).returnValue).text));
    };
    const texts = await waitFor(async () => {
      const all = await storedTexts();
      return all.includes('Shopping\n- tea') && all;
    }, { what: 'the typed note in storage' });
    assert.equal(texts.length, 2, 'the welcome note and the new one');
    client.close();

    const { rejected } = await settle(page, () => Vexbloom.os.execCommand('true'));
    assert.equal(rejected?.code, 'VE_RT_NATPRME');
  });

  test('the preview escapes markup and keeps links', async () => {
    await page.goto(rt.url('/')); // same tab: its stored token carries on
    await ready();
    await newNote();
    await page.fill('#editor', '# T\n<img src=x onerror="window.hacked=1"> see https://example.org/a?b=1&c=2');
    await page.click('#preview');
    assert.equal(await page.textContent('#rendered h1'), 'T');
    assert.equal(await page.getAttribute('#rendered a', 'href'), 'https://example.org/a?b=1&c=2');
    assert.equal(await page.locator('#rendered img').count(), 0);
    assert.equal(await page.evaluate(() => window.hacked), undefined);
  });

  // Last in this group: the route stays on the tab.
  test('text typed while the new note is being stored stays in that note', async () => {
    // Holds back the runtime's answer to storing the new, empty note until the text is typed.
    let creation;
    let release;
    const released = new Promise((resolve) => { release = resolve; });
    await page.routeWebSocket(() => true, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((raw) => {
        const msg = JSON.parse(raw);
        if (!creation && msg.method === 'storage.setData' && JSON.parse(msg.data.data).text === '') creation = msg;
        server.send(raw);
      });
      server.onMessage(async (raw) => {
        if (JSON.parse(raw).id === creation?.id) await released;
        ws.send(raw);
      });
    });
    await page.goto(rt.url('/'));
    await ready();
    const previous = await selectedId();
    const client = await rt.connect();
    const stored = async (id) => JSON.parse((await client.call('storage.getData', { key: `note_${id}` })).returnValue).text;
    const previousText = await stored(previous);

    await page.click('#new');
    await waitFor(() => creation, { what: 'the new note to be sent to storage' });
    const typed = 'Typed at once\nwhile storing';
    await page.fill('#editor', typed);
    release();

    const id = creation.data.key.slice('note_'.length);
    await waitFor(async () => (await stored(id)) === typed, { what: 'the typed text in the new note' });
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Saved');
    assert.equal(await page.inputValue('#editor'), typed);
    assert.equal(await selectedId(), id);
    assert.equal(await page.textContent('#note-title'), 'Typed at once');
    assert.equal(await stored(previous), previousText, 'the note edited before is untouched');
    client.close();
  });
});
