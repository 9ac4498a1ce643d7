// Starts the real vexbloom binary on a temporary app directory and talks to it.
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after } from 'node:test';
import WebSocket from 'ws';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../../..');
export const runtimeBin = process.env.VEXBLOOM_BIN || path.join(repoRoot, 'build/vexbloom');
export const packBin = process.env.VEXBLOOM_PACK_BIN || path.join(path.dirname(runtimeBin), 'vexbloom-pack');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Sanitizer builds run several times slower: their test runs stretch every default bound on a wait
// by VEXBLOOM_TIMEOUT_SCALE. The waits still end as soon as their condition holds.
const timeoutScale = Number(process.env.VEXBLOOM_TIMEOUT_SCALE) || 1;
export const bound = (ms) => ms * timeoutScale;

export async function waitFor(check, { timeout = bound(10000), interval = 20, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

// Waits until the runtime's standard output (or stderr) matches; output still in the pipe after the
// runtime ended counts, so only an ended stream with no match fails early.
export function waitForOutput(rt, pattern, { timeout = bound(10000), stream = 'stdout' } = {}) {
  return waitFor(() => {
    const found = rt[stream].match(pattern);
    if (found) return found;
    if (rt.exitInfo && rt.child[stream].readableEnded) {
      throw new Error(`runtime exited (${JSON.stringify(rt.exitInfo)}) without ${pattern}: ${rt.stdout}${rt.stderr}`);
    }
    return null;
  }, { timeout, what: String(pattern) });
}

// Writes an app directory: files is {relativePath: string|Buffer}; config becomes vexbloom.config.json.
export function makeApp({ config, files = {}, rawConfig } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-app-'));
  const all = { ...files };
  if (rawConfig !== undefined) all['vexbloom.config.json'] = rawConfig;
  else if (config !== undefined) all['vexbloom.config.json'] = JSON.stringify(config);
  for (const [rel, content] of Object.entries(all)) {
    const target = path.join(dir, rel);
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.writeFileSync(target, content);
  }
  return dir;
}

// A configuration for a cloud-mode runtime with the server, the native API and auth export on.
export function cloudConfig(extra = {}) {
  return {
    applicationId: 'js.vexbloom.test',
    defaultMode: 'cloud',
    port: 0,
    enableServer: true,
    enableNativeAPI: true,
    exportAuthInfo: true,
    tokenSecurity: 'none',
    logging: { enabled: true, writeToLogFile: false },
    ...extra,
  };
}

export class Runtime {
  constructor(child, appDir) {
    this.child = child;
    this.appDir = appDir;
    this.stdout = '';
    this.stderr = '';
    child.stdout.on('data', (d) => { this.stdout += d; });
    child.stderr.on('data', (d) => { this.stderr += d; });
    // 'exit' can come before the last output has been read: wait for both streams to end too, but
    // not past a bound, since a child the runtime left behind may hold them open.
    const ended = (stream) => new Promise((resolve) => stream.once('close', resolve));
    const output = Promise.all([ended(child.stdout), ended(child.stderr)]);
    this.exited = new Promise((resolve) => {
      child.on('exit', (code, signal) => {
        const linger = new Promise((done) => setTimeout(done, bound(5000)).unref());
        Promise.race([output, linger]).then(() => resolve({ code, signal }));
      });
    });
    this.exitInfo = null;
    this.exited.then((info) => { this.exitInfo = info; });
  }

  get pid() { return this.child.pid; }

  // Reads the auth-info file the runtime exports at start-up.
  async authInfo(timeout = bound(10000)) {
    const file = path.join(this.dataPath || this.appDir, '.tmp/auth_info.json');
    const info = await waitFor(() => {
      if (this.exitInfo) throw new Error(`runtime exited early (${JSON.stringify(this.exitInfo)}): ${this.stdout}${this.stderr}`);
      try { return JSON.parse(fs.readFileSync(file, 'utf8')); } catch { return null; }
    }, { timeout, what: 'auth_info.json' });
    this.port = info.vxPort;
    this.token = info.vxToken;
    this.connectToken = info.vxConnectToken;
    return info;
  }

  url(p = '/') { return `http://127.0.0.1:${this.port}${p}`; }

  async connect(opts = {}) {
    if (!this.port) await this.authInfo();
    return Client.open({ port: this.port, token: this.token, connectToken: this.connectToken, ...opts });
  }

  async stop() {
    if (!this.exitInfo) {
      try { process.kill(this.child.pid, 'SIGTERM'); } catch { /* already gone */ }
    }
    return this.exited;
  }
}

// Spawns the runtime. args are appended after --path and --load-dir-res (unless bundle is true).
// Runtimes still running when a test file ends, a failed test's among them, end with it: a runtime
// left behind would idle on for the rest of the run.
const live = new Set();
process.on('exit', () => {
  for (const child of live) {
    try { process.kill(child.pid, 'SIGKILL'); } catch { /* already gone */ }
  }
});

export function startRuntime({ appDir, args = [], env = {}, bin = runtimeBin, dirMode = true, cwd, stdin = 'ignore' }) {
  const argv = [];
  if (appDir) argv.push(`--path=${appDir}`);
  if (dirMode) argv.push('--load-dir-res');
  argv.push(...args);
  const child = spawn(bin, argv, { cwd: cwd || appDir, env: { ...process.env, ...env }, stdio: [stdin, 'pipe', 'pipe'] });
  live.add(child);
  child.once('exit', () => live.delete(child));
  return new Runtime(child, appDir);
}

// Starts a cloud-mode runtime for an app and waits until it can be reached.
export async function startCloud({ config = {}, files = {}, args = [], env = {} } = {}) {
  const appDir = makeApp({ config: cloudConfig(config), files });
  const rt = startRuntime({ appDir, args, env });
  try {
    await rt.authInfo();
  } catch (error) {
    await rt.stop();
    throw error;
  }
  return rt;
}

// The bytes frame of a call: the id's length in 4 bytes big-endian, the id in UTF-8, the bytes.
export function bytesFrame(id, bytes) {
  const idBytes = Buffer.from(id, 'utf8');
  const header = Buffer.alloc(4);
  header.writeUInt32BE(idBytes.length);
  return Buffer.concat([header, idBytes, bytes]);
}

export function unframe(raw) {
  const length = raw.readUInt32BE(0);
  return { id: raw.subarray(4, 4 + length).toString('utf8'), bytes: raw.subarray(4 + length) };
}

export class Client {
  static open({ port, token, connectToken, extensionId, host, binary = false, query }) {
    let q = query ?? `connectToken=${connectToken}`;
    if (extensionId !== undefined) q += `&extensionId=${extensionId}`;
    const headers = host ? { Host: host } : undefined;
    const ws = new WebSocket(`ws://127.0.0.1:${port}/?${q}`, { headers, maxPayload: 64 * 1024 * 1024 });
    const client = new Client(ws, token, binary);
    return new Promise((resolve, reject) => {
      ws.once('open', () => resolve(client));
      ws.once('unexpected-response', (_req, res) => reject(Object.assign(new Error(`upgrade refused: ${res.statusCode}`), { statusCode: res.statusCode })));
      ws.once('error', reject);
    });
  }

  constructor(ws, token, binary) {
    this.ws = ws;
    this.token = token;
    this.binary = binary;
    this.pending = new Map();
    this.events = [];
    this.frames = [];
    this.waiters = [];
    this.closed = new Promise((resolve) => ws.once('close', resolve));
    this.byteFrames = []; // binary frames holding bytes (their first byte is zero), in arrival order
    ws.on('message', (raw, isBinary) => {
      if (isBinary && raw[0] === 0) {
        this.byteFrames.push(raw);
        return;
      }
      const msg = JSON.parse(raw.toString());
      this.frames.push({ msg, isBinary });
      if (msg.id !== undefined && this.pending.has(msg.id)) {
        this.pending.get(msg.id)(msg);
        this.pending.delete(msg.id);
      } else if (msg.event !== undefined) {
        this.events.push(msg);
        this.waiters = this.waiters.filter((w) => !w(msg));
      }
    });
  }

  send(obj) { this.ws.send(typeof obj === 'string' ? obj : JSON.stringify(obj), { binary: this.binary }); }

  // Sends one native call and resolves with the whole reply message.
  request(method, data, { token = this.token, id = randomUUID(), timeout = bound(10000) } = {}) {
    const msg = { id, method, accessToken: token };
    if (data !== undefined) msg.data = data;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => { this.pending.delete(id); reject(new Error(`no reply to ${method}`)); }, timeout);
      this.pending.set(id, (reply) => { clearTimeout(timer); resolve(reply); });
      this.send(msg);
    });
  }

  // A call asking for binary transfer, resolving with the whole reply and the bytes of the frame
  // that came before it (or null); with bytes, its bytes frame follows it at once.
  async binaryRequest(method, data, { bytes, id = randomUUID(), token = this.token, timeout = bound(10000) } = {}) {
    const reply = new Promise((resolve, reject) => {
      const timer = setTimeout(() => { this.pending.delete(id); reject(new Error(`no reply to ${method}`)); }, timeout);
      this.pending.set(id, (msg) => { clearTimeout(timer); resolve(msg); });
    });
    this.send({ id, method, accessToken: token, data, binary: true });
    if (bytes) this.ws.send(bytesFrame(id, bytes), { binary: true });
    const message = await reply;
    const frame = this.byteFrames.map(unframe).find((f) => f.id === id);
    return { reply: message, bytes: frame ? frame.bytes : null };
  }

  // Sends one native call and resolves with the reply's data (the output object).
  async call(method, data, opts) { return (await this.request(method, data, opts)).data; }

  waitEvent(name, { timeout = bound(10000), match = () => true } = {}) {
    const found = this.events.find((e) => e.event === name && match(e.data));
    if (found) { this.events.splice(this.events.indexOf(found), 1); return Promise.resolve(found); }
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${name} event`)), timeout);
      this.waiters.push((msg) => {
        if (msg.event !== name || !match(msg.data)) return false;
        clearTimeout(timer);
        this.events.splice(this.events.indexOf(msg), 1);
        resolve(msg);
        return true;
      });
    });
  }

  close() { this.ws.close(); return this.closed; }
}

// Returns track(rt): every runtime passed to it that still runs when the file's tests end is stopped.
export function runtimeTracker() {
  const running = new Set();
  after(async () => { await Promise.all([...running].map((rt) => rt.stop())); });
  return (rt) => {
    running.add(rt);
    rt.exited.then(() => running.delete(rt));
    return rt;
  };
}

// How many records of the log text matched pattern, the ones left out of a run of repeats included
// (the log writes the first few, then "<record> (N similar lines suppressed)").
export function loggedCount(log, pattern) {
  return log.split('\n').filter((line) => pattern.test(line)).reduce((count, line) => {
    const suppressed = /\((\d+) similar lines suppressed\)/.exec(line);
    return count + (suppressed ? Number(suppressed[1]) : 1);
  }, 0);
}

// Entry names in the order the directory lists them (readdirSync sorts, opendir does not).
export function directoryOrder(dir) {
  const handle = fs.opendirSync(dir);
  const names = [];
  for (let entry; (entry = handle.readSync()) !== null;) names.push(entry.name);
  handle.closeSync();
  return names;
}
