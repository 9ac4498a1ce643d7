// The filesystem area: file contents, directories, paths, statistics, permissions and scopes.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { makeApp, cloudConfig, startCloud, runtimeBin, Runtime, directoryOrder } from './lib/runtime.mjs';

const quiet = { logging: { enabled: false, writeToLogFile: false } };
const missing = (name) => ({
  error: { code: 'VE_RT_NATRTER', message: `Native method execution error occurred. Required parameter is missing: ${name}` },
});
const wrongType = (name, expected) => ({
  error: { code: 'VE_RT_NATRTER', message: `Native method execution error occurred. Parameter ${name} must be ${expected}` },
});
// An operating-system refusal with no error of its own is a runtime error giving the system's reason.
function assertRefused(reply, reason) {
  assert.equal(reply.error?.code, 'VE_RT_NATRTER', JSON.stringify(reply));
  assert.match(reply.error.message, /^Native method execution error occurred\. \S/);
  assert.match(reply.error.message, reason);
}
const MESSAGES = {
  VE_FS_FILWRER: 'Unable to write file: %1',
  VE_FS_DIRCRER: 'Cannot create a directory in %1',
  VE_FS_REMVERR: 'Cannot remove path: %1',
  VE_FS_FILRDER: 'Unable to open file: %1',
  VE_FS_NOPATHE: 'Unable to open path %1',
  VE_FS_COPYERR: 'Cannot perform copy: %1',
  VE_FS_MOVEERR: 'Cannot perform move: %1',
  VE_FS_UNLSTPR: 'Unable to set file permissions for %1',
  VE_FS_ACSFAIL: 'File access check failed for %1',
  VE_FS_CHMDERR: 'Unable to change permissions for %1',
  VE_FS_CHWNERR: 'Unable to change ownership for %1',
  VE_FS_SCOPERR: 'Cannot access path %1 outside configured filesystem scopes',
};
const fail = (code, param) => ({ error: { code, message: MESSAGES[code].replaceAll('%1', param) } });
const ok = (returnValue) => (returnValue === undefined ? { success: true } : { success: true, returnValue });
const tempDir = () => fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-fs-'));
const allBytes = Buffer.from(Array.from({ length: 256 }, (_, i) => i));

