// Filesystem and storage calls over the real runtime in cloud mode. The 1 MiB reads are set
// against a trivial native call and Node's own read of the same file; the listings and the 1 MiB
// reads and writes against a Node.js server on `ws` that speaks the same protocol and gives the
// same answers (same entries, same directory order, same types, same bytes), both measured in the
// same run by the same client.
// Usage: VEXBLOOM_BIN=build/vexbloom node bench/fs/fs_bench.mjs   (ROUNDS, LIST_ROUNDS, ENTRIES)
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';
import WebSocket, { WebSocketServer } from 'ws';

const here = path.dirname(fileURLToPath(import.meta.url));
const runtimeBin = process.env.VEXBLOOM_BIN || path.join(here, '../../build/vexbloom');
const rounds = Number(process.env.ROUNDS || 200);
const listRounds = Number(process.env.LIST_ROUNDS || 100);
const entryCount = Number(process.env.ENTRIES || 10000);
const startTimeout = 10000;
const replyTimeout = 60000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The runtime in cloud mode on its own app directory; resolves once its auth info is written.
async function startRuntime(work) {
  const appDir = path.join(work, 'app');
  fs.mkdirSync(appDir);
  fs.writeFileSync(path.join(appDir, 'vexbloom.config.json'), JSON.stringify({
    applicationId: 'js.vexbloom.bench', defaultMode: 'cloud', port: 0, enableServer: true, enableNativeAPI: true,
    exportAuthInfo: true, tokenSecurity: 'none', logging: { enabled: false, writeToLogFile: false },
  }));
  const child = spawn(runtimeBin, [`--path=${appDir}`, '--load-dir-res'], { cwd: appDir, stdio: 'ignore' });
  let exited = null;
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve(exited = { code, signal })));
  const stop = () => {
    if (!exited) child.kill('SIGTERM');
    return ended;
  };
  const end = Date.now() + startTimeout;
  for (;;) {
    if (exited) throw new Error(`runtime exited at start: ${JSON.stringify(exited)}`);
    try {
      const info = JSON.parse(fs.readFileSync(path.join(appDir, '.tmp/auth_info.json'), 'utf8'));
      return { appDir, port: info.vxPort, token: info.vxToken, connectToken: info.vxConnectToken, stop };
    } catch {
      if (Date.now() > end) {
        await stop();
        throw new Error('runtime wrote no auth info');
      }
      await sleep(10);
    }
  }
}

// The anchor's answers, built the way a Node.js program would: directory entries from one listing
// with their types, a stat only for links, in the order the system lists them.
function typeOf(dirent, full) {
  if (dirent.isDirectory()) return 'DIRECTORY';
  if (dirent.isFile()) return 'FILE';
  if (!dirent.isSymbolicLink()) return 'OTHER';
  try {
    const st = fs.statSync(full);
    return st.isDirectory() ? 'DIRECTORY' : st.isFile() ? 'FILE' : 'OTHER';
  } catch {
    return 'OTHER';
  }
}

function listing(dir, each) {
  const handle = fs.opendirSync(dir, { bufferSize: 1024 });
  try {
    for (let dirent; (dirent = handle.readSync()) !== null;) each(dirent, dir.endsWith('/') ? dir + dirent.name : `${dir}/${dirent.name}`);
  } finally {
    handle.closeSync();
  }
}

function anchorCall(method, data, storageDir) {
  switch (method) {
    case 'filesystem.getNormalizedPath':
      return { success: true, returnValue: data.path.length > 1 ? data.path.replace(/\/$/, '') : data.path };
    case 'filesystem.readDirectory': {
      const entries = [];
      listing(data.path, (dirent, full) => entries.push({ entry: dirent.name, path: full, type: typeOf(dirent, full) }));
      return { success: true, returnValue: entries };
    }
    case 'filesystem.readFile':
      return { success: true, returnValue: fs.readFileSync(data.path, 'utf8') };
    case 'filesystem.writeFile':
      fs.writeFileSync(data.path, data.data);
      return { success: true };
    case 'storage.getKeys': {
      const keys = [];
      try {
        listing(storageDir, (dirent, full) => {
          if (dirent.name.endsWith('.vexstorage') && typeOf(dirent, full) === 'FILE') keys.push(dirent.name.slice(0, -'.vexstorage'.length));
        });
      } catch {
        return { error: { code: 'VE_ST_NOSTDIR', message: `Unable to read storage directory: ${storageDir}` }, returnValue: [] };
      }
      return { success: true, returnValue: keys };
    }
    default:
      return { error: { code: 'VE_RT_NATNTIM', message: `${method} is not implemented` } };
  }
}

