// The permission model against the real runtime: a command allow list runs only the program it
// checked, and filesystem scopes bind the methods outside the filesystem area that touch files.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startCloud, waitFor, waitForOutput } from './lib/runtime.mjs';
import { get } from './lib/http.mjs';

const notAllowed = (what) => ({ error: { code: 'VE_OS_CMDNALW', message: `Shell command "${what}" is not allowed` } });
const outsideScopes = (p) => ({
  error: { code: 'VE_FS_SCOPERR', message: `Cannot access path ${p} outside configured filesystem scopes` },
});
const missing = (name) => ({
  error: { code: 'VE_RT_NATRTER', message: `Native method execution error occurred. Required parameter is missing: ${name}` },
});
const tempDir = (name) => fs.mkdtempSync(path.join(os.tmpdir(), `vexbloom-${name}-`));

function script(file, body) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, `#!/bin/sh\n${body}\n`, { mode: 0o755 });
}

// The stdOut of a spawned process, once it has exited.
async function spawnedOutput(page, reply) {
  const { id } = reply.returnValue;
  const events = await waitFor(() => {
    const mine = page.events.filter((e) => e.event === 'spawnedProcess' && e.data.id === id).map((e) => e.data);
    return mine.some((e) => e.action === 'exit') && mine;
  }, { what: `exit of process ${id}` });
  return events.filter((e) => e.action === 'stdOut').map((e) => e.data).join('');
}

