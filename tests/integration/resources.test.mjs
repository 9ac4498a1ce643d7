// The resources.* methods and the reader's mode settlement, against the real runtime in
// bundle mode (resources.vex) and directory mode.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { cloudConfig, makeApp, startCloud, startRuntime, waitFor, runtimeTracker } from './lib/runtime.mjs';
import { get } from './lib/http.mjs';
import { bundleDir, tempDir } from './lib/bundle.mjs';

const track = runtimeTracker();

const appFiles = {
  'app/app.js': 'console.log("from the bundle");\n',
  'app/assets/icon.png': Buffer.from([0x89, 0x50, 0x4e]),
  'apple/core.js': 'apple',
  'index.html': '<!doctype html><p>hi</p>',
};

async function globalsOf(rt) {
  return (await get(rt.port, '/__vexbloom_globals.js')).text;
}

const expectError = (out, code, messagePart) => {
  assert.equal(out.error?.code, code, JSON.stringify(out));
  if (messagePart) assert.ok(out.error.message.includes(messagePart), out.error.message);
};

describe('bundle mode', () => {
  let rt, client, runDir;

  before(async () => {
    ({ runDir } = bundleDir({ config: cloudConfig({ documentRoot: '/' }), files: appFiles }));
    rt = track(startRuntime({ appDir: runDir, dirMode: false }));
    await rt.authInfo();
    client = await rt.connect();
  });
  after(() => client?.close());

  test('runs from resources.vex and says so to pages', async () => {
    assert.match(await globalsOf(rt), /VX_RESMODE\s*=\s*['"]bundle['"]/);
  });

  test('assets are served from the archive, ranges reading only their window', async () => {
    const whole = await get(rt.port, '/app/app.js');
    assert.equal(whole.status, 200);
    assert.equal(whole.text, appFiles['app/app.js']);
    const part = await get(rt.port, '/app/app.js', { Range: 'bytes=8-11' });
    assert.equal(part.status, 206);
    assert.equal(part.text, appFiles['app/app.js'].slice(8, 12));
  });

  test('getFiles lists directories before their contents, in key order', async () => {
    const out = await client.call('resources.getFiles');
    assert.deepEqual(out.returnValue, ['/app', '/app/app.js', '/app/assets', '/app/assets/icon.png',
      '/apple', '/apple/core.js', '/index.html', '/vexbloom.config.json']);
  });

  test('getStats of directories, files and missing paths', async () => {
    const cases = [
      ['/app', { size: 4096, isFile: false, isDirectory: true }],
      ['/', { size: 4096, isFile: false, isDirectory: true }],
      ['//app///app.js/', { size: appFiles['app/app.js'].length, isFile: true, isDirectory: false }],
      ['/app/assets/icon.png', { size: 3, isFile: true, isDirectory: false }],
    ];
    for (const [p, expected] of cases) assert.deepEqual((await client.call('resources.getStats', { path: p })).returnValue, expected, p);
    expectError(await client.call('resources.getStats', { path: '/missing' }), 'VE_RS_NOPATHE', '/missing');
    expectError(await client.call('resources.getStats', { path: '/app/app.js/x' }), 'VE_RS_NOPATHE');
  });

  test('readFile and readBinaryFile return whole files', async () => {
    assert.equal((await client.call('resources.readFile', { path: '/app/app.js' })).returnValue, appFiles['app/app.js']);
    const binary = await client.call('resources.readBinaryFile', { path: '/app/assets/icon.png' });
    assert.equal(binary.returnValue, 'iVBO');
    expectError(await client.call('resources.readFile', { path: '/nope.js' }), 'VE_RS_NOPATHE', '/nope.js');
    expectError(await client.call('resources.readBinaryFile', { path: '/app' }), 'VE_RS_NOPATHE');
  });

  test('extractFile creates parents and overwrites; a missing path is an extraction error', async () => {
    const out = tempDir('vexbloom-extract-');
    const target = path.join(out, 'deep/er/app.js');
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.writeFileSync(target, 'an older and much longer content that must disappear entirely');
    assert.deepEqual(await client.call('resources.extractFile', { path: '/app/app.js', destination: target }), { success: true });
    assert.equal(fs.readFileSync(target, 'utf8'), appFiles['app/app.js']);
    const missing = path.join(out, 'missing.js');
    expectError(await client.call('resources.extractFile', { path: '/missing.js', destination: missing }), 'VE_RS_FILEXTF', missing);
    assert.equal(fs.existsSync(missing), false);
  });

  test('extractDirectory keeps to the subtree and never takes a sibling sharing a prefix', async () => {
    for (const p of ['/app', '/app/']) {
      const out = tempDir('vexbloom-extract-');
      assert.deepEqual(await client.call('resources.extractDirectory', { path: p, destination: out }), { success: true });
      assert.equal(fs.readFileSync(path.join(out, 'app.js'), 'utf8'), appFiles['app/app.js']);
      assert.deepEqual(fs.readFileSync(path.join(out, 'assets/icon.png')), appFiles['app/assets/icon.png']);
      assert.deepEqual(fs.readdirSync(out).sort(), ['app.js', 'assets'], p);
    }
    const whole = tempDir('vexbloom-extract-');
    await client.call('resources.extractDirectory', { path: '/', destination: whole });
    for (const [rel, content] of Object.entries(appFiles)) assert.deepEqual(fs.readFileSync(path.join(whole, rel)), Buffer.from(content), rel);
    assert.deepEqual(await client.call('resources.extractDirectory', { path: '/none', destination: whole }), { success: true });
  });

  test('missing, null and wrong-typed members are rejected without harm', async () => {
    const methods = ['resources.getStats', 'resources.readFile', 'resources.readBinaryFile', 'resources.extractFile', 'resources.extractDirectory'];
    for (const method of methods) {
      for (const data of [undefined, {}, { path: null }, [], 'text', 7]) {
        expectError(await client.call(method, data), 'VE_RT_NATRTER', 'path');
      }
      for (const data of [{ path: 5 }, { path: ['/app'] }, { path: { a: 1 } }]) {
        expectError(await client.call(method, { destination: '/tmp/never', ...data }), 'VE_RT_NATRTER', 'Parameter path must be a string');
      }
    }
    for (const method of ['resources.extractFile', 'resources.extractDirectory']) {
      expectError(await client.call(method, { path: '/app' }), 'VE_RT_NATRTER', 'destination');
      expectError(await client.call(method, { path: '/app', destination: null }), 'VE_RT_NATRTER', 'destination');
      expectError(await client.call(method, { path: '/app', destination: 12 }), 'VE_RT_NATRTER', 'Parameter destination must be a string');
    }
    // Still serving after all of that.
    assert.equal((await client.call('resources.readFile', { path: '/apple/core.js' })).returnValue, 'apple');
  });

  test('a resources.vex replaced on disk is read by later calls; a vanished one fails clearly', async () => {
    const vex = path.join(runDir, 'resources.vex');
    const saved = fs.readFileSync(vex);
    fs.rmSync(vex);
    expectError(await client.call('resources.readFile', { path: '/app/app.js' }), 'VE_RS_TREEGER');
    fs.writeFileSync(vex, saved);
    assert.equal((await client.call('resources.readFile', { path: '/app/app.js' })).returnValue, appFiles['app/app.js']);
  });
});

describe('directory mode', () => {
  let rt, client;

  before(async () => {
    rt = track(await startCloud({ files: { ...appFiles, 'resources/extra.txt': 'extra' } }));
    client = await rt.connect();
  });
  after(() => client?.close());

  test('reports directory mode', async () => {
    assert.match(await globalsOf(rt), /VX_RESMODE\s*=\s*['"]directory['"]/);
  });

  test('getFiles starts with the configuration file, then the resources directory and its entries', async () => {
    const list = (await client.call('resources.getFiles')).returnValue;
    assert.equal(list[0], '/vexbloom.config.json');
    assert.equal(list[1], '/');
    for (const p of ['/app', '/app/app.js', '/app/assets/icon.png', '/resources/extra.txt']) assert.ok(list.includes(p), p);
    assert.ok(!list.some((p) => p.endsWith('/') && p !== '/'), JSON.stringify(list));
  });

  test('getStats, reads and extraction go to the plain files', async () => {
    assert.deepEqual((await client.call('resources.getStats', { path: '/app/app.js' })).returnValue,
      { size: appFiles['app/app.js'].length, isFile: true, isDirectory: false });
    assert.equal((await client.call('resources.getStats', { path: '/app' })).returnValue.isDirectory, true);
    const missing = await client.call('resources.getStats', { path: '/missing' });
    expectError(missing, 'VE_FS_NOPATHE', path.join(rt.appDir, 'missing'));
    assert.equal((await client.call('resources.readBinaryFile', { path: '/app/assets/icon.png' })).returnValue, 'iVBO');
    expectError(await client.call('resources.readFile', { path: '/nope' }), 'VE_FS_FILRDER', '/nope');

    const out = tempDir('vexbloom-extract-');
    assert.deepEqual(await client.call('resources.extractDirectory', { path: '/app', destination: path.join(out, 'copy') }), { success: true });
    assert.equal(fs.readFileSync(path.join(out, 'copy/app.js'), 'utf8'), appFiles['app/app.js']);
    assert.deepEqual(await client.call('resources.extractFile', { path: '/index.html', destination: path.join(out, 'a/b/i.html') }), { success: true });
    assert.equal(fs.readFileSync(path.join(out, 'a/b/i.html'), 'utf8'), appFiles['index.html']);
    expectError(await client.call('resources.extractDirectory', { path: '/none', destination: out }), 'VE_RS_DIREXTF', out);
    expectError(await client.call('resources.extractFile', { path: '/none', destination: path.join(out, 'n') }), 'VE_RS_FILEXTF');
  });

  test('paths that climb out of the application are not resources', async () => {
    const outside = path.join(path.dirname(rt.appDir), `${path.basename(rt.appDir)}-outside.txt`);
    fs.writeFileSync(outside, 'secret');
    try {
      const name = path.basename(outside);
      for (const p of [`/../${name}`, `/app/../../${name}`]) {
        expectError(await client.call('resources.readFile', { path: p }), 'VE_RS_NOPATHE');
        expectError(await client.call('resources.getStats', { path: p }), 'VE_RS_NOPATHE');
        const dest = path.join(tempDir('vexbloom-extract-'), 'x');
        expectError(await client.call('resources.extractFile', { path: p, destination: dest }), 'VE_RS_FILEXTF');
      }
      const sibling = await client.call('resources.readFile', { path: '-outside.txt' });
      assert.notEqual(sibling.returnValue, 'secret');
    } finally {
      fs.rmSync(outside);
    }
  });
});

describe('mode settlement', () => {
  const logged = (rt, pattern) => waitFor(() => pattern.test(rt.stdout + rt.stderr), { timeout: 10000, what: String(pattern) });

  test('no note and no resources.vex: directory mode with the tree error line naming the file', async () => {
    const appDir = makeApp({ config: cloudConfig(), files: appFiles });
    const rt = track(startRuntime({ appDir, dirMode: false }));
    await rt.authInfo();
    assert.match(await globalsOf(rt), /VX_RESMODE\s*=\s*['"]directory['"]/);
    await logged(rt, new RegExp(`VE_RS_TREEGER.*${path.join(appDir, 'resources.vex').replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
    await rt.stop();
  });

  test('a damaged resources.vex falls back to the directory with the reason logged', async () => {
    const damaged = [
      ['not JSON', Buffer.concat([Buffer.from([4, 0, 0, 0, 24, 0, 0, 0, 20, 0, 0, 0, 14, 0, 0, 0]), Buffer.from('{"files":nope}\0\0')])],
      ['H past the end', Buffer.from([4, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f, 0, 0, 0, 0, 0, 0, 0, 0])],
      ['too short', Buffer.from([4, 0, 0])],
    ];
    for (const [name, bytes] of damaged) {
      const appDir = makeApp({ config: cloudConfig(), files: { ...appFiles, 'resources.vex': bytes } });
      const rt = track(startRuntime({ appDir, dirMode: false }));
      await rt.authInfo();
      assert.match(await globalsOf(rt), /VX_RESMODE\s*=\s*['"]directory['"]/, name);
      await logged(rt, /VE_RS_UNBLDRE/);
      await rt.stop();
    }
  });

  test('hostile entries in a bundle give clear errors, and the runtime keeps serving', async () => {
    const config = Buffer.from(JSON.stringify(cloudConfig()));
    const ok = { size: 2, offset: String(config.length) };
    const tree = {
      files: {
        'vexbloom.config.json': { size: config.length, offset: '0' },
        past: { size: 100000, offset: '0' },
        neg: { size: 1, offset: '-5' },
        text: { size: 1, offset: 'abc' },
        huge: { size: 1, offset: '99999999999' },
        nosize: { offset: '0' },
        negsize: { size: -1, offset: '0' },
        dir: { files: { '..': ok, '.': { files: { x: ok } }, 'a/b': ok, ok } },
      },
    };
    const text = Buffer.from(JSON.stringify(tree));
    const padded = Math.ceil(text.length / 4) * 4;
    const header = Buffer.alloc(16);
    [4, padded + 8, padded + 4, text.length].forEach((v, i) => header.writeUInt32LE(v, i * 4));
    const runDir = tempDir();
    fs.writeFileSync(path.join(runDir, 'resources.vex'), Buffer.concat([header, text, Buffer.alloc(padded - text.length), config, Buffer.from('OK')]));
    const rt = track(startRuntime({ appDir: runDir, dirMode: false }));
    await rt.authInfo();
    const client = await rt.connect();
    for (const p of ['/past', '/neg', '/text', '/huge', '/nosize', '/negsize']) {
      expectError(await client.call('resources.readFile', { path: p }), 'VE_RS_UNBLDRE', p);
    }
    assert.equal((await client.call('resources.readFile', { path: '/dir/ok' })).returnValue, 'OK');
    const out = path.join(tempDir('vexbloom-extract-'), 'inner');
    assert.deepEqual(await client.call('resources.extractDirectory', { path: '/', destination: out }), { success: true });
    assert.deepEqual(fs.readdirSync(path.dirname(out)), ['inner']);
    assert.deepEqual(fs.readdirSync(path.join(out, 'dir')), ['ok']);
    assert.equal(fs.existsSync(path.join(out, 'x')), false);
    await client.close();
    await rt.stop();
  });
});
