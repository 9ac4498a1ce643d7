// One instance per app id and user: later launches hand their argv and working directory to the
// running one over a socket in the runtime directory, and exit 0.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { makeApp, cloudConfig, startRuntime, runtimeTracker, waitFor, bound, runtimeBin } from './lib/runtime.mjs';
import { startWindow } from './lib/window-harness.mjs';
import { usePrivateDisplay } from './lib/xserver.mjs';

await usePrivateDisplay();

const track = runtimeTracker();
const runtimeDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-xdg-'));
fs.chmodSync(runtimeDir, 0o700);
after(() => fs.rmSync(runtimeDir, { recursive: true, force: true }));
const env = { XDG_RUNTIME_DIR: runtimeDir };

const newId = () => `js.vexbloom.single.${randomUUID().slice(0, 8)}`;
const socketOf = (id, dir = runtimeDir) => path.join(dir, `vexbloom-${id}.sock`);
const lockOf = (id, dir = runtimeDir) => path.join(dir, `vexbloom-${id}.lock`);
const handedOver = /A second launch handed over its arguments \(working directory (.*)\)/g;

function singleApp(id, extra = {}) {
  return makeApp({ config: cloudConfig({ applicationId: id, singleInstance: true, ...extra }) });
}

function launch(appDir, { args = [], cwd, environment = env } = {}) {
  return track(startRuntime({ appDir, args, cwd, env: environment }));
}

async function startFirst(appDir, options) {
  const rt = launch(appDir, options);
  await rt.authInfo();
  return rt;
}

const cwdOf = () => fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-cwd-')));
const output = (rt) => rt.stdout + rt.stderr;
const exists = (file) => fs.existsSync(file);

describe('a second launch', () => {
  test('hands its argv and working directory to the first and exits 0 without starting', async () => {
    const id = newId();
    const appDir = singleApp(id);
    const first = await startFirst(appDir);
    const page = await first.connect();
    assert.equal(fs.statSync(socketOf(id)).mode & 0o777, 0o600);
    const authFile = path.join(appDir, '.tmp/auth_info.json');
    const authBefore = fs.readFileSync(authFile, 'utf8');

    const cwd = cwdOf();
    const args = ['--greeting=hello world', 'myapp://open?x=1', 'é ü'];
    const second = launch(appDir, { args, cwd });
    assert.deepEqual(await second.exited, { code: 0, signal: null });
    const event = await page.waitEvent('secondInstance');
    assert.deepEqual(event.data, { args: [runtimeBin, `--path=${appDir}`, '--load-dir-res', ...args], cwd });
    // It started no server of its own, so the first's exported address stands.
    assert.equal(fs.readFileSync(authFile, 'utf8'), authBefore);
    assert.equal(first.exitInfo, null);

    await first.stop();
    assert.equal(exists(socketOf(id)), false, 'the socket is removed at an orderly end');
    assert.equal(exists(lockOf(id)), false, 'the lock file is removed at an orderly end');
  });

  test('with singleInstance off, or another app id, runs as an instance of its own', async () => {
    const id = newId();
    const rows = [
      ['singleInstance false', singleApp(id, { singleInstance: false }), singleApp(id, { singleInstance: false })],
      ['another app id', singleApp(id), singleApp(newId())],
    ];
    for (const [what, one, two] of rows) {
      const a = await startFirst(one);
      const b = await startFirst(two);
      assert.equal(a.exitInfo, null, what);
      assert.equal(b.exitInfo, null, what);
      await Promise.all([a.stop(), b.stop()]);
    }
  });

  test('after the first was killed, the next launch becomes the first', async () => {
    const id = newId();
    const appDir = singleApp(id);
    const killed = await startFirst(appDir);
    process.kill(killed.pid, 'SIGKILL');
    await killed.exited;
    assert.ok(exists(socketOf(id)), 'a killed instance leaves its socket behind');
    // So that the address read next is the new instance's.
    fs.rmSync(path.join(appDir, '.tmp/auth_info.json'));

    const next = await startFirst(appDir);
    const page = await next.connect();
    const cwd = cwdOf();
    const third = launch(appDir, { args: ['again'], cwd });
    assert.deepEqual(await third.exited, { code: 0, signal: null });
    assert.deepEqual((await page.waitEvent('secondInstance')).data.cwd, cwd);
    await next.stop();
  });

  test('of four at the same moment, exactly one keeps running and the others hand over', async () => {
    const id = newId();
    const appDir = singleApp(id);
    const cwds = [cwdOf(), cwdOf(), cwdOf(), cwdOf()];
    const all = cwds.map((cwd) => launch(appDir, { cwd }));
    await waitFor(() => all.filter((rt) => rt.exitInfo).length === 3, { timeout: bound(30000), what: 'three launches to end' });
    const survivors = all.filter((rt) => !rt.exitInfo);
    assert.equal(survivors.length, 1);
    for (const rt of all.filter((r) => r.exitInfo)) assert.deepEqual(rt.exitInfo, { code: 0, signal: null }, output(rt));
    const first = survivors[0];
    await first.authInfo();
    const others = cwds.filter((_, i) => all[i] !== first);
    const delivered = await waitFor(() => {
      const seen = [...output(first).matchAll(handedOver)].map((m) => m[1]);
      return seen.length === 3 && seen;
    }, { what: 'three hand-overs in the log' });
    assert.deepEqual(delivered.sort(), others.sort());
    await first.stop();
  });
});