describe('a command allow list runs only the program it checked', () => {
  let rt;
  let page;
  let tmp;
  let fakeBin;
  let marker;
  before(async () => {
    tmp = tempDir('allow');
    marker = path.join(tmp, 'escaped');
    // Folders whose names start like an allowed program, and programs reachable through them.
    fs.mkdirSync(path.join(tmp, 'lsx'));
    fs.mkdirSync(path.join(tmp, 'ls\v'));
    script(path.join(tmp, 'bin/escape'), `touch '${marker}'; echo escaped`);
    script(path.join(tmp, 'run'), `touch '${marker}'; echo escaped`);
    script(path.join(tmp, 'tools/v1/run'), 'echo v1');
    // A directory a page could name as PATH in envs: a stand-in ls and a program only found there.
    fakeBin = path.join(tmp, 'fakebin');
    script(path.join(fakeBin, 'ls'), `touch '${marker}'; echo fake`);
    script(path.join(fakeBin, 'only-here'), `touch '${marker}'; echo fake`);
    // The runtime's home and one a page could name as HOME in envs.
    script(path.join(tmp, 'home/bin/tool'), 'echo home');
    script(path.join(tmp, 'elsewhere/bin/tool'), `touch '${marker}'; echo elsewhere`);
    rt = await startCloud({
      config: { commandAllowList: ['ls*', 'printenv', 'only-here', `${tmp}/tools/*/run`, '~/bin/tool', 'git', 'python3*'] },
      env: { HOME: path.join(tmp, 'home') },
    });
    page = await rt.connect();
  });
  after(async () => {
    await rt.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  });

  test('a wildcard never reaches into another directory', async () => {
    const refused = [
      'lsx/../../../../usr/bin/id',
      'lsx/../bin/escape',
      'ls\v/../bin/escape',
      'ls\f/../bin/escape',
      `${tmp}/tools/../run`,
      `${tmp}/tools/v1/../../run`,
      './ls',
    ];
    for (const command of refused) {
      assert.deepEqual(await page.call('os.execCommand', { command, cwd: tmp }), notAllowed(command), command);
      assert.deepEqual(await page.call('os.spawnProcess', { command, cwd: tmp }), notAllowed(command), command);
    }
    assert.equal(fs.existsSync(marker), false);
    assert.deepEqual((await page.call('os.getSpawnedProcesses')).returnValue, []);

    const listed = await page.call('os.execCommand', { command: 'ls', cwd: tmp });
    assert.equal(listed.returnValue.exitCode, 0);
    assert.match(listed.returnValue.stdOut, /^lsx$/m);
    assert.equal((await page.call('os.execCommand', { command: `${tmp}/tools/v1/run` })).returnValue.stdOut, 'v1\n');
  });

  test('envs cannot swap the program through PATH, and still reach the program', async () => {
    const envs = { PATH: fakeBin, FOO: 'bar' };
    const listed = await page.call('os.execCommand', { command: 'ls -a', cwd: tmp, envs });
    assert.equal(listed.returnValue.exitCode, 0, listed.returnValue.stdErr);
    assert.match(listed.returnValue.stdOut, /^lsx$/m);
    assert.match(await spawnedOutput(page, await page.call('os.spawnProcess', { command: 'ls', cwd: tmp, envs })), /^lsx$/m);
    // A quoted program word is resolved the same way.
    assert.match((await page.call('os.execCommand', { command: "'l's .", cwd: tmp, envs })).returnValue.stdOut, /^lsx$/m);
    const printed = await page.call('os.execCommand', { command: 'printenv FOO PATH', envs });
    assert.equal(printed.returnValue.stdOut, `bar\n${fakeBin}\n`);
    // Nor through HOME, from which the shell expands a leading "~".
    const home = await page.call('os.execCommand', { command: '~/bin/tool', envs: { HOME: path.join(tmp, 'elsewhere') } });
    assert.equal(home.returnValue.stdOut, 'home\n');

    // A program only the page's PATH holds is not on the runtime's: refused, not run.
    assert.deepEqual(await page.call('os.execCommand', { command: 'only-here', envs }), notAllowed('only-here'));
    assert.deepEqual(await page.call('os.spawnProcess', { command: 'only-here', envs }), notAllowed('only-here'));
    const notFound = await page.call('os.execCommand', { command: 'only-here' });
    assert.equal(notFound.returnValue.exitCode, 127);
    assert.equal(fs.existsSync(marker), false);
  });

  test('envs may not load code into an allowed program', async () => {
    for (const name of ['LD_PRELOAD', 'LD_LIBRARY_PATH', 'LD_AUDIT', 'LD_BIND_NOW', 'GCONV_PATH']) {
      const envs = { PATH: '/usr/bin:/bin', [name]: path.join(tmp, 'lib.so') };
      assert.deepEqual(await page.call('os.execCommand', { command: 'ls', envs }), notAllowed(name), name);
      assert.deepEqual(await page.call('os.spawnProcess', { command: 'ls', envs }), notAllowed(name), name);
    }
    assert.deepEqual((await page.call('os.getSpawnedProcesses')).returnValue, []);
    // The loader reads only the upper-case names.
    const lower = await page.call('os.execCommand', { command: 'printenv ld_preload', envs: { ld_preload: 'x' } });
    assert.equal(lower.returnValue.stdOut, 'x\n');
  });

  test('start-up warns of entries that run other programs', async () => {
    const [line] = await waitForOutput(rt, /^WARNING .*commandAllowList.*$/m);
    assert.match(line, /: git, python3\*$/);
    assert.doesNotMatch(line, /ls\*|printenv/);
  });
});

describe('without a command allow list envs are passed as given', () => {
  let rt;
  let page;
  let fakeBin;
  before(async () => {
    fakeBin = tempDir('fakebin');
    script(path.join(fakeBin, 'ls'), 'echo fake');
    rt = await startCloud();
    page = await rt.connect();
  });
  after(async () => {
    await rt.stop();
    fs.rmSync(fakeBin, { recursive: true, force: true });
  });

  test('PATH and loader variables reach the shell unchanged', async () => {
    assert.equal((await page.call('os.execCommand', { command: 'ls', envs: { PATH: fakeBin } })).returnValue.stdOut, 'fake\n');
    const bound = await page.call('os.execCommand', { command: '/usr/bin/printenv LD_BIND_NOW', envs: { LD_BIND_NOW: '1' } });
    assert.equal(bound.returnValue.stdOut, '1\n');
    assert.doesNotMatch(rt.stdout, /commandAllowList/);
  });
});

