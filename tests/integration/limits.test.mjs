// Descriptors and logs stay bounded: the descriptor limit, close-on-exec, floods of identical log records.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { startCloud, waitFor, loggedCount, runtimeTracker } from './lib/runtime.mjs';
import { get } from './lib/http.mjs';
import { startWindow } from './lib/window-harness.mjs';

const track = runtimeTracker();
const clockTicks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

function descriptorCount(pid) { return fs.readdirSync(`/proc/${pid}/fd`).length; }

// User plus system time of the whole process, in clock ticks.
function cpuTicks(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '').split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

// Lowers the soft limit only, so the runtime is at it after a known number of new descriptors;
// returns a function that puts the old limit back.
function limitDescriptors(pid, headroom) {
  const soft = execFileSync('prlimit', ['--pid', String(pid), '--nofile', '--output=SOFT', '--noheadings'], { encoding: 'utf8' }).trim();
  execFileSync('prlimit', ['--pid', String(pid), `--nofile=${descriptorCount(pid) + headroom}:`]);
  return () => execFileSync('prlimit', ['--pid', String(pid), `--nofile=${soft}:`]);
}

// A client that is neither accepted nor refused within the time counts as refused.
async function connectWithin(rt, ms = 5000) {
  let timer;
  const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('no answer from the server')), ms); });
  try {
    return await Promise.race([rt.connect(), late]);
  } finally {
    clearTimeout(timer);
  }
}

function linkOf(pid, fd) {
  try { return fs.readlinkSync(`/proc/${pid}/fd/${fd}`); } catch { return null; }
}

function isCloseOnExec(pid, fd) {
  try {
    const flags = /flags:\s*(\d+)/.exec(fs.readFileSync(`/proc/${pid}/fdinfo/${fd}`, 'utf8'))[1];
    return (parseInt(flags, 8) & 0o2000000) !== 0;
  } catch {
    return true; // closed meanwhile
  }
}

// The runtime's descriptors a program it starts would inherit, besides the standard streams and
// what it inherited itself from this test (the same open file under the same number here).
function inheritable(pid) {
  return fs.readdirSync(`/proc/${pid}/fd`).map(Number)
    .filter((fd) => fd > 2 && !isCloseOnExec(pid, fd) && linkOf(pid, fd) !== linkOf('self', fd))
    .map((fd) => `${fd} -> ${linkOf(pid, fd)}`);
}

function childrenOf(pid) {
  return fs.readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).filter((entry) => {
    try {
      return fs.readFileSync(`/proc/${entry}/stat`, 'utf8').replace(/^.*\) /, '').split(' ')[1] === String(pid);
    } catch {
      return false;
    }
  });
}

// The socket inode of the TCP listener on 127.0.0.1:port.
function listenerInode(port) {
  const local = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  const line = fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').map((l) => l.trim().split(/\s+/))
    .find((f) => f[1] === local && f[3] === '0A');
  assert.ok(line, `a listener on ${local}`);
  return line[9];
}

describe('the descriptor limit', () => {
  test('at the limit the server turns clients away without spinning, and serves again once descriptors are freed', async () => {
    const rt = track(await startCloud({ files: { 'index.html': 'hello' } }));
    const first = await rt.connect();
    // Sanitizer builds check a type the first time they meet it through a pipe, which cannot be
    // made at the limit: whatever runs there has run once before.
    assert.equal((await first.call('server.getMounts')).success, true);
    const before = descriptorCount(rt.pid);
    const restoreLimit = limitDescriptors(rt.pid, 24);
    const clients = [];
    let refused = null;
    while (!refused && clients.length < 64) {
      try { clients.push(await connectWithin(rt)); } catch (error) { refused = error; }
    }
    assert.ok(refused && clients.length > 0, `the limit was reached after ${clients.length} clients`);

    const ticks = cpuTicks(rt.pid);
    const start = Date.now();
    for (let i = 0; i < 5; i++) await assert.rejects(connectWithin(rt));
    const spent = cpuTicks(rt.pid) - ticks;
    const elapsed = ((Date.now() - start) / 1000) * clockTicks;
    assert.ok(spent <= elapsed / 2 + 10, `${spent} ticks of CPU in ${Math.round(elapsed)} ticks at the limit`);
    assert.equal((await first.call('server.getMounts')).success, true, 'clients already connected are still served');

    // Descriptors come free: the limit goes back up (before anything new runs, see above) and the
    // clients go away.
    restoreLimit();
    await Promise.all(clients.map((c) => c.close()));
    await waitFor(() => descriptorCount(rt.pid) <= before, { what: 'the clients to be closed' });
    const again = await connectWithin(rt);
    assert.equal((await again.call('server.getMounts')).success, true);
    assert.equal((await get(rt.port, '/index.html')).status, 200);
  });

  test('openFile past the limit answers why and leaves the server descriptors to serve with', async () => {
    const rt = track(await startCloud({ files: { 'index.html': 'hello', 'data.txt': 'some data' } }));
    const page = await rt.connect();
    const file = path.join(rt.appDir, 'data.txt');
    limitDescriptors(rt.pid, 48);
    const ids = [];
    let failure = null;
    while (!failure && ids.length < 100) {
      const out = await page.call('filesystem.openFile', { path: file });
      if (out.error) failure = out.error;
      else ids.push(out.returnValue);
    }
    assert.ok(ids.length > 0 && ids.length < 100, `${ids.length} streams opened`);
    assert.deepEqual(failure, { code: 'VE_FS_FILOPER', message: `Unable to open file: ${file} (Too many open files)` });

    const other = await connectWithin(rt);
    assert.deepEqual((await other.call('filesystem.getOpenedFiles')).returnValue, ids);
    assert.equal((await get(rt.port, '/index.html')).status, 200);

    for (const id of ids) assert.equal((await page.call('filesystem.updateOpenedFile', { id, event: 'close' })).success, true);
    assert.equal((await page.call('filesystem.openFile', { path: file })).returnValue, 0);
  });
});

