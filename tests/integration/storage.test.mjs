// The key-value store: one file per key below the storage directory.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startCloud, directoryOrder } from './lib/runtime.mjs';

const PATTERN = '^[a-zA-Z-_0-9]{1,50}$';
const invalidKey = { error: { code: 'VE_ST_INVSTKY', message: `Invalid storage key format. The key should match regex: ${PATTERN}` } };
const missing = (name) => ({
  error: { code: 'VE_RT_NATRTER', message: `Native method execution error occurred. Required parameter is missing: ${name}` },
});
const wrongType = (name) => ({
  error: { code: 'VE_RT_NATRTER', message: `Native method execution error occurred. Parameter ${name} must be a string` },
});
const err = (code, message) => ({ error: { code, message } });

describe('storage in the application directory', () => {
  let rt;
  let page;
  let dir;
  const entry = (key) => path.join(dir, `${key}.vexstorage`);
  before(async () => {
    rt = await startCloud();
    page = await rt.connect();
    dir = path.join(rt.appDir, '.storage');
  });
  after(async () => { await rt.stop(); });

  test('getKeys before anything was stored reports the missing directory', async () => {
    assert.deepEqual(await page.call('storage.getKeys'), {
      ...err('VE_ST_NOSTDIR', `Unable to read storage directory: ${dir}`),
      returnValue: [],
    });
  });

  test('bad keys and bad members are refused and touch nothing', async () => {
    const badKeys = ['x'.repeat(51), '', 'a.b', 'a/b', '../escape', '..', 'a b', 'ключ', 'a\nb', '[', 'a\u0000b'];
    for (const key of badKeys) {
      for (const method of ['storage.setData', 'storage.getData', 'storage.removeData']) {
        assert.deepEqual(await page.call(method, { key, data: 'v' }), invalidKey, `${method} ${JSON.stringify(key)}`);
      }
    }
    const cases = [
      ['storage.setData', undefined, missing('key')],
      ['storage.setData', { data: 'v' }, missing('key')],
      ['storage.setData', { key: null, data: 'v' }, missing('key')],
      ['storage.setData', { key: 12, data: 'v' }, wrongType('key')],
      ['storage.setData', { key: ['k'], data: 'v' }, wrongType('key')],
      ['storage.setData', { key: 'k', data: 12 }, wrongType('data')],
      ['storage.setData', { key: 'k', data: { v: 1 } }, wrongType('data')],
      ['storage.setData', { key: 'k', data: true }, wrongType('data')],
      ['storage.getData', null, missing('key')],
      ['storage.getData', 'k', missing('key')],
      ['storage.getData', { key: 1.5 }, wrongType('key')],
      ['storage.removeData', {}, missing('key')],
      ['storage.removeData', { key: false }, wrongType('key')],
    ];
    for (const [method, data, expected] of cases) {
      assert.deepEqual(await page.call(method, data), expected, `${method} ${JSON.stringify(data)}`);
    }
    assert.equal(fs.existsSync(dir), false);
    assert.equal(fs.existsSync(path.join(rt.appDir, 'escape.vexstorage')), false);
  });

  test('values are stored byte for byte and read back', async () => {
    const values = {
      plain: 'hello',
      unicode: 'héllo wörld ✓ 😀',
      lines: 'one\ntwo\r\nthree\n',
      json: JSON.stringify({ a: [1, 2], b: 'c' }),
      nul: 'a\u0000b',
      empty: '',
      ['k'.repeat(50)]: 'long key',
      'Mixed-Key_09': 'dash and underscore',
    };
    for (const [key, data] of Object.entries(values)) {
      assert.deepEqual(await page.call('storage.setData', { key, data }), { success: true });
      assert.deepEqual(fs.readFileSync(entry(key)), Buffer.from(data, 'utf8'), key);
      assert.deepEqual(await page.call('storage.getData', { key }), { success: true, returnValue: data }, key);
    }
    await page.call('storage.setData', { key: 'plain', data: 'short' });
    assert.equal(fs.readFileSync(entry('plain'), 'utf8'), 'short');
    await page.call('storage.clear');
  });

  test('getData of a key never set, removeData and setData without data', async () => {
    assert.deepEqual(await page.call('storage.getData', { key: 'never' }), err('VE_ST_NOSTKEX', 'Unable to find storage key: never'));
    assert.deepEqual(await page.call('storage.removeData', { key: 'never' }), err('VE_ST_STKEYRE', 'Unable to remove storage key: never'));
    assert.deepEqual(await page.call('storage.setData', { key: 'never' }), err('VE_ST_STKEYRE', 'Unable to remove storage key: never'));

    await page.call('storage.setData', { key: 'doomed', data: 'x' });
    assert.deepEqual(await page.call('storage.removeData', { key: 'doomed' }), { success: true, message: 'Storage key doomed was removed' });
    assert.equal(fs.existsSync(entry('doomed')), false);

    for (const data of [undefined, { key: 'doomed', data: null }]) {
      await page.call('storage.setData', { key: 'doomed', data: 'x' });
      const input = data ?? { key: 'doomed' };
      assert.deepEqual(await page.call('storage.setData', input), { success: true, message: 'Storage key doomed was removed' });
      assert.equal(fs.existsSync(entry('doomed')), false);
      assert.deepEqual(await page.call('storage.getData', { key: 'doomed' }), err('VE_ST_NOSTKEX', 'Unable to find storage key: doomed'));
    }
  });

  test('getKeys lists the entry files in directory order and nothing else', async () => {
    for (const key of ['abcvexstorage', 'b', 'zeta', 'A-1']) await page.call('storage.setData', { key, data: key });
    fs.mkdirSync(path.join(dir, 'folder.vexstorage'));
    fs.writeFileSync(path.join(dir, 'notes.txt'), 'not an entry');
    fs.writeFileSync(path.join(dir, 'half.vexstorage.bak'), 'not an entry');
    // What an interrupted replacement of an entry leaves beside it.
    fs.writeFileSync(path.join(dir, '.b.vexstorage.0123456789abcdef.tmp'), 'half written');
    fs.symlinkSync('nowhere.vexstorage', path.join(dir, 'dangling.vexstorage'));
    fs.symlinkSync('folder.vexstorage', path.join(dir, 'to-folder.vexstorage'));
    execFileSync('mkfifo', [path.join(dir, 'pipe.vexstorage')]);
    fs.symlinkSync('zeta.vexstorage', path.join(dir, 'alias.vexstorage'));
    const isFile = (name) => { try { return fs.statSync(path.join(dir, name)).isFile(); } catch { return false; } };
    const expected = directoryOrder(dir)
      .filter((name) => name.endsWith('.vexstorage') && isFile(name))
      .map((name) => name.slice(0, -'.vexstorage'.length));
    const out = await page.call('storage.getKeys');
    assert.deepEqual(out, { success: true, returnValue: expected });
    // A link to an entry is a key of its own, as a file reached through it.
    assert.deepEqual([...out.returnValue].sort(), ['A-1', 'abcvexstorage', 'alias', 'b', 'zeta']);
    for (const name of ['.b.vexstorage.0123456789abcdef.tmp', 'dangling.vexstorage', 'to-folder.vexstorage',
      'pipe.vexstorage', 'alias.vexstorage']) fs.rmSync(path.join(dir, name));
  });

  test('clear removes the whole directory and may be repeated', async () => {
    await page.call('storage.setData', { key: 'k', data: 'v' });
    assert.deepEqual(await page.call('storage.clear'), { success: true, message: 'Storage was cleared' });
    assert.equal(fs.existsSync(dir), false);
    assert.deepEqual(await page.call('storage.clear', { ignored: true }), { success: true, message: 'Storage was cleared' });
    assert.equal((await page.call('storage.getKeys')).error.code, 'VE_ST_NOSTDIR');
    assert.deepEqual(await page.call('storage.getData', { key: 'k' }), err('VE_ST_NOSTKEX', 'Unable to find storage key: k'));
  });

  test('a storage path that is a file answers errors, not a crash', async () => {
    fs.writeFileSync(dir, 'in the way');
    try {
      assert.equal((await page.call('storage.getKeys')).error.code, 'VE_ST_NOSTDIR');
      assert.deepEqual(await page.call('storage.setData', { key: 'k', data: 'v' }),
        err('VE_ST_STKEYWE', `Unable to write data to key: k (${dir}: Not a directory)`));
      assert.equal(fs.readFileSync(dir, 'utf8'), 'in the way');
    } finally {
      fs.rmSync(dir);
    }
  });

  test('an entry that cannot be written names its file and the reason', async () => {
    fs.mkdirSync(entry('folder'), { recursive: true });
    try {
      assert.deepEqual(await page.call('storage.setData', { key: 'folder', data: 'v' }),
        err('VE_ST_STKEYWE', `Unable to write data to key: folder (${entry('folder')}: Is a directory)`));
      assert.ok(fs.statSync(entry('folder')).isDirectory());
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('storage in the system data location', () => {
  test('applications with different ids keep separate stores', async () => {
    const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-data-'));
    const env = { XDG_DATA_HOME: dataHome };
    const start = (applicationId) => startCloud({ config: { applicationId, storageLocation: 'system' }, env });
    const [one, two] = await Promise.all([start('js.vexbloom.one'), start('js.vexbloom.two')]);
    try {
      const [a, b] = await Promise.all([one.connect(), two.connect()]);
      await a.call('storage.setData', { key: 'shared', data: 'from one' });
      await b.call('storage.setData', { key: 'shared', data: 'from two' });
      assert.equal(fs.readFileSync(path.join(dataHome, 'js.vexbloom.one/.storage/shared.vexstorage'), 'utf8'), 'from one');
      assert.equal(fs.readFileSync(path.join(dataHome, 'js.vexbloom.two/.storage/shared.vexstorage'), 'utf8'), 'from two');
      assert.equal((await a.call('storage.getData', { key: 'shared' })).returnValue, 'from one');
      assert.equal(fs.existsSync(path.join(one.appDir, '.storage')), false);
    } finally {
      await Promise.all([one.stop(), two.stop()]);
      fs.rmSync(dataHome, { recursive: true, force: true });
    }
  });
});