describe('filesystem scopes bind mounts, resource extraction and the trash', () => {
  let rt;
  let page;
  let base;
  let readOnly;
  let readWrite;
  let secret;
  before(async () => {
    base = tempDir('scopes');
    readOnly = path.join(base, 'ro');
    readWrite = path.join(base, 'rw');
    secret = path.join(base, 'secret.txt');
    fs.mkdirSync(readOnly);
    fs.mkdirSync(readWrite);
    fs.writeFileSync(secret, 'secret');
    fs.writeFileSync(path.join(readOnly, 'r.txt'), 'r');
    fs.symlinkSync(base, path.join(readOnly, 'up'));
    rt = await startCloud({
      config: { filesystemScopes: { [readOnly]: 'read', [readWrite]: 'read-write' } },
      files: { 'index.html': 'start page', 'app/a.js': 'a' },
      env: { XDG_DATA_HOME: path.join(base, 'data') },
    });
    page = await rt.connect();
  });
  after(async () => {
    await rt.stop();
    fs.rmSync(base, { recursive: true, force: true });
  });

  test('server.mount needs read access to its target', async () => {
    for (const target of [base, `${readOnly}/..`, path.join(readOnly, 'up')]) {
      assert.deepEqual(await page.call('server.mount', { path: '/leak', target }), outsideScopes(target), target);
    }
    assert.notEqual((await get(rt.port, '/leak/secret.txt')).text, 'secret');
    assert.deepEqual((await page.call('server.getMounts')).returnValue, {});
    assert.equal((await page.call('server.mount', { path: '/ro', target: readOnly })).success, true);
    assert.equal((await get(rt.port, '/ro/r.txt')).text, 'r');
    assert.deepEqual(await page.call('server.mount', { path: '/x' }), missing('target'));
  });

  test('resources.extractFile and extractDirectory need write access to the destination', async () => {
    const refused = [
      ['resources.extractFile', { path: '/index.html', destination: path.join(base, 'index.html') }],
      ['resources.extractFile', { path: '/index.html', destination: path.join(readOnly, 'index.html') }],
      ['resources.extractFile', { path: '/index.html', destination: `${readWrite}/../index.html` }],
      ['resources.extractDirectory', { path: '/app', destination: path.join(base, 'out') }],
      ['resources.extractDirectory', { path: '/app', destination: path.join(readOnly, 'out') }],
    ];
    for (const [method, data] of refused) {
      assert.deepEqual(await page.call(method, data), outsideScopes(data.destination), `${method} ${data.destination}`);
    }
    for (const dir of [base, readOnly]) {
      for (const name of ['index.html', 'out']) assert.equal(fs.existsSync(path.join(dir, name)), false, path.join(dir, name));
    }

    const inside = path.join(readWrite, 'deep/index.html');
    assert.deepEqual(await page.call('resources.extractFile', { path: '/index.html', destination: inside }), { success: true });
    assert.equal(fs.readFileSync(inside, 'utf8'), 'start page');
    assert.deepEqual(await page.call('resources.extractDirectory', { path: '/app', destination: path.join(readWrite, 'app') }),
      { success: true });
    assert.equal(fs.readFileSync(path.join(readWrite, 'app/a.js'), 'utf8'), 'a');
    assert.deepEqual(await page.call('resources.extractFile', { path: '/index.html' }), missing('destination'));
  });

  test('os.trashItem needs write access to the path', async () => {
    const readable = path.join(readOnly, 'r.txt');
    for (const target of [secret, readable, `${readWrite}/../secret.txt`]) {
      assert.deepEqual(await page.call('os.trashItem', { path: target }), outsideScopes(target), target);
    }
    assert.equal(fs.readFileSync(secret, 'utf8'), 'secret');
    assert.equal(fs.readFileSync(readable, 'utf8'), 'r');

    const old = path.join(readWrite, 'old.txt');
    fs.writeFileSync(old, 'old');
    assert.deepEqual(await page.call('os.trashItem', { path: old }), { success: true, message: `${old} was moved to trash` });
    assert.equal(fs.existsSync(old), false);
    assert.equal(fs.readFileSync(path.join(base, 'data/Trash/files/old.txt'), 'utf8'), 'old');
    assert.deepEqual(await page.call('os.trashItem', {}), missing('path'));
  });
});