describe('close-on-exec', () => {
  test('no descriptor of the runtime survives into a program it starts', async () => {
    const rt = track(await startCloud({
      config: { logging: { enabled: true, writeToLogFile: true } },
      files: { 'data.txt': 'some data' },
    }));
    const page = await rt.connect();
    assert.equal((await page.call('filesystem.openFile', { path: path.join(rt.appDir, 'data.txt') })).success, true);
    assert.equal((await page.call('filesystem.createWatcher', { path: rt.appDir })).success, true);
    assert.equal((await page.call('debug.log', { message: 'the log file is open' })).success, true);
    assert.deepEqual(inheritable(rt.pid), []);

    // An HTTP request's socket, looked at while the request waits for its answer.
    let answer;
    const held = new Promise((resolve) => { answer = resolve; });
    let arrived = false;
    const server = http.createServer((req, res) => {
      arrived = true;
      held.then(() => res.end('done'));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    try {
      const requested = page.call('net.request', { url: `http://127.0.0.1:${server.address().port}/` });
      await waitFor(() => arrived, { what: 'the request' });
      assert.deepEqual(inheritable(rt.pid), []);
      answer();
      assert.equal((await requested).returnValue.body, 'done');
    } finally {
      server.close();
    }

    // The shell lists its own descriptors (the trailing command keeps it from becoming ls).
    const listed = await page.call('os.execCommand', { command: 'ls /proc/$$/fd; true' });
    assert.deepEqual(listed.returnValue.stdOut.split('\n').filter(Boolean).sort(), ['0', '1', '2']);
  });

  test("the web view's processes hold neither the server's socket nor the log file", async () => {
    const { rt } = await startWindow({ options: { logging: { enabled: true, writeToLogFile: true } } });
    track(rt);
    const children = await waitFor(() => {
      const found = childrenOf(rt.pid).filter((pid) => fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKit'));
      return found.length >= 2 && found;
    }, { timeout: 20000, what: "the web view's processes" });
    const listener = `socket:[${listenerInode(rt.port)}]`;
    const logFile = path.join(rt.appDir, 'vexbloomjs.log');
    assert.ok(fs.readdirSync(`/proc/${rt.pid}/fd`).some((fd) => linkOf(rt.pid, fd) === listener), 'the runtime holds the listener');
    for (const pid of children) {
      const held = fs.readdirSync(`/proc/${pid}/fd`).map((fd) => linkOf(pid, fd));
      assert.ok(!held.includes(listener), `process ${pid} holds the listener`);
      assert.ok(!held.includes(logFile), `process ${pid} holds the log file`);
    }
  });
});

describe('repeated log records', () => {
  test('a flood of identical bad frames writes a few lines and then how many were left out', async () => {
    const rt = track(await startCloud({ config: { logging: { enabled: true, writeToLogFile: true } } }));
    const page = await rt.connect();
    const frames = 2000;
    for (let i = 0; i < frames; i++) page.send('not json');
    assert.equal((await page.call('server.getMounts')).success, true);
    assert.equal((await page.call('debug.log', { message: 'after the flood' })).success, true);
    const logFile = path.join(rt.appDir, 'vexbloomjs.log');
    await waitFor(() => rt.stdout.includes('after the flood') && fs.readFileSync(logFile, 'utf8').includes('after the flood'),
      { what: 'the record after the flood' });
    for (const log of [fs.readFileSync(logFile, 'utf8'), rt.stdout]) {
      const lines = log.split('\n').filter((line) => line.includes('VE_SR_UNBPARS'));
      assert.ok(lines.length <= 20, `${lines.length} lines for ${frames} frames`);
      assert.ok(lines.some((line) => /\(\d+ similar lines suppressed\)/.test(line)), 'a line tells how many were left out');
      assert.equal(loggedCount(log, /VE_SR_UNBPARS/), frames);
    }
  });

  test('a run of repeats with nothing logged after it is still counted', async () => {
    const rt = track(await startCloud());
    const page = await rt.connect();
    for (let i = 0; i < 50; i++) page.send('not json');
    await waitFor(() => loggedCount(rt.stdout, /VE_SR_UNBPARS/) === 50, { timeout: 20000, what: 'the count of the left-out lines' });
    assert.ok((rt.stdout.match(/VE_SR_UNBPARS/g) || []).length <= 10);
  });
});