// Speaks to the instance socket directly; resolves once the first instance closes the connection.
function peer(id) {
  const socket = net.createConnection(socketOf(id));
  const closed = new Promise((resolve) => socket.once('close', resolve));
  socket.on('error', () => {});
  return { socket, closed, connected: new Promise((resolve) => socket.once('connect', resolve)) };
}

describe('the first instance', () => {
  test('drops bad, huge and silent peers and still takes the next launch', async () => {
    const id = newId();
    const appDir = singleApp(id);
    const first = await startFirst(appDir);
    const page = await first.connect();

    const silent = peer(id);
    await silent.connected;
    const bad = [
      'not json at all\n',
      '{"args":"one","cwd":"/"}\n',
      '{"args":[1,2],"cwd":"/"}\n',
      '[]\n',
      Buffer.alloc(2 * 1024 * 1024, 'a'),
    ];
    const peers = bad.map((bytes) => {
      const p = peer(id);
      p.connected.then(() => p.socket.write(bytes));
      return p;
    });
    await Promise.all(peers.map((p) => p.closed));
    assert.equal(page.events.filter((e) => e.event === 'secondInstance').length, 0);

    // While the silent peer still waits to be timed out, a real launch gets through.
    const cwd = cwdOf();
    const second = launch(appDir, { args: ['after-garbage'], cwd });
    assert.deepEqual(await second.exited, { code: 0, signal: null });
    assert.deepEqual((await page.waitEvent('secondInstance')).data.cwd, cwd);

    await waitFor(() => silent.closed.then(() => true), { timeout: bound(15000), what: 'the silent peer to be dropped' });
    for (const line of [/it is not a launch's \{args, cwd\}/, /larger than 1 MiB/, /sent no whole message in time/]) {
      await waitFor(() => line.test(output(first)), { what: String(line) });
    }
    assert.equal(first.exitInfo, null);
    await first.stop();
  });

  test('refuses a peer of another user', { skip: process.getuid() !== 0 && 'needs root to run a peer as another user' }, async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-xdg-'));
    const id = newId();
    const appDir = singleApp(id);
    const first = await startFirst(appDir, { environment: { XDG_RUNTIME_DIR: dir } });
    const page = await first.connect();
    // Opened up on purpose, so that only the credential check stands in the other user's way.
    fs.chmodSync(dir, 0o755);
    fs.chmodSync(socketOf(id, dir), 0o666);
    const script = `const s = require('net').createConnection(${JSON.stringify(socketOf(id, dir))});
      s.on('connect', () => s.write(JSON.stringify({ args: ['intruder'], cwd: '/' }) + '\\n'));
      s.on('data', () => process.exit(3)); s.on('close', () => process.exit(0)); s.on('error', (e) => { console.error(e.code); process.exit(['EPIPE', 'ECONNRESET'].includes(e.code) ? 0 : 4); });`;
    const { spawnSync } = await import('node:child_process');
    const result = spawnSync(process.execPath, ['-e', script], { uid: 65534, gid: 65534, timeout: bound(15000) });
    assert.equal(result.status, 0, `the peer was closed without an answer: ${result.stderr}`);
    await waitFor(() => /from another user/.test(output(first)), { what: 'the refusal in the log' });
    assert.equal(page.events.filter((e) => e.event === 'secondInstance').length, 0);
    await first.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test('without XDG_RUNTIME_DIR uses a private directory of the user under /tmp', async () => {
    const id = newId();
    const appDir = singleApp(id);
    const environment = { XDG_RUNTIME_DIR: '' };
    const first = await startFirst(appDir, { environment });
    const dir = `/tmp/vexbloom-${process.getuid()}`;
    const info = fs.lstatSync(dir);
    assert.ok(info.isDirectory());
    assert.equal(info.mode & 0o777, 0o700);
    assert.equal(info.uid, process.getuid());
    assert.ok(exists(socketOf(id, dir)));
    const second = launch(appDir, { environment });
    assert.deepEqual(await second.exited, { code: 0, signal: null });
    await first.stop();
    assert.equal(exists(socketOf(id, dir)), false);
  });
});

test('in window mode, a second launch shows the hidden window again', async () => {
  const id = newId();
  const { rt, client, appDir } = await startWindow({ options: { applicationId: id, singleInstance: true }, env });
  track(rt);
  const visible = async () => (await client.call('window.isVisible')).returnValue;
  await client.call('window.hide');
  await waitFor(async () => (await visible()) === false, { what: 'the window hidden' });

  const second = launch(appDir, { args: ['--raise'] });
  assert.deepEqual(await second.exited, { code: 0, signal: null });
  assert.ok((await client.waitEvent('secondInstance')).data.args.includes('--raise'));
  await waitFor(visible, { timeout: bound(15000), what: 'the window shown again' });
});
