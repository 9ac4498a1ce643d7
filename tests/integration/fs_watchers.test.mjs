// File watchers: the watcher table and watchFile events from real file changes.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startCloud } from './lib/runtime.mjs';

const quiet = { logging: { enabled: false, writeToLogFile: false } };
const TIMESTAMP = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;
const cannotWatch = (p) => ({ error: { code: 'VE_FS_UNLCWAT', message: `Unable to create watcher for path: ${p}` } });
const noWatcher = (id) => ({ error: { code: 'VE_FS_NOWATID', message: `Unable to find watcher: ${id}` } });

describe('file watchers', () => {
  let rt;
  let page;
  let base;
  const mkdir = (...parts) => {
    const p = path.join(base, ...parts);
    fs.mkdirSync(p, { recursive: true });
    return p;
  };
  const watch = async (p) => {
    const out = await page.call('filesystem.createWatcher', { path: p });
    assert.equal(out.success, true, JSON.stringify(out));
    return out.returnValue;
  };
  const change = (id, action, dir, filename) => page.waitEvent('watchFile', {
    timeout: 5000,
    match: (d) => d.id === id && d.action === action && d.dir === dir && d.filename === filename,
  });

  before(async () => {
    base = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-watch-'));
    rt = await startCloud({ config: quiet });
    page = await rt.connect();
  });
  after(async () => {
    await rt.stop();
    fs.rmSync(base, { recursive: true, force: true });
  });

  test('changes arrive as watchFile events with the documented payload', async () => {
    const d = mkdir('events');
    const id = await watch(`${d}/`);
    assert.ok(id > 0);

    fs.writeFileSync(path.join(d, 'f.txt'), 'one');
    const added = (await change(id, 'add', d, 'f.txt')).data;
    assert.deepEqual(Object.keys(added).sort(), ['action', 'dir', 'filename', 'id', 'timestamp']);
    assert.match(added.timestamp, TIMESTAMP);

    fs.appendFileSync(path.join(d, 'f.txt'), 'two');
    await change(id, 'modified', d, 'f.txt');

    fs.renameSync(path.join(d, 'f.txt'), path.join(d, 'g.txt'));
    const moved = (await change(id, 'moved', d, 'g.txt')).data;
    assert.equal(moved.oldFilename, 'f.txt');

    fs.rmSync(path.join(d, 'g.txt'));
    await change(id, 'delete', d, 'g.txt');
  });

  test('the tree is watched, including directories made after the watch', async () => {
    const d = mkdir('tree', 'existing');
    const root = path.join(base, 'tree');
    const id = await watch(root);
    fs.writeFileSync(path.join(d, 'a'), 'a');
    await change(id, 'add', d, 'a');

    fs.mkdirSync(path.join(root, 'later', 'deeper'), { recursive: true });
    await change(id, 'add', path.join(root, 'later'), 'deeper');
    fs.writeFileSync(path.join(root, 'later', 'deeper', 'b'), 'b');
    await change(id, 'add', path.join(root, 'later', 'deeper'), 'b');
  });

  test('the same path string gives the same watcher; failures leave the table unchanged', async () => {
    const d = mkdir('same');
    const id = await watch(d);
    assert.equal(await watch(d), id);
    const before = (await page.call('filesystem.getWatchers')).returnValue;
    assert.equal(before.filter((w) => w.path === d).length, 1);
    assert.deepEqual(before.map((w) => w.id), [...before.map((w) => w.id)].sort((a, b) => a - b));

    const file = path.join(base, 'plain.txt');
    fs.writeFileSync(file, 'x');
    for (const p of [file, path.join(base, 'missing'), `${d}/`]) {
      assert.deepEqual(await page.call('filesystem.createWatcher', { path: p }), cannotWatch(p), p);
    }
    assert.deepEqual((await page.call('filesystem.getWatchers')).returnValue, before);
  });

  test('a removed watcher raises nothing more and cannot be removed twice', async () => {
    const d = mkdir('removed');
    const id = await watch(d);
    fs.writeFileSync(path.join(d, 'before'), 'x');
    await change(id, 'add', d, 'before');

    assert.deepEqual(await page.call('filesystem.removeWatcher', { id }), { success: true, returnValue: id });
    assert.ok(!(await page.call('filesystem.getWatchers')).returnValue.some((w) => w.id === id));
    fs.writeFileSync(path.join(d, 'after'), 'x');
    await sleep(300);
    assert.ok(!page.events.some((e) => e.event === 'watchFile' && e.data.id === id && e.data.filename === 'after'));

    assert.deepEqual(await page.call('filesystem.removeWatcher', { id }), noWatcher(id));
    assert.deepEqual(await page.call('filesystem.removeWatcher', { id: -4 }), noWatcher(-4));
    assert.deepEqual(await page.call('filesystem.removeWatcher', { id: 1e300 }), noWatcher('9223372036854775807'));
    assert.equal(await watch(d) > id, true, 'the directory can be watched again');
  });

  test('removing a watcher while its directory churns answers promptly', async () => {
    const d = mkdir('churn');
    const id = await watch(d);
    let stop = false;
    const writer = (async () => {
      for (let i = 0; !stop; i += 1) {
        fs.writeFileSync(path.join(d, `f${i % 20}`), String(i));
        if (i % 50 === 0) await sleep(1);
      }
    })();
    await change(id, 'add', d, 'f0');
    assert.deepEqual(await page.call('filesystem.removeWatcher', { id }, { timeout: 3000 }), { success: true, returnValue: id });
    stop = true;
    await writer;
    assert.equal((await page.call('app.getProcessId')).success, true, 'the runtime is still serving');
  });
});

describe('file watcher scopes', () => {
  test('watching needs the write scope, not only the read scope', async () => {
    const base = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-watchscope-'));
    const readable = path.join(base, 'r');
    const writable = path.join(base, 'w');
    fs.mkdirSync(readable);
    fs.mkdirSync(writable);
    const rt = await startCloud({ config: { ...quiet, filesystemScopes: { [readable]: 'read', [writable]: 'write' } } });
    try {
      const page = await rt.connect();
      assert.deepEqual(await page.call('filesystem.createWatcher', { path: readable }),
        { error: { code: 'VE_FS_SCOPERR', message: `Cannot access path ${readable} outside configured filesystem scopes` } });
      assert.equal((await page.call('filesystem.createWatcher', { path: writable })).success, true);
      assert.deepEqual((await page.call('filesystem.getWatchers')).returnValue.map((w) => w.path), [writable]);
    } finally {
      await rt.stop();
      fs.rmSync(base, { recursive: true, force: true });
    }
  });
});
