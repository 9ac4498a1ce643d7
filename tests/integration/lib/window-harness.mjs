// Window-mode runs of the real runtime on the test display: a window manager, X helpers,
// a page that reports what it sees, and a small PNG reader for snapshots.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { bound, makeApp, repoRoot, startRuntime, waitFor } from './runtime.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function run(program, args, { timeout = 10000, env } = {}) {
  return new Promise((resolve, reject) => {
    execFile(program, args, { timeout, env: { ...process.env, ...env } }, (error, stdout, stderr) => {
      if (error) reject(Object.assign(error, { stdout, stderr }));
      else resolve(stdout);
    });
  });
}

export const xdo = (...args) => run('xdotool', args);

async function wmRunning() {
  try {
    return /window id #/.test(await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']));
  } catch {
    return false;
  }
}

// Starts openbox unless a window manager already runs on the display; stop() ends only ours.
export async function startWindowManager() {
  if (await wmRunning()) return { stop: async () => {} };
  const child = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  await waitFor(wmRunning, { timeout: bound(10000), what: 'the window manager' });
  return {
    stop: async () => {
      try { process.kill(child.pid, 'SIGTERM'); } catch { /* already gone */ }
      await exited;
    },
  };
}

// The page: solid green, and a report of the globals and scripts it was given.
export const reportPage = `<!doctype html>
<html><head><style>html, body { margin: 0; height: 100%; background: #00ff00; }</style></head>
<body><a id="link" target="_blank" href="/other.html" style="display:block;height:100%"></a>
<script>
const seen = (read) => { try { return read(); } catch { return undefined; } };
const report = {
  globals: seen(() => VX_GINJECTED), client: seen(() => VX_CINJECTED), script: seen(() => VX_SINJECTED),
  savedState: seen(() => VX_WSAVSTLOADED), mode: seen(() => VX_MODE), userAgent: navigator.userAgent,
};
if (typeof Vexbloom !== 'undefined') Vexbloom.events.broadcast('pageReport', report);
</script></body></html>`;

export function windowConfig({ window = {}, ...extra } = {}) {
  return {
    applicationId: 'js.vexbloom.windowtest',
    defaultMode: 'window',
    port: 0,
    url: '/index.html',
    enableServer: true,
    enableNativeAPI: true,
    exportAuthInfo: true,
    tokenSecurity: 'none',
    logging: { enabled: true, writeToLogFile: false },
    cli: { clientLibrary: '/vexbloom.js' },
    modes: { window: { title: 'vexbloom window test', width: 640, height: 480, injectGlobals: true, injectClientLibrary: true, ...window } },
    ...extra,
  };
}

export function makeWindowApp(options = {}, files = {}) {
  return makeApp({
    config: windowConfig(options),
    files: { 'index.html': reportPage, 'vexbloom.js': fs.readFileSync(path.join(repoRoot, 'client/vexbloom.js')), ...files },
  });
}

// The X window of a runtime: the top-level with its title, owned by its process.
export async function windowOf(rt, title) {
  return waitFor(async () => {
    if (rt.exitInfo) throw new Error(`runtime exited (${JSON.stringify(rt.exitInfo)}): ${rt.stdout}${rt.stderr}`);
    try {
      const ids = (await xdo('search', '--onlyvisible', '--pid', String(rt.pid), '--name', `^${title}$`)).trim().split('\n');
      return ids[0] || null;
    } catch {
      return null;
    }
  }, { timeout: bound(30000), interval: 100, what: `the window "${title}"` });
}

// Starts a window-mode runtime, connects a client and waits for the page's report.
export async function startWindow({ appDir, options = {}, files, env = {}, args = [], waitReport = true } = {}) {
  const dir = appDir || makeWindowApp(options, files);
  // A second start in the same directory must not read the first run's port.
  fs.rmSync(path.join(dir, '.tmp/auth_info.json'), { force: true });
  const rt = startRuntime({ appDir: dir, args, env });
  try {
    const client = await rt.connect();
    const report = waitReport ? (await client.waitEvent('pageReport', { timeout: bound(45000) })).data : null;
    return { rt, client, report, appDir: dir };
  } catch (error) {
    await rt.stop();
    throw error;
  }
}

export async function exitOf(rt, timeout = bound(15000)) {
  const timer = setTimeout(() => rt.stop(), timeout);
  const info = await rt.exited;
  clearTimeout(timer);
  return info;
}

// Keys go to the focused window: make ours active first.
export async function pressKeys(windowId, ...keys) {
  await xdo('windowactivate', '--sync', windowId);
  await sleep(100);
  for (const key of keys) {
    await xdo('key', key);
    await sleep(150);
  }
}

// Another top-level window to take the focus away; stop() ends it.
export async function startOtherWindow() {
  const child = spawn('xmessage', ['-title', 'vexbloom other window', 'other'], { stdio: 'ignore' });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const id = await waitFor(async () => {
    try {
      return (await xdo('search', '--onlyvisible', '--pid', String(child.pid), '--name', 'vexbloom other window')).trim().split('\n')[0] || null;
    } catch {
      return null;
    }
  }, { what: 'the other window' });
  return {
    id,
    stop: async () => {
      try { process.kill(child.pid, 'SIGTERM'); } catch { /* already gone */ }
      await exited;
    },
  };
}

export async function windowProperty(windowId, name) {
  return run('xprop', ['-id', windowId, name]);
}

// Reads an 8-bit RGB or RGBA PNG (what the runtime writes) into {width, height, pixel(x, y)}.
export function readPng(file) {
  const data = fs.readFileSync(file);
  if (data.subarray(0, 8).toString('hex') !== '89504e470d0a1a0a') throw new Error('not a PNG file');
  let offset = 8;
  let header;
  const idat = [];
  while (offset < data.length) {
    const length = data.readUInt32BE(offset);
    const type = data.toString('ascii', offset + 4, offset + 8);
    const body = data.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8], colour: body[9], interlace: body[12] };
    if (type === 'IDAT') idat.push(body);
    offset += 12 + length;
  }
  if (header.depth !== 8 || header.interlace !== 0 || ![2, 6].includes(header.colour)) throw new Error('unsupported PNG layout');
  const channels = header.colour === 6 ? 4 : 3;
  const stride = header.width * channels;
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const pixels = Buffer.alloc(stride * header.height);
  for (let y = 0; y < header.height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? pixels[y * stride + x - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const predictor = [0, a, b, (a + b) >> 1, paeth][filter];
      pixels[y * stride + x] = (line[x] + predictor) & 0xff;
    }
  }
  return {
    width: header.width,
    height: header.height,
    pixel: (x, y) => [...pixels.subarray(y * stride + x * channels, y * stride + x * channels + 3)],
  };
}