// The Node.js + ws server, a process of its own like the runtime: same URL, same request and
// reply frames, the token checked per call. It prints where it listens and ends with its input.
function serveAnchor(storageDir) {
  const token = randomUUID();
  const connectToken = randomUUID();
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0, maxPayload: 64 * 1024 * 1024 });
  server.on('connection', (socket, request) => {
    if (new URL(request.url, 'http://127.0.0.1').searchParams.get('connectToken') !== connectToken) {
      socket.close(1008);
      return;
    }
    socket.on('message', (raw) => {
      const { id, method, accessToken, data } = JSON.parse(raw.toString());
      const output = accessToken === token ? anchorCall(method, data ?? {}, storageDir)
        : { error: { code: 'VE_RT_INVTOKN', message: 'Invalid or expired access token' } };
      socket.send(JSON.stringify({ id, method, data: output }));
    });
  });
  server.once('listening', () => console.log(JSON.stringify({ port: server.address().port, token, connectToken })));
  process.stdin.on('end', () => process.exit(0)).resume();
}

async function startAnchor(storageDir) {
  const child = spawn(process.execPath, [fileURLToPath(import.meta.url), '--anchor', storageDir], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const stop = () => { child.stdin.end(); return exited; };
  let output = '';
  const info = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the Node.js server did not start')), startTimeout);
    child.stdout.on('data', (chunk) => {
      output += chunk;
      if (!output.includes('\n')) return;
      clearTimeout(timer);
      resolve(JSON.parse(output));
    });
    exited.then(() => reject(new Error('the Node.js server exited at start')));
  }).catch(async (error) => { await stop(); throw error; });
  return { ...info, stop };
}

