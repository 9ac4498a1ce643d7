// However the runtime ends, the processes it started end with it: spawned processes and
// extensions (asked with SIGTERM, killed when they ignore it), and an open dialog program.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { runtimeTracker, startCloud, waitFor } from './lib/runtime.mjs';
import { exitOf, pressKeys, startWindow, startWindowManager, windowOf } from './lib/window-harness.mjs';
import { usePrivateDisplay } from './lib/xserver.mjs';

await usePrivateDisplay();

const track = runtimeTracker();
const extension = { enableExtensions: true, extensions: [{ id: 'js.vexbloom.exitstest', command: 'sleep 1000' }] };

// Gone: no such process, or a zombie left for its new parent to reap.
function gone(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat[stat.lastIndexOf(')') + 2] === 'Z';
  } catch {
    return true;
  }
}

function waitAllGone(pids) {
  return waitFor(() => pids.every(gone), { timeout: 20000, interval: 50, what: `the end of ${pids.filter((p) => !gone(p))}` });
}

// The pids a shell script appended to a file, once there are count of them.
function recordedPids(file, count, what) {
  return waitFor(() => {
    const lines = fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
    return lines.length === count && lines.map(Number);
  }, { what });
}

async function spawnLine(client, command, pattern) {
  const { returnValue } = await client.call('os.spawnProcess', { command });
  const output = await client.waitEvent('spawnedProcess', {
    timeout: 20000,
    match: (d) => d.id === returnValue.id && d.action === 'stdOut' && pattern.test(d.data),
  });
  return { ...returnValue, line: output.data.data.match(pattern) };
}

// A plain child, one that ignores SIGTERM, and one whose own child shares its process group;
// returns every pid the runtime started, the extension's included.
async function startChildren(client) {
  await client.call('os.spawnProcess', { command: 'sleep 1000' });
  await spawnLine(client, 'trap "" TERM; echo ignoring; sleep 1000', /ignoring/);
  const parent = await spawnLine(client, 'sleep 1000 & echo "child $!"; wait', /child (\d+)/);
  const listed = await waitFor(async () => {
    const list = (await client.call('os.getSpawnedProcesses')).returnValue;
    return list.length === 4 && list;
  }, { what: 'four spawned processes' });
  const pids = [...listed.map((p) => p.pid), Number(parent.line[1])];
  assert.ok(pids.every((pid) => pid > 0 && !gone(pid)), JSON.stringify(pids));
  return pids;
}

describe('the children end with the runtime', () => {
  const endings = [
    ['app.exit', (rt, client) => client.send({ id: 'bye', method: 'app.exit', accessToken: client.token, data: { code: 7 } }), 7],
    ['SIGTERM', (rt) => process.kill(rt.pid, 'SIGTERM'), 143],
    ['SIGINT', (rt) => process.kill(rt.pid, 'SIGINT'), 130],
  ];
  for (const [name, end, code] of endings) {
    test(`ended by ${name}`, async () => {
      const rt = track(await startCloud({ config: extension }));
      const client = await rt.connect();
      const pids = await startChildren(client);
      end(rt, client);
      assert.equal((await exitOf(rt, 30000)).code, code);
      await waitAllGone(pids);
    });
  }

  test('a command os.execCommand waits for', async () => {
    const rt = track(await startCloud());
    const client = await rt.connect();
    const record = path.join(rt.appDir, 'command.pids');
    const command = `echo $$ >> '${record}'; sleep 1000 & echo $! >> '${record}'; wait`;
    client.send({ id: 'run', method: 'os.execCommand', accessToken: client.token, data: { command } });
    const pids = await recordedPids(record, 2, 'the command and its child');
    process.kill(rt.pid, 'SIGTERM');
    assert.equal((await exitOf(rt, 30000)).code, 143);
    await waitAllGone(pids);
  });

  test('app.exit while children stream output to a connected client', async () => {
    const rt = track(await startCloud());
    const client = await rt.connect();
    const pids = [];
    for (let i = 0; i < 3; i++) {
      const { returnValue } = await client.call('os.spawnProcess', { command: `while :; do echo "stream ${i}"; sleep 0.01; done` });
      pids.push(returnValue.pid);
      await client.waitEvent('spawnedProcess', { match: (d) => d.id === returnValue.id && d.action === 'stdOut' });
    }
    client.send({ id: 'bye', method: 'app.exit', accessToken: client.token, data: { code: 3 } });
    assert.equal((await exitOf(rt, 30000)).code, 3);
    await waitAllGone(pids);
  });
});

describe('an open dialog program', () => {
  test('ends with the runtime', async () => {
    const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-exits-'));
    const record = path.join(bin, 'zenity.pids');
    fs.writeFileSync(path.join(bin, 'zenity'), `#!/bin/sh\necho $$ >> '${record}'\nsleep 1000 &\necho $! >> '${record}'\nwait\n`, { mode: 0o755 });
    try {
      const rt = track(await startCloud({ env: { PATH: `${bin}:${process.env.PATH}` } }));
      const client = await rt.connect();
      client.send({ id: 'open', method: 'os.showOpenDialog', accessToken: client.token, data: { title: 'Pick' } });
      const pids = await recordedPids(record, 2, 'the dialog program and its child');
      process.kill(rt.pid, 'SIGTERM');
      assert.equal((await exitOf(rt, 30000)).code, 143);
      await waitAllGone(pids);
    } finally {
      fs.rmSync(bin, { recursive: true, force: true });
    }
  });
});

describe('window mode', () => {
  let wm;
  before(async () => { wm = await startWindowManager(); });
  after(async () => { await wm.stop(); });

  test('closing the window ends the children', async () => {
    const { rt, client } = await startWindow({ options: extension, waitReport: false });
    track(rt);
    const pids = await startChildren(client);
    await pressKeys(await windowOf(rt, 'vexbloom window test'), 'alt+F4');
    assert.equal((await exitOf(rt, 30000)).code, 0);
    await waitAllGone(pids);
  });
});
