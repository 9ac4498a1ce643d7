// Whole writes: a storage entry or a file written whole holds the old value or the new one, never a
// piece, also on a full file system and when the runtime is killed in the middle of writing.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Worker } from 'node:worker_threads';
import { startCloud, waitFor } from './lib/runtime.mjs';

const quiet = { logging: { enabled: false, writeToLogFile: false } };
const MiB = 1024 * 1024;
const tempDir = () => fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-writes-'));
const err = (code, message) => ({ error: { code, message } });

// Mounts a small tmpfs on dir; answers why not when this machine does not allow it.
function mountSmallDisk(dir) {
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=1m', 'tmpfs', dir], { stdio: 'pipe' });
    return null;
  } catch (e) {
    return `mounting a tmpfs is not allowed here (${String(e.stderr || e.message).trim()})`;
  }
}

describe('writes on a full file system', () => {
  let rt;
  let page;
  let storageDir;
  let filesDir;
  let skip = null;
  const mounted = [];
  const entry = (key) => path.join(storageDir, `${key}.vexstorage`);
  const big = 'n'.repeat(2 * MiB);
  before(async () => {
    rt = await startCloud({ config: quiet });
    page = await rt.connect();
    storageDir = path.join(rt.appDir, '.storage');
    filesDir = tempDir();
    fs.mkdirSync(storageDir);
    for (const dir of [storageDir, filesDir]) {
      skip = mountSmallDisk(dir);
      if (skip) return;
      mounted.push(dir);
    }
  });
  after(async () => {
    await rt.stop();
    for (const dir of mounted) execFileSync('umount', [dir]);
    fs.rmSync(filesDir, { recursive: true, force: true });
    fs.rmSync(rt.appDir, { recursive: true, force: true });
  });

  test('storage keeps the old value, adds no key and names the reason', async (t) => {
    if (skip) return t.skip(skip);
    assert.deepEqual(await page.call('storage.setData', { key: 'kept', data: 'old' }), { success: true });
    for (const key of ['kept', 'fresh']) {
      assert.deepEqual(await page.call('storage.setData', { key, data: big }),
        err('VE_ST_STKEYWE', `Unable to write data to key: ${key} (${entry(key)}: No space left on device)`));
    }
    assert.deepEqual(await page.call('storage.getData', { key: 'kept' }), { success: true, returnValue: 'old' });
    assert.deepEqual(await page.call('storage.getData', { key: 'fresh' }), err('VE_ST_NOSTKEX', 'Unable to find storage key: fresh'));
    assert.deepEqual(await page.call('storage.getKeys'), { success: true, returnValue: ['kept'] });
    assert.deepEqual(fs.readdirSync(storageDir), ['kept.vexstorage']);
    // The space the failed writes took is free again.
    const half = 'h'.repeat(MiB / 2);
    assert.deepEqual(await page.call('storage.setData', { key: 'kept', data: half }), { success: true });
    assert.equal((await page.call('storage.getData', { key: 'kept' })).returnValue, half);
  });

  test('filesystem writes keep the old content and leave no new file', async (t) => {
    if (skip) return t.skip(skip);
    const kept = path.join(filesDir, 'kept.txt');
    const fresh = path.join(filesDir, 'fresh.txt');
    assert.deepEqual(await page.call('filesystem.writeFile', { path: kept, data: 'old' }), { success: true });
    const writes = [['filesystem.writeFile', big], ['filesystem.writeBinaryFile', Buffer.from(big).toString('base64')]];
    for (const [method, data] of writes) {
      for (const target of [kept, fresh]) {
        assert.deepEqual(await page.call(method, { path: target, data }), err('VE_FS_FILWRER', `Unable to write file: ${target}`),
          `${method} ${target}`);
      }
    }
    assert.equal(fs.readFileSync(kept, 'utf8'), 'old');
    assert.deepEqual(fs.readdirSync(filesDir), ['kept.txt']);
  });
});