describe('filesystem methods on a running runtime', () => {
  let rt;
  let page;
  let dir;
  const at = (...parts) => path.join(dir, ...parts);
  before(async () => {
    rt = await startCloud({ config: quiet });
    page = await rt.connect();
    dir = tempDir();
  });
  after(async () => {
    await rt.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test('every method names the first missing member and refuses wrong types', async () => {
    fs.writeFileSync(at('typed.txt'), 'x');
    const file = at('typed.txt');
    // [method, valid data, required members in order, optional members: [a value of the wrong type, the type expected]]
    const table = [
      ['filesystem.createDirectory', { path: at('t1') }, ['path'], {}],
      ['filesystem.remove', { path: at('t2') }, ['path'], {}],
      ['filesystem.writeFile', { path: file, data: 'x' }, ['path', 'data'], {}],
      ['filesystem.appendFile', { path: file, data: 'x' }, ['path', 'data'], {}],
      ['filesystem.writeBinaryFile', { path: file, data: 'AA==' }, ['path', 'data'], {}],
      ['filesystem.appendBinaryFile', { path: file, data: 'AA==' }, ['path', 'data'], {}],
      ['filesystem.readFile', { path: file }, ['path'], { pos: ['1', 'a number'], size: [true, 'a number'] }],
      ['filesystem.readBinaryFile', { path: file }, ['path'], { pos: [[], 'a number'], size: [{}, 'a number'] }],
      ['filesystem.readDirectory', { path: dir }, ['path'], { recursive: [1, 'a boolean'] }],
      ['filesystem.copy', { source: file, destination: at('c') }, ['source', 'destination'], { recursive: ['yes', 'a boolean'], overwrite: [0, 'a boolean'], skip: ['no', 'a boolean'] }],
      ['filesystem.move', { source: at('m1'), destination: at('m2') }, ['source', 'destination'], {}],
      ['filesystem.getStats', { path: file }, ['path'], {}],
      ['filesystem.getAbsolutePath', { path: 'a' }, ['path'], {}],
      ['filesystem.getRelativePath', { path: 'a' }, ['path'], { base: [5, 'a string'] }],
      ['filesystem.getPathParts', { path: 'a' }, ['path'], {}],
      ['filesystem.getJoinedPath', { paths: ['a'] }, ['paths'], {}],
      ['filesystem.getNormalizedPath', { path: 'a' }, ['path'], {}],
      ['filesystem.getUnnormalizedPath', { path: 'a' }, ['path'], {}],
      ['filesystem.getPermissions', { path: file }, ['path'], {}],
      ['filesystem.setPermissions', { path: file, ownerRead: true }, ['path'], { ownerWrite: ['true', 'a boolean'], mode: [7, 'a string'] }],
      ['filesystem.access', { path: file }, ['path'], { mode: ['4', 'a number'] }],
      ['filesystem.chmod', { path: file, mode: 420 }, ['path', 'mode'], {}],
      ['filesystem.chown', { path: file, uid: -1, gid: -1 }, ['path', 'uid', 'gid'], {}],
      ['filesystem.openFile', { path: file }, ['path'], {}],
      ['filesystem.updateOpenedFile', { id: 999, event: 'close' }, ['id', 'event'], {}],
      ['filesystem.getOpenedFileInfo', { id: 999 }, ['id'], {}],
      ['filesystem.createWatcher', { path: dir }, ['path'], {}],
      ['filesystem.removeWatcher', { id: 999 }, ['id'], {}],
    ];
    for (const [method, valid, required, optional] of table) {
      for (const data of [undefined, null, 'text', 7, [valid]]) {
        assert.deepEqual(await page.call(method, data), missing(required[0]), `${method} ${JSON.stringify(data)}`);
      }
      for (const [i, name] of required.entries()) {
        const absent = { ...valid };
        delete absent[name];
        for (const drop of required.slice(i + 1)) absent[drop] = null;
        assert.deepEqual(await page.call(method, absent), missing(name), `${method} without ${name}`);
        assert.deepEqual(await page.call(method, { ...absent, [name]: null }), missing(name), `${method} null ${name}`);
        const wrong = typeof valid[name] === 'string' || Array.isArray(valid[name]) ? 12 : 'twelve';
        const expected = wrongType(name, Array.isArray(valid[name]) ? 'an array of strings' : typeof valid[name] === 'string' ? 'a string' : 'a number');
        assert.deepEqual(await page.call(method, { ...valid, [name]: wrong }), expected, `${method} wrong ${name}`);
        assert.deepEqual(await page.call(method, { ...valid, [name]: { nested: valid[name] } }), expected, `${method} object ${name}`);
      }
      for (const [name, [value, type]] of Object.entries(optional)) {
        assert.deepEqual(await page.call(method, { ...valid, [name]: value }), wrongType(name, type), `${method} wrong optional ${name}`);
      }
    }
    assert.deepEqual(await page.call('filesystem.getJoinedPath', { paths: 'a' }), wrongType('paths', 'an array of strings'));
    assert.deepEqual(await page.call('filesystem.getJoinedPath', { paths: ['a', 3] }), wrongType('paths', 'an array of strings'));
    assert.equal(fs.existsSync(at('t1')), false, 'nothing was created by a refused call');
  });

  test('readFile reads ranges, truncates float positions and clamps huge numbers', async () => {
    fs.writeFileSync(at('six.txt'), 'abcdef');
    const rows = [
      [{}, 'abcdef'], [{ pos: 2, size: 3 }, 'cde'], [{ pos: 6 }, ''], [{ pos: 60 }, ''], [{ size: 0 }, ''],
      [{ pos: 4, size: 100 }, 'ef'], [{ pos: -3 }, 'abcdef'], [{ size: -9 }, 'abcdef'], [{ pos: null, size: null }, 'abcdef'],
      [{ pos: 2.9, size: 1.9 }, 'c'], [{ pos: 1e300, size: 1e300 }, ''], [{ pos: 1, size: 1e300 }, 'bcdef'],
      [{ pos: -1e300 }, 'abcdef'], [{ pos: 18446744073709551615 }, ''], [{ pos: 9223372036854775807, size: 9223372036854775807 }, ''],
    ];
    for (const [options, expected] of rows) {
      assert.deepEqual(await page.call('filesystem.readFile', { path: at('six.txt'), ...options }), ok(expected), JSON.stringify(options));
    }
    assert.deepEqual(await page.call('filesystem.readBinaryFile', { path: at('six.txt'), pos: 1, size: 2 }), ok('YmM='));
    assert.deepEqual(await page.call('filesystem.readFile', { path: at('none') }), fail('VE_FS_FILRDER', at('none')));
    assert.deepEqual(await page.call('filesystem.readFile', { path: dir }), fail('VE_FS_FILRDER', dir));
    // Kernel files report no size; they are read to their end.
    assert.deepEqual(await page.call('filesystem.readFile', { path: '/proc/self/comm' }), ok('vexbloom\n'));
    assert.match((await page.call('filesystem.readFile', { path: '/proc/self/status' })).returnValue, /^Name:\tvexbloom\n/);
  });

  test('text reads replace invalid UTF-8, binary reads keep every byte', async () => {
    fs.writeFileSync(at('mixed.bin'), Buffer.from([0x61, 0xff, 0x62, 0x00, 0xc3, 0xa9]));
    assert.deepEqual(await page.call('filesystem.readFile', { path: at('mixed.bin') }), ok('a\uFFFDb\u0000é'));

    assert.deepEqual(await page.call('filesystem.writeBinaryFile', { path: at('all.bin'), data: allBytes.toString('base64') }), ok());
    assert.deepEqual(fs.readFileSync(at('all.bin')), allBytes);
    assert.deepEqual(await page.call('filesystem.appendBinaryFile', { path: at('all.bin'), data: 'AAEC' }), ok());
    const read = await page.call('filesystem.readBinaryFile', { path: at('all.bin') });
    assert.deepEqual(Buffer.from(read.returnValue, 'base64'), Buffer.concat([allBytes, Buffer.from([0, 1, 2])]));
  });

  test('binary writes of text that is not Base64 write nothing and still succeed', async () => {
    fs.writeFileSync(at('keep.bin'), 'kept');
    assert.deepEqual(await page.call('filesystem.appendBinaryFile', { path: at('keep.bin'), data: 'AA EC' }), ok());
    assert.equal(fs.readFileSync(at('keep.bin'), 'utf8'), 'kept');
    assert.deepEqual(await page.call('filesystem.writeBinaryFile', { path: at('keep.bin'), data: 'AAEC\n' }), ok());
    assert.equal(fs.readFileSync(at('keep.bin')).length, 0);
  });

  test('writeFile and appendFile create, truncate and append; a missing parent fails', async () => {
    assert.deepEqual(await page.call('filesystem.appendFile', { path: at('log.txt'), data: 'one' }), ok());
    assert.deepEqual(await page.call('filesystem.appendFile', { path: at('log.txt'), data: '-two' }), ok());
    assert.equal(fs.readFileSync(at('log.txt'), 'utf8'), 'one-two');
    assert.deepEqual(await page.call('filesystem.writeFile', { path: at('log.txt'), data: 'é€😀' }), ok());
    assert.equal(fs.readFileSync(at('log.txt'), 'utf8'), 'é€😀');
    assert.deepEqual(await page.call('filesystem.writeFile', { path: at('log.txt'), data: '' }), ok());
    assert.equal(fs.readFileSync(at('log.txt')).length, 0);
    const deep = at('no', 'such', 'f.txt');
    assert.deepEqual(await page.call('filesystem.writeFile', { path: deep, data: 'x' }), fail('VE_FS_FILWRER', deep));
    assert.deepEqual(await page.call('filesystem.writeFile', { path: dir, data: 'x' }), fail('VE_FS_FILWRER', dir));
  });

  test('FIFOs neither hang nor fool reads and writes', async () => {
    execFileSync('mkfifo', [at('pipe')]);
    assert.deepEqual(await page.call('filesystem.readFile', { path: at('pipe') }, { timeout: 3000 }), fail('VE_FS_FILRDER', at('pipe')));
    assert.deepEqual(await page.call('filesystem.writeFile', { path: at('pipe'), data: 'x' }, { timeout: 3000 }), fail('VE_FS_FILWRER', at('pipe')));
    const stats = await page.call('filesystem.getStats', { path: at('pipe') });
    assert.equal(stats.returnValue.isFile, false);
    assert.equal(stats.returnValue.isDirectory, false);
  });

  test('createDirectory and remove work on whole trees', async () => {
    const deep = at('l1', 'l2', 'l3');
    assert.deepEqual(await page.call('filesystem.createDirectory', { path: deep }), { success: true, message: `Directory ${deep} was created` });
    assert.ok(fs.statSync(deep).isDirectory());
    assert.deepEqual(await page.call('filesystem.createDirectory', { path: deep }), fail('VE_FS_DIRCRER', deep));
    fs.writeFileSync(at('l1', 'l2', 'f.txt'), 'f');
    assertRefused(await page.call('filesystem.createDirectory', { path: at('l1', 'l2', 'f.txt', 'x') }), /Not a directory/);
    assert.deepEqual(await page.call('filesystem.remove', { path: at('l1') }), { success: true, message: `${at('l1')} was removed` });
    assert.equal(fs.existsSync(at('l1')), false);
    assert.deepEqual(await page.call('filesystem.remove', { path: at('l1') }), fail('VE_FS_REMVERR', at('l1')));
  });

  test('readDirectory gives every kind of entry its target\'s type, in the system\'s order', async () => {
    const root = at('kinds');
    fs.mkdirSync(path.join(root, 'dir'), { recursive: true });
    fs.writeFileSync(path.join(root, 'file'), 'f');
    fs.symlinkSync(path.join(root, 'file'), path.join(root, 'link-to-file'));
    fs.symlinkSync('dir', path.join(root, 'link-to-dir'));
    fs.symlinkSync('nowhere', path.join(root, 'dangling'));
    fs.symlinkSync('loop', path.join(root, 'loop'));
    execFileSync('mkfifo', [path.join(root, 'fifo')]);
    fs.symlinkSync('fifo', path.join(root, 'link-to-fifo'));
    const server = net.createServer();
    await new Promise((resolve, reject) => server.once('error', reject).listen(path.join(root, 'socket'), resolve));
    try {
      const expected = {
        file: 'FILE', 'link-to-file': 'FILE', dir: 'DIRECTORY', 'link-to-dir': 'DIRECTORY',
        dangling: 'OTHER', loop: 'OTHER', fifo: 'OTHER', 'link-to-fifo': 'OTHER', socket: 'OTHER',
      };
      const entries = directoryOrder(root).map((name) => ({ entry: name, path: path.join(root, name), type: expected[name] }));
      assert.equal(entries.length, Object.keys(expected).length);
      assert.deepEqual(await page.call('filesystem.readDirectory', { path: root }), ok(entries));
      assert.deepEqual(await page.call('filesystem.readDirectory', { path: `${root}/`, recursive: true }), ok(entries));
    } finally {
      await new Promise((resolve) => server.close(resolve));
    }
  });

  test('readDirectory lists direct children or the whole tree in pre-order', async () => {
    const root = at('tree');
    fs.mkdirSync(path.join(root, 'sub', 'deeper', 'deepest'), { recursive: true });
    fs.writeFileSync(path.join(root, 'sub', 'inner.txt'), 'i');
    fs.writeFileSync(path.join(root, 'sub', 'deeper', 'deepest', 'leaf.txt'), 'l');
    fs.symlinkSync(path.join(root, 'sub', 'inner.txt'), path.join(root, 'sub', 'deeper', 'to-inner'));
    fs.writeFileSync(path.join(root, 'top.txt'), 't');
    fs.symlinkSync(path.join(root, 'sub'), path.join(root, 'link'));
    execFileSync('mkfifo', [path.join(root, 'pipe')]);

    const flat = await page.call('filesystem.readDirectory', { path: `${root}/` });
    assert.equal(flat.success, true);
    const byName = Object.fromEntries(flat.returnValue.map((e) => [e.entry, e]));
    assert.deepEqual(Object.keys(byName).sort(), ['link', 'pipe', 'sub', 'top.txt']);
    assert.deepEqual(byName['top.txt'], { entry: 'top.txt', path: path.join(root, 'top.txt'), type: 'FILE' });
    assert.equal(byName.sub.type, 'DIRECTORY');
    assert.equal(byName.link.type, 'DIRECTORY');
    assert.equal(byName.pipe.type, 'OTHER');

    // The expected walk: each directory's own listing order, a directory followed by its contents.
    const walk = (dir) => directoryOrder(dir).flatMap((name) => {
      const full = path.join(dir, name);
      const lst = fs.lstatSync(full);
      const st = fs.statSync(full);
      const entry = { entry: name, path: full, type: st.isDirectory() ? 'DIRECTORY' : st.isFile() ? 'FILE' : 'OTHER' };
      return lst.isDirectory() ? [entry, ...walk(full)] : [entry];
    });
    const deep = await page.call('filesystem.readDirectory', { path: root, recursive: true });
    assert.deepEqual(deep, ok(walk(root)));
    assert.equal(deep.returnValue.length, 9);
    assert.ok(!deep.returnValue.some((e) => e.path.startsWith(path.join(root, 'link') + '/')), 'links to directories are not walked');

    assert.deepEqual(await page.call('filesystem.readDirectory', { path: at('nope') }), fail('VE_FS_NOPATHE', at('nope')));
    assertRefused(await page.call('filesystem.readDirectory', { path: path.join(root, 'top.txt') }), /Not a directory/);
  });

  test('copy follows its options and names both paths on failure', async () => {
    const src = at('csrc');
    fs.mkdirSync(path.join(src, 'd'), { recursive: true });
    fs.writeFileSync(path.join(src, 'a'), 'new');
    fs.writeFileSync(path.join(src, 'd', 'b'), 'b');
    const done = { success: true, message: 'Copy operation was successful' };

    assert.deepEqual(await page.call('filesystem.copy', { source: src, destination: at('c1') }), done);
    assert.equal(fs.readFileSync(at('c1', 'd', 'b'), 'utf8'), 'b');
    fs.writeFileSync(at('c1', 'a'), 'old');
    assert.deepEqual(await page.call('filesystem.copy', { source: src, destination: at('c1'), overwrite: false, skip: true }), done);
    assert.equal(fs.readFileSync(at('c1', 'a'), 'utf8'), 'old');
    assert.deepEqual(await page.call('filesystem.copy', { source: src, destination: at('c1') }), done);
    assert.equal(fs.readFileSync(at('c1', 'a'), 'utf8'), 'new');

    assert.deepEqual(await page.call('filesystem.copy', { source: src, destination: at('c2'), recursive: false }), done);
    assert.equal(fs.existsSync(at('c2', 'a')), false);
    assert.deepEqual(await page.call('filesystem.copy', { source: path.join(src, 'a'), destination: at('single') }), done);
    assert.equal(fs.readFileSync(at('single'), 'utf8'), 'new');

    const gone = at('gone');
    assert.deepEqual(await page.call('filesystem.copy', { source: gone, destination: at('c3') }), fail('VE_FS_COPYERR', `${gone} -> ${at('c3')}`));
  });

  test('move renames and replaces, and names both paths on failure', async () => {
    fs.writeFileSync(at('mv-a'), 'a');
    fs.writeFileSync(at('mv-b'), 'b');
    assert.deepEqual(await page.call('filesystem.move', { source: at('mv-a'), destination: at('mv-b') }),
      { success: true, message: 'File move operation was successful' });
    assert.equal(fs.readFileSync(at('mv-b'), 'utf8'), 'a');
    assert.equal(fs.existsSync(at('mv-a')), false);
    assert.deepEqual(await page.call('filesystem.move', { source: at('mv-a'), destination: at('mv-c') }),
      fail('VE_FS_MOVEERR', `${at('mv-a')} -> ${at('mv-c')}`));
  });

  test('getStats reports size, kind and whole-second times', async () => {
    fs.writeFileSync(at('stat.txt'), '12345');
    const st = fs.statSync(at('stat.txt'));
    assert.deepEqual(await page.call('filesystem.getStats', { path: at('stat.txt') }), ok({
      size: 5, isFile: true, isDirectory: false,
      createdAt: Math.floor(st.ctimeMs / 1000) * 1000, modifiedAt: Math.floor(st.mtimeMs / 1000) * 1000,
    }));
    const d = (await page.call('filesystem.getStats', { path: dir })).returnValue;
    assert.equal(d.isDirectory, true);
    assert.equal(d.isFile, false);
    assert.deepEqual(await page.call('filesystem.getStats', { path: at('x') }), fail('VE_FS_NOPATHE', at('x')));
  });

  test('permissions are read, set, added and removed by their keys', async () => {
    const f = at('perm.txt');
    fs.writeFileSync(f, 'p');
    fs.chmodSync(f, 0o644);
    const perms = (await page.call('filesystem.getPermissions', { path: f })).returnValue;
    assert.deepEqual(perms, {
      all: false, ownerAll: false, ownerRead: true, ownerWrite: true, ownerExec: false,
      groupAll: false, groupRead: true, groupWrite: false, groupExec: false,
      othersAll: false, othersRead: true, othersWrite: false, othersExec: false,
    });
    const mode = () => fs.statSync(f).mode & 0o777;
    assert.deepEqual(await page.call('filesystem.setPermissions', { path: f, ownerRead: true, ownerWrite: true }), ok(384));
    assert.equal(mode(), 0o600);
    assert.deepEqual(await page.call('filesystem.setPermissions', { path: f, othersRead: true, mode: 'ADD' }), ok(4));
    assert.equal(mode(), 0o604);
    assert.deepEqual(await page.call('filesystem.setPermissions', { path: f, groupAll: true, ownerExec: false, mode: 'whatever' }), ok(0o70));
    assert.equal(mode(), 0o070);
    assert.deepEqual(await page.call('filesystem.setPermissions', { path: f, all: true, mode: 'ADD' }), ok(511));
    assert.equal((await page.call('filesystem.getPermissions', { path: f })).returnValue.all, true);
    assert.deepEqual(await page.call('filesystem.setPermissions', { path: f, all: true, mode: 'REMOVE' }), ok(511));
    assert.equal(mode(), 0);
    assert.deepEqual(await page.call('filesystem.setPermissions', { path: at('none'), all: true }), fail('VE_FS_UNLSTPR', at('none')));
    assert.deepEqual(await page.call('filesystem.getPermissions', { path: at('none') }), fail('VE_FS_NOPATHE', at('none')));
  });

  test('access, chmod and chown call the system with checked numbers', async () => {
    const f = at('own.txt');
    fs.writeFileSync(f, 'o');
    assert.deepEqual(await page.call('filesystem.access', { path: f }), ok());
    assert.deepEqual(await page.call('filesystem.access', { path: f, mode: 6 }), ok());
    assert.deepEqual(await page.call('filesystem.access', { path: at('none') }), fail('VE_FS_ACSFAIL', at('none')));
    assert.deepEqual(await page.call('filesystem.access', { path: f, mode: 4294967300 }), fail('VE_FS_ACSFAIL', f));

    assert.deepEqual(await page.call('filesystem.chmod', { path: f }), missing('mode'));
    assert.deepEqual(await page.call('filesystem.chmod', { path: f, mode: 493 }), ok());
    assert.equal(fs.statSync(f).mode & 0o777, 0o755);
    assert.deepEqual(await page.call('filesystem.chmod', { path: f, mode: 420.7 }), ok());
    assert.equal(fs.statSync(f).mode & 0o777, 0o644);
    for (const bad of [-1, 4294967296 + 0o777]) {
      assert.deepEqual(await page.call('filesystem.chmod', { path: f, mode: bad }), fail('VE_FS_CHMDERR', f));
    }
    assert.equal(fs.statSync(f).mode & 0o777, 0o644, 'an out-of-range mode changed nothing');
    assert.deepEqual(await page.call('filesystem.chmod', { path: at('none'), mode: 420 }), fail('VE_FS_CHMDERR', at('none')));

    assert.deepEqual(await page.call('filesystem.chown', { path: f, uid: -1, gid: -1 }), ok());
    assert.deepEqual(await page.call('filesystem.chown', { path: f, uid: 65534, gid: -1 }), ok());
    assert.equal(fs.statSync(f).uid, 65534);
    assert.deepEqual(await page.call('filesystem.chown', { path: f, uid: -2, gid: -1 }), fail('VE_FS_CHWNERR', f));
    assert.equal(fs.statSync(f).uid, 65534, 'a negative id did not wrap to another owner');
    assert.deepEqual(await page.call('filesystem.chown', { path: at('none'), uid: 0, gid: 0 }), fail('VE_FS_CHWNERR', at('none')));
  });

  test('path methods compute without touching the disk', async () => {
    const call = async (method, data) => (await page.call(method, data)).returnValue;
    assert.equal(await call('filesystem.getAbsolutePath', { path: '/x/../y' }), '/x/../y');
    assert.equal(await call('filesystem.getAbsolutePath', { path: 'a/./b' }), path.join(rt.appDir, 'a') + '/./b');
    assert.equal(await call('filesystem.getRelativePath', { path: at('a', 'b'), base: at('c') }), '../a/b');
    assert.equal(await call('filesystem.getRelativePath', { path: path.join(rt.appDir, 'x', 'y') }), 'x/y');
    assert.equal(await call('filesystem.getRelativePath', { path: 'later/file' }), 'later/file');
    assert.deepEqual(await call('filesystem.getPathParts', { path: '/home/user/docs/report.tar.gz' }), {
      rootName: '', rootDirectory: '/', rootPath: '/', relativePath: 'home/user/docs/report.tar.gz',
      parentPath: '/home/user/docs', filename: 'report.tar.gz', stem: 'report.tar', extension: '.gz',
    });
    const rel = await call('filesystem.getPathParts', { path: 'dir/.hidden' });
    assert.deepEqual([rel.rootDirectory, rel.filename, rel.stem, rel.extension], ['', '.hidden', '.hidden', '']);
    assert.equal((await call('filesystem.getPathParts', { path: '/a/b/' })).filename, '');

    fs.mkdirSync(at('j', 'a'), { recursive: true });
    assert.equal(await call('filesystem.getJoinedPath', { paths: [dir, 'j', 'a', 'b', '..'] }), at('j', 'a'));
    assert.equal(await call('filesystem.getJoinedPath', { paths: ['ignored', dir, 'j'] }), at('j'));
    assert.equal(await call('filesystem.getJoinedPath', { paths: [] }), '');

    for (const [input, expected] of [['/', '/'], ['/a/', '/a'], ['/a//', '/a/'], ['a', 'a'], ['', '']]) {
      assert.equal(await call('filesystem.getNormalizedPath', { path: input }), expected, input);
    }
    assert.equal(await call('filesystem.getUnnormalizedPath', { path: '/a/b/' }), '/a/b/');
  });
});

describe('filesystem scopes', () => {
  let rt;
  let page;
  let base;
  let readOnly;
  let readWrite;
  before(async () => {
    base = tempDir();
    readOnly = path.join(base, 'ro');
    readWrite = path.join(base, 'rw');
    fs.mkdirSync(readOnly);
    fs.mkdirSync(readWrite);
    fs.writeFileSync(path.join(base, 'secret.txt'), 'secret');
    fs.writeFileSync(path.join(readOnly, 'r.txt'), 'r');
    fs.symlinkSync(path.join(base, 'secret.txt'), path.join(readWrite, 'escape'));
    // Links that lead nowhere yet: out of every scope, and to a new file in the same scope.
    fs.symlinkSync(path.join(base, 'planted.txt'), path.join(readWrite, 'dangling'));
    fs.symlinkSync('made.txt', path.join(readWrite, 'inward'));
    rt = await startCloud({ config: { ...quiet, filesystemScopes: { [readOnly]: 'read', [`${readWrite}/`]: 'read-write' } } });
    page = await rt.connect();
  });
  after(async () => {
    await rt.stop();
    fs.rmSync(base, { recursive: true, force: true });
  });

  test('reads and writes inside their scopes pass', async () => {
    assert.deepEqual(await page.call('filesystem.readFile', { path: path.join(readOnly, 'r.txt') }), ok('r'));
    assert.deepEqual(await page.call('filesystem.writeFile', { path: path.join(readWrite, 'w.txt'), data: 'w' }), ok());
    assert.deepEqual(await page.call('filesystem.readFile', { path: path.join(readWrite, 'w.txt') }), ok('w'));
    assert.equal((await page.call('filesystem.readDirectory', { path: readOnly })).success, true);
  });

  test('a write through a link inside the scope writes where the link leads and keeps the link', async () => {
    const inward = path.join(readWrite, 'inward');
    assert.deepEqual(await page.call('filesystem.writeFile', { path: inward, data: 'made' }), ok());
    assert.deepEqual(await page.call('filesystem.appendFile', { path: inward, data: '+' }), ok());
    assert.equal(fs.readFileSync(path.join(readWrite, 'made.txt'), 'utf8'), 'made+');
    assert.equal(fs.readlinkSync(inward), 'made.txt');
  });

  test('every method that touches a path refuses it outside its scope before touching it', async () => {
    const outside = path.join(base, 'outside.txt');
    const roFile = path.join(readOnly, 'r.txt');
    const rows = [
      ['filesystem.writeFile', { path: roFile, data: 'x' }, roFile],
      ['filesystem.appendFile', { path: roFile, data: 'x' }, roFile],
      ['filesystem.writeBinaryFile', { path: outside, data: 'AA==' }, outside],
      ['filesystem.appendBinaryFile', { path: outside, data: 'AA==' }, outside],
      ['filesystem.createDirectory', { path: path.join(readOnly, 'd') }, path.join(readOnly, 'd')],
      ['filesystem.remove', { path: roFile }, roFile],
      ['filesystem.readFile', { path: path.join(base, 'secret.txt') }, path.join(base, 'secret.txt')],
      ['filesystem.readBinaryFile', { path: `${readOnly}/../secret.txt` }, `${readOnly}/../secret.txt`],
      ['filesystem.readFile', { path: path.join(readWrite, 'escape') }, path.join(readWrite, 'escape')],
      ['filesystem.readDirectory', { path: base }, base],
      ['filesystem.copy', { source: path.join(base, 'secret.txt'), destination: path.join(readWrite, 'c') }, path.join(base, 'secret.txt')],
      ['filesystem.copy', { source: roFile, destination: path.join(readOnly, 'c') }, path.join(readOnly, 'c')],
      ['filesystem.move', { source: roFile, destination: path.join(readWrite, 'm') }, roFile],
      ['filesystem.move', { source: path.join(readWrite, 'w.txt'), destination: outside }, outside],
      ['filesystem.move', { source: path.join(readWrite, 'escape'), destination: path.join(readWrite, 'e2') }, path.join(readWrite, 'escape')],
      ['filesystem.writeFile', { path: path.join(readWrite, 'dangling'), data: 'x' }, path.join(readWrite, 'dangling')],
      ['filesystem.appendFile', { path: path.join(readWrite, 'dangling'), data: 'x' }, path.join(readWrite, 'dangling')],
      ['filesystem.writeBinaryFile', { path: path.join(readWrite, 'dangling'), data: 'AA==' }, path.join(readWrite, 'dangling')],
      ['filesystem.copy', { source: roFile, destination: path.join(readWrite, 'dangling') }, path.join(readWrite, 'dangling')],
      ['filesystem.getStats', { path: base }, base],
      ['filesystem.getPermissions', { path: base }, base],
      ['filesystem.setPermissions', { path: roFile, all: true }, roFile],
      ['filesystem.access', { path: base }, base],
      ['filesystem.chmod', { path: roFile, mode: 511 }, roFile],
      ['filesystem.chown', { path: roFile, uid: 65534, gid: 65534 }, roFile],
      ['filesystem.openFile', { path: path.join(base, 'secret.txt') }, path.join(base, 'secret.txt')],
      ['filesystem.createWatcher', { path: readOnly }, readOnly],
    ];
    for (const [method, data, refused] of rows) {
      assert.deepEqual(await page.call(method, data), fail('VE_FS_SCOPERR', refused), `${method} ${JSON.stringify(data)}`);
    }
    assert.equal(fs.readFileSync(roFile, 'utf8'), 'r');
    assert.equal(fs.statSync(roFile).mode & 0o777, 0o644);
    assert.equal(fs.existsSync(outside), false);
    assert.equal(fs.existsSync(path.join(readWrite, 'c')), false);
    assert.equal(fs.existsSync(path.join(base, 'planted.txt')), false);
  });

  test('path computations need no scope', async () => {
    assert.deepEqual(await page.call('filesystem.getAbsolutePath', { path: '/etc' }), ok('/etc'));
    assert.deepEqual(await page.call('filesystem.getNormalizedPath', { path: '/etc/' }), ok('/etc'));
  });
});

describe('filesystem methods as an unprivileged user', () => {
  let rt;
  let page;
  let base;
  const hidden = () => path.join(base, 'hidden');
  before(async () => {
    // Root ignores permission bits, so the runtime runs as nobody to meet real refusals.
    base = tempDir();
    fs.chmodSync(base, 0o755);
    fs.mkdirSync(hidden(), { mode: 0o700 });
    fs.writeFileSync(path.join(hidden(), 'in.txt'), 'x');
    fs.writeFileSync(path.join(base, 'locked.txt'), 'locked', { mode: 0o600 });
    // A file nobody may not write in a folder nobody owns; a file anyone may write in a folder nobody may not.
    fs.mkdirSync(path.join(base, 'mine'));
    fs.writeFileSync(path.join(base, 'mine/readonly.txt'), 'readonly', { mode: 0o444 });
    execFileSync('chown', ['-R', 'nobody:nogroup', path.join(base, 'mine')]);
    fs.writeFileSync(path.join(base, 'open.txt'), 'open');
    fs.chmodSync(path.join(base, 'open.txt'), 0o666);
    // A sticky folder anyone may write in, holding a file of root's that anyone may write.
    fs.mkdirSync(path.join(base, 'sticky'));
    fs.chmodSync(path.join(base, 'sticky'), 0o1777);
    fs.writeFileSync(path.join(base, 'sticky/shared.txt'), 'shared');
    fs.chmodSync(path.join(base, 'sticky/shared.txt'), 0o666);
    const appDir = makeApp({ config: cloudConfig(quiet) });
    fs.chmodSync(appDir, 0o777);
    execFileSync('chown', ['-R', 'nobody:nogroup', appDir]);
    const child = spawn('setpriv', ['--reuid=nobody', '--regid=nogroup', '--clear-groups', runtimeBin, `--path=${appDir}`, '--load-dir-res'],
      { cwd: appDir, stdio: ['ignore', 'pipe', 'pipe'] });
    rt = new Runtime(child, appDir);
    await rt.authInfo();
    page = await rt.connect();
  });
  after(async () => {
    await rt.stop();
    fs.rmSync(base, { recursive: true, force: true });
    fs.rmSync(rt.appDir, { recursive: true, force: true });
  });

  test('unreadable and unwritable files answer their error codes', async () => {
    const locked = path.join(base, 'locked.txt');
    assert.deepEqual(await page.call('filesystem.readFile', { path: locked }), fail('VE_FS_FILRDER', locked));
    assert.deepEqual(await page.call('filesystem.writeFile', { path: locked, data: 'y' }), fail('VE_FS_FILWRER', locked));
    assert.deepEqual(await page.call('filesystem.access', { path: locked, mode: 4 }), fail('VE_FS_ACSFAIL', locked));
    assert.deepEqual(await page.call('filesystem.chmod', { path: locked, mode: 511 }), fail('VE_FS_CHMDERR', locked));
    assert.deepEqual(await page.call('filesystem.setPermissions', { path: locked, all: true }), fail('VE_FS_UNLSTPR', locked));
    assert.equal(fs.readFileSync(locked, 'utf8'), 'locked');
  });

  test('a write keeps to what the file allows, whatever its folder allows', async () => {
    const readonly = path.join(base, 'mine/readonly.txt');
    const open = path.join(base, 'open.txt');
    assert.deepEqual(await page.call('filesystem.writeFile', { path: readonly, data: 'changed' }), fail('VE_FS_FILWRER', readonly));
    assert.equal(fs.readFileSync(readonly, 'utf8'), 'readonly');
    for (const writable of [open, path.join(base, 'sticky/shared.txt')]) {
      assert.deepEqual(await page.call('filesystem.writeFile', { path: writable, data: 'changed' }), ok(), writable);
      assert.equal(fs.readFileSync(writable, 'utf8'), 'changed');
      assert.equal(fs.statSync(writable).uid, 0);
    }
    assert.deepEqual(fs.readdirSync(path.join(base, 'sticky')), ['shared.txt']);
  });

  test('operating-system refusals inside directory operations are runtime errors', async () => {
    assertRefused(await page.call('filesystem.readDirectory', { path: hidden() }), /Permission denied/);
    assertRefused(await page.call('filesystem.createDirectory', { path: path.join(hidden(), 'd') }), /Permission denied/);
    assertRefused(await page.call('filesystem.remove', { path: path.join(hidden(), 'in.txt') }), /Permission denied/);
    assert.deepEqual(await page.call('filesystem.copy', { source: hidden(), destination: path.join(base, 'copy') }),
      fail('VE_FS_COPYERR', `${hidden()} -> ${path.join(base, 'copy')}`));
    assert.ok(fs.existsSync(path.join(hidden(), 'in.txt')));
  });
});
