// File streams: blocks delivered as openedFile events, positions, ids and errors.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startCloud } from './lib/runtime.mjs';

const quiet = { logging: { enabled: false, writeToLogFile: false } };
const unableToUpdate = (id) => ({ error: { code: 'VE_FS_UNLTOUP', message: `Unable to update opened file id: ${id}` } });
const unableToFind = (id) => ({ error: { code: 'VE_FS_UNLTFOP', message: `Unable to find opened file id: ${id}` } });
const bytes = (n) => Buffer.from(Array.from({ length: n }, (_, i) => 32 + (i % 90)));

describe('file streams', () => {
  let rt;
  let page;
  let dir;
  let file600;
  let file512;
  before(async () => {
    rt = await startCloud({ config: quiet });
    page = await rt.connect();
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-streams-'));
    file600 = path.join(dir, '600.txt');
    file512 = path.join(dir, '512.txt');
    fs.writeFileSync(file600, bytes(600));
    fs.writeFileSync(file512, bytes(512));
  });
  after(async () => {
    await rt.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  const open = async (p) => {
    const out = await page.call('filesystem.openFile', { path: p });
    assert.equal(out.success, true, JSON.stringify(out));
    return out.returnValue;
  };
  const close = (id) => page.call('filesystem.updateOpenedFile', { id, event: 'close' });
  const info = async (id) => (await page.call('filesystem.getOpenedFileInfo', { id })).returnValue;

  // Sends one update and collects this stream's events up to the reply plus a marker round trip,
  // so everything the update raised has arrived.
  async function update(id, event, data) {
    page.events.length = 0;
    const reply = await page.call('filesystem.updateOpenedFile', data === undefined ? { id, event } : { id, event, data });
    await page.call('filesystem.getOpenedFiles');
    await sleep(20);
    const raised = page.events.filter((e) => e.event === 'openedFile' && e.data.id === id).map((e) => e.data);
    return { reply, raised };
  }

  test('readAll without a block size delivers 256-byte blocks, then end', async () => {
    const id = await open(file600);
    const { reply, raised } = await update(id, 'readAll');
    assert.deepEqual(reply, { success: true });
    assert.deepEqual(raised.map((e) => [e.action, e.data === null ? null : e.data.length]), [['data', 256], ['data', 256], ['data', 88], ['end', null]]);
    assert.equal(raised.slice(0, 3).map((e) => e.data).join(''), bytes(600).toString());
    assert.deepEqual(await info(id), { id, eof: true, pos: -1, lastRead: 0 });
    await close(id);
  });

  test('read delivers one block and end as soon as the end is reached', async () => {
    const id = await open(file600);
    let { raised } = await update(id, 'read', 1000);
    assert.deepEqual(raised.map((e) => [e.action, e.data?.length ?? null]), [['data', 600], ['end', null]]);
    ({ raised } = await update(id, 'read'));
    assert.deepEqual(raised, [{ id, action: 'end', data: null }]);
    await close(id);

    const exact = await open(file512);
    for (let i = 0; i < 2; i += 1) {
      ({ raised } = await update(exact, 'read'));
      assert.deepEqual(raised.map((e) => [e.action, e.data.length]), [['data', 256]]);
    }
    assert.deepEqual(await info(exact), { id: exact, eof: false, pos: 512, lastRead: 256 });
    ({ raised } = await update(exact, 'read'));
    assert.deepEqual(raised, [{ id: exact, action: 'end', data: null }]);
    await close(exact);
  });

  test('seek clears the end and reads resume at the position', async () => {
    const id = await open(file600);
    await update(id, 'readAll', 4096);
    assert.deepEqual(await update(id, 'seek', 100), { reply: { success: true }, raised: [] });
    const { raised } = await update(id, 'read', 10);
    assert.deepEqual(raised, [{ id, action: 'data', data: bytes(600).subarray(100, 110).toString() }]);
    assert.deepEqual(await info(id), { id, eof: false, pos: 110, lastRead: 10 });

    await update(id, 'seek', -5);
    assert.equal((await info(id)).pos, 0);
    await update(id, 'seek', 1e15);
    assert.deepEqual((await update(id, 'read')).raised, [{ id, action: 'end', data: null }]);
    await update(id, 'seek', 590.9);
    const tail = bytes(600).subarray(590).toString();
    assert.deepEqual((await update(id, 'readAll', 3.7)).raised.map((e) => e.data),
      [tail.slice(0, 3), tail.slice(3, 6), tail.slice(6, 9), tail.slice(9), null]);
    await close(id);
  });

  test('binary reads deliver Base64 blocks that rebuild the file exactly', async () => {
    const all = Buffer.from(Array.from({ length: 700 }, (_, i) => (i * 7) % 256));
    const p = path.join(dir, 'bin');
    fs.writeFileSync(p, all);
    const id = await open(p);
    let { raised } = await update(id, 'readBinary', 5);
    assert.deepEqual(raised, [{ id, action: 'dataBinary', data: all.subarray(0, 5).toString('base64') }]);
    ({ raised } = await update(id, 'readAllBinary', 100));
    assert.equal(raised.at(-1).action, 'end');
    const blocks = raised.slice(0, -1);
    assert.ok(blocks.every((e) => e.action === 'dataBinary'));
    assert.deepEqual(Buffer.concat(blocks.map((e) => Buffer.from(e.data, 'base64'))), all.subarray(5));
    await close(id);
  });

  test('a huge block size reads the rest without allocating it', async () => {
    const id = await open(file600);
    const { raised } = await update(id, 'read', 9223372036854775807);
    assert.deepEqual(raised.map((e) => e.action), ['data', 'end']);
    assert.equal(raised[0].data.length, 600);
    await close(id);
  });

  test('a zero block size is refused for every read event, so readAll cannot spin', async () => {
    const id = await open(file600);
    for (const event of ['read', 'readAll', 'readBinary', 'readAllBinary']) {
      const { reply, raised } = await update(id, event, 0);
      assert.deepEqual(reply, unableToUpdate(id), event);
      assert.deepEqual(raised, []);
    }
    assert.deepEqual(await info(id), { id, eof: false, pos: 0, lastRead: 0 });
    await close(id);
  });

  test('ids are the smallest free ones and listed in ascending order', async () => {
    const [a, b, c] = [await open(file600), await open(file512), await open(file600)];
    assert.deepEqual([a, b, c], [0, 1, 2]);
    assert.deepEqual(await close(b), { success: true });
    assert.deepEqual(await page.call('filesystem.getOpenedFileInfo', { id: b }), unableToFind(b));
    assert.deepEqual(await page.call('filesystem.getOpenedFiles'), { success: true, returnValue: [0, 2] });
    const d = await open(file512);
    assert.equal(d, 1);
    assert.equal((await update(c, 'read', 600)).raised[0].data.length, 600, 'id 2 still reads the 600-byte file');
    assert.equal((await update(d, 'read', 600)).raised[0].data.length, 512, 'id 1 now reads the 512-byte file');
    for (const id of [a, c, d]) await close(id);
    assert.deepEqual(await page.call('filesystem.getOpenedFiles'), { success: true, returnValue: [] });
  });

  test('unknown ids and events change nothing', async () => {
    const id = await open(file600);
    for (const [input, shown] of [[{ id, event: 'Read' }, id], [{ id, event: 'rewind' }, id], [{ id: 77, event: 'read' }, 77],
      [{ id: -1, event: 'close' }, -1], [{ id: 4294967296, event: 'close' }, 4294967296], [{ id: 1e300, event: 'read' }, '9223372036854775807']]) {
      assert.deepEqual(await page.call('filesystem.updateOpenedFile', input), unableToUpdate(shown), JSON.stringify(input));
    }
    assert.deepEqual(await page.call('filesystem.getOpenedFileInfo', { id: 77 }), unableToFind(77));
    assert.deepEqual(await page.call('filesystem.getOpenedFileInfo', { id: -3 }), unableToFind(-3));
    assert.deepEqual(await info(id), { id, eof: false, pos: 0, lastRead: 0 });
    assert.deepEqual(await page.call('filesystem.updateOpenedFile', { id, event: 'read', data: 'ten' }),
      { error: { code: 'VE_RT_NATRTER', message: 'Native method execution error occurred. Parameter data must be a number' } });
    assert.deepEqual(await page.call('filesystem.updateOpenedFile', { id, event: 'close', data: 'ignored' }), { success: true });
  });

  test('openFile refuses missing files, directories, FIFOs and devices without blocking', async () => {
    const fifo = path.join(dir, 'fifo');
    execFileSync('mkfifo', [fifo]);
    for (const p of [path.join(dir, 'missing'), dir, fifo, '/dev/zero']) {
      assert.deepEqual(await page.call('filesystem.openFile', { path: p }, { timeout: 3000 }),
        { error: { code: 'VE_FS_FILOPER', message: `Unable to open file: ${p}` } }, p);
    }
    assert.deepEqual(await page.call('filesystem.getOpenedFiles'), { success: true, returnValue: [] });
  });

  test('a large file streams completely with a large block size', async () => {
    const big = Buffer.alloc(3 * 1024 * 1024 + 5, 'q');
    const p = path.join(dir, 'big');
    fs.writeFileSync(p, big);
    const id = await open(p);
    const { raised } = await update(id, 'readAll', 1024 * 1024);
    assert.deepEqual(raised.map((e) => e.data?.length ?? null), [1048576, 1048576, 1048576, 5, null]);
    await close(id);
  });
});