// Polls the directories from its own thread and kills the runtime at the killAt-th sight of a write
// under way: a file that is not a whole value, or a file that is none of the targets.
const watcherSource = `
const { workerData } = require('node:worker_threads');
const fs = require('node:fs');
const { pid, dirs, names, whole, killAt } = workerData;
const underWay = () => dirs.some((dir) => {
  let list = [];
  try { list = fs.readdirSync(dir); } catch { return false; }
  return list.some((name) => {
    try { return !names.includes(name) || fs.statSync(dir + '/' + name).size !== whole; } catch { return true; }
  });
});
let seen = 0;
let previous = false;
const end = Date.now() + 60000;
while (Date.now() < end) {
  const now = underWay();
  if (now && !previous && ++seen >= killAt) {
    try { process.kill(pid, 'SIGKILL'); } catch {}
    break;
  }
  previous = now;
}
`;

describe('a runtime killed in the middle of writes', () => {
  const writesPerTarget = 20;
  // Each value is whole MiB, starts with its target and number and is padded with a letter.
  const valueOf = (kind, i) => `${kind} ${i} `.padEnd(MiB, String.fromCharCode(97 + (i % 26)));

  async function killRound(killAt) {
    const rt = await startCloud({ config: quiet });
    const page = await rt.connect();
    const storageDir = path.join(rt.appDir, '.storage');
    const filesDir = path.join(rt.appDir, 'files');
    fs.mkdirSync(filesDir);
    const targets = [
      { kind: 'storage', file: path.join(storageDir, 'value.vexstorage'), call: (data) => ['storage.setData', { key: 'value', data }] },
      { kind: 'file', file: path.join(filesDir, 'value.txt'), call: (data) => ['filesystem.writeFile', { path: path.join(filesDir, 'value.txt'), data }] },
    ];
    try {
      for (const target of targets) {
        const [method, data] = target.call(valueOf(target.kind, 0));
        assert.deepEqual(await page.call(method, data), { success: true });
        target.acknowledged = 0;
      }
      const worker = new Worker(watcherSource, {
        eval: true,
        workerData: { pid: rt.pid, dirs: [storageDir, filesDir], names: targets.map((t) => path.basename(t.file)), whole: MiB, killAt },
      });
      await new Promise((resolve) => worker.once('online', resolve));
      const sent = new Map();
      let replies = 0;
      page.ws.on('message', (raw) => {
        const { id } = JSON.parse(raw.toString());
        if (!sent.has(id)) return;
        const { target, i } = sent.get(id);
        target.acknowledged = Math.max(target.acknowledged, i);
        replies += 1;
      });
      for (let i = 1; i <= writesPerTarget; i++) {
        for (const target of targets) {
          const [method, data] = target.call(valueOf(target.kind, i));
          const id = `${target.kind}-${i}`;
          sent.set(id, { target, i });
          page.send({ id, method, accessToken: page.token, data });
        }
      }
      await waitFor(() => rt.exitInfo || replies === sent.size, { timeout: 60000, what: 'the kill or every reply' });
      await worker.terminate();
      if (!rt.exitInfo) process.kill(rt.pid, 'SIGKILL');
      assert.equal((await rt.exited).signal, 'SIGKILL');
      for (const target of targets) {
        const content = fs.readFileSync(target.file, 'latin1');
        const i = Number(content.split(' ')[1]);
        assert.ok(i >= target.acknowledged && content === valueOf(target.kind, i),
          `${target.kind} after the kill at sight ${killAt}: ${content.length} bytes starting ${JSON.stringify(content.slice(0, 16))}, ` +
          `last acknowledged value ${target.acknowledged}`);
      }
    } finally {
      await rt.stop();
      fs.rmSync(rt.appDir, { recursive: true, force: true });
    }
  }

  test('every stored value and file afterwards is exactly the old or the new one', async () => {
    for (const killAt of [1, 4, 9]) await killRound(killAt);
  });
});