// One connection; call() resolves with the reply's output object, or fails on an error or silence.
async function connect({ port, token, connectToken }) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/?connectToken=${connectToken}`, { maxPayload: 256 * 1024 * 1024 });
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  const pending = new Map();
  ws.on('message', (raw) => {
    const reply = JSON.parse(raw.toString());
    pending.get(reply.id)?.(reply.data);
    pending.delete(reply.id);
  });
  let next = 0;
  const call = (method, data) => new Promise((resolve, reject) => {
    const id = String(next += 1);
    const timer = setTimeout(() => { pending.delete(id); reject(new Error(`no reply to ${method}`)); }, replyTimeout);
    pending.set(id, (output) => {
      clearTimeout(timer);
      if (output?.success === true) resolve(output);
      else reject(new Error(`${method} failed: ${JSON.stringify(output).slice(0, 300)}`));
    });
    ws.send(JSON.stringify({ id, method, accessToken: token, data }));
  });
  return { call, close: () => ws.close() };
}

function median(times) {
  const sorted = [...times].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function timed(work) {
  const start = process.hrtime.bigint();
  await work();
  return Number(process.hrtime.bigint() - start) / 1000;
}

async function medianOf(count, work) {
  const times = [];
  for (let i = 0; i < count; i += 1) times.push(await timed(work));
  return median(times);
}

// Rounds alternate between the two servers, so a noisy neighbour slows both alike.
async function alternating(count, a, b) {
  const timesA = [];
  const timesB = [];
  for (let i = 0; i < count; i += 1) {
    timesA.push(await timed(a));
    timesB.push(await timed(b));
  }
  return [median(timesA), median(timesB)];
}

// Both servers must give the very same answer before their times mean anything.
async function sameAnswer(name, page, anchor, method, data) {
  const [mine, theirs] = [await page.call(method, data), await anchor.call(method, data)];
  if (!isDeepStrictEqual(mine, theirs)) throw new Error(`${name}: the runtime and the Node.js server answer differently`);
  if (mine.returnValue.length !== entryCount) throw new Error(`${name}: ${mine.returnValue.length} results, expected ${entryCount}`);
}

// A row of time and ratio; with a target, whether the ratio meets it ("met" or "MISSED").
const row = (name, us, base, target) => {
  const ratio = us / base;
  const verdict = target ? `  ${target.met(ratio) ? 'met   ' : 'MISSED'} ${target.text}` : '';
  console.log(`${name.padEnd(42)} ${us.toFixed(1).padStart(9)} us  ${ratio.toFixed(2).padStart(6)}x${verdict}`);
};
const atMostNode = { text: '<= 1.00x', met: (ratio) => ratio <= 1 };
const fasterThanNode = { text: '< 1.00x', met: (ratio) => ratio < 1 };

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-fsbench-'));
  const file = path.join(work, 'one-mib');
  const listed = path.join(work, 'listed');
  fs.writeFileSync(file, Buffer.alloc(1 << 20, 'a'));
  const rt = await startRuntime(work);
  let anchorServer;
  try {
    const page = await connect(rt);
    const trivial = await medianOf(rounds, () => page.call('filesystem.getNormalizedPath', { path: '/a/' }));
    const nodeRead = await medianOf(rounds, async () => fs.readFileSync(file, 'utf8'));
    const nodeBase64 = await medianOf(rounds, async () => fs.readFileSync(file).toString('base64'));
    const text = await medianOf(rounds, () => page.call('filesystem.readFile', { path: file }));
    const binary = await medianOf(rounds, () => page.call('filesystem.readBinaryFile', { path: file }));
    console.log(`median of ${rounds} rounds; ratios against the trivial native call`);
    row('filesystem.getNormalizedPath (baseline)', trivial, trivial);
    row('node readFileSync 1 MiB (in-process)', nodeRead, trivial);
    row('node readFileSync + base64 1 MiB', nodeBase64, trivial);
    row('filesystem.readFile 1 MiB', text, trivial);
    row('filesystem.readBinaryFile 1 MiB', binary, trivial);

    const storageDir = path.join(rt.appDir, '.storage');
    fs.mkdirSync(listed);
    fs.mkdirSync(storageDir);
    for (let i = 0; i < entryCount; i += 1) {
      fs.writeFileSync(path.join(listed, `entry-${i}.txt`), '');
      fs.writeFileSync(path.join(storageDir, `key-${i}.vexstorage`), 'v');
    }
    anchorServer = await startAnchor(storageDir);
    const anchor = await connect(anchorServer);
    const list = { path: listed };
    await sameAnswer('readDirectory', page, anchor, 'filesystem.readDirectory', list);
    await sameAnswer('getKeys', page, anchor, 'storage.getKeys', {});
    const [mineTrivial, anchorTrivial] = await alternating(rounds,
      () => page.call('filesystem.getNormalizedPath', { path: '/a/' }), () => anchor.call('filesystem.getNormalizedPath', { path: '/a/' }));
    const [mineList, anchorList] = await alternating(listRounds,
      () => page.call('filesystem.readDirectory', list), () => anchor.call('filesystem.readDirectory', list));
    const [mineKeys, anchorKeys] = await alternating(listRounds, () => page.call('storage.getKeys'), () => anchor.call('storage.getKeys'));
    const read = { path: file };
    const content = 'b'.repeat(1 << 20);
    const [mineWrite, theirWrite] = [{ path: path.join(work, 'written-runtime'), data: content }, { path: path.join(work, 'written-node'), data: content }];
    if (!isDeepStrictEqual(await page.call('filesystem.readFile', read), await anchor.call('filesystem.readFile', read))) {
      throw new Error('readFile: the runtime and the Node.js server answer differently');
    }
    const [mineRead, anchorRead] = await alternating(rounds, () => page.call('filesystem.readFile', read), () => anchor.call('filesystem.readFile', read));
    const [mineWritten, anchorWritten] = await alternating(rounds, () => page.call('filesystem.writeFile', mineWrite),
      () => anchor.call('filesystem.writeFile', theirWrite));
    if (fs.readFileSync(mineWrite.path, 'utf8') !== content) throw new Error('writeFile: the runtime wrote something else');
    console.log(`\nmedian of ${listRounds} alternating rounds (trivial call and 1 MiB files: ${rounds}); ratios against the Node.js + ws server`);
    row('node + ws: filesystem.getNormalizedPath', anchorTrivial, anchorTrivial);
    row('filesystem.getNormalizedPath', mineTrivial, anchorTrivial);
    row(`node + ws: filesystem.readDirectory ${entryCount}`, anchorList, anchorList);
    row(`filesystem.readDirectory ${entryCount} entries`, mineList, anchorList, atMostNode);
    row(`node + ws: storage.getKeys ${entryCount}`, anchorKeys, anchorKeys);
    row(`storage.getKeys ${entryCount} keys`, mineKeys, anchorKeys, atMostNode);
    row('node + ws: filesystem.readFile 1 MiB', anchorRead, anchorRead);
    row('filesystem.readFile 1 MiB (wall time)', mineRead, anchorRead, fasterThanNode);
    row('node + ws: filesystem.writeFile 1 MiB', anchorWritten, anchorWritten);
    row('filesystem.writeFile 1 MiB (wall time)', mineWritten, anchorWritten, fasterThanNode);
    page.close();
    anchor.close();
  } finally {
    await anchorServer?.stop();
    await rt.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

if (process.argv[2] === '--anchor') serveAnchor(process.argv[3]);
else await main();
