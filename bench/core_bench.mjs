// Runtime (cloud mode) against the bare baseline server, measured in the same run.
// Usage: bench/build.sh build-x && VEXBLOOM_BIN=$PWD/build-x/vexbloom node bench/core_bench.mjs build-x/bench_baseline
// The Node client is part of every number; the ratios are what to read.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { makeApp, cloudConfig, startRuntime, Client } from '../tests/integration/lib/runtime.mjs';

const baselineBin = process.argv[2] || 'build/bench_baseline';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => Number(process.hrtime.bigint()) / 1e6;

function rssKb(pid) {
  const line = fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
  return Number(line.split(/\s+/)[1]);
}

function httpGet(port, p = '/') {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: p, agent: false }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
  });
}

async function untilServing(port, since) {
  for (;;) {
    try { if (await httpGet(port) === 200) return now() - since; } catch { await sleep(1); }
  }
}

async function startBaseline() {
  const t0 = now();
  const child = spawn(baselineBin, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve) => child.stdout.once('data', (d) => resolve(Number(String(d).trim()))));
  const startMs = await untilServing(port, t0);
  return { pid: child.pid, port, startMs, token: 'x', connectToken: 'x', stop: () => child.kill('SIGTERM') };
}

async function startVexbloom() {
  const appDir = makeApp({ config: cloudConfig({ logging: { enabled: false } }), files: { 'index.html': 'x'.repeat(1024) } });
  const t0 = now();
  const rt = startRuntime({ appDir });
  const file = path.join(appDir, '.tmp/auth_info.json');
  let info;
  while (!info) { try { info = JSON.parse(fs.readFileSync(file, 'utf8')); } catch { await sleep(1); } }
  const startMs = await untilServing(info.vxPort, t0);
  return { pid: rt.pid, port: info.vxPort, startMs, token: info.vxToken, connectToken: info.vxConnectToken, stop: () => rt.stop() };
}

async function sequentialP50(server, calls = 3000) {
  const c = await Client.open(server);
  const times = [];
  for (let i = 0; i < calls; i++) {
    const t = now();
    await c.request('server.getMounts', undefined, { id: String(i) });
    times.push(now() - t);
  }
  await c.close();
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)] * 1000;
}

async function throughput(server, connections = 8, inFlight = 64, perConnection = 6000) {
  const clients = await Promise.all(Array.from({ length: connections }, () => Client.open(server)));
  const t = now();
  await Promise.all(clients.map(async (c, k) => {
    let next = 0;
    const worker = async () => {
      while (next < perConnection) {
        const id = `${k}-${next++}`;
        await c.request('server.getMounts', undefined, { id });
      }
    };
    await Promise.all(Array.from({ length: inFlight }, worker));
  }));
  const seconds = (now() - t) / 1000;
  await Promise.all(clients.map((c) => c.close()));
  return (connections * perConnection) / seconds;
}

async function httpRate(port, concurrency = 16, ms = 2000) {
  let done = 0;
  const end = now() + ms;
  await Promise.all(Array.from({ length: concurrency }, async () => {
    while (now() < end) { await httpGet(port, '/index.html'); done++; }
  }));
  return done / (ms / 1000);
}

async function measure(start) {
  const server = await start();
  await sleep(300);
  const idleRss = rssKb(server.pid);
  const result = {
    'start to serving (ms)': server.startMs,
    'idle RSS (KiB)': idleRss,
    'round trip p50 (us)': await sequentialP50(server),
    'replies/s, 8 conns x 64': await throughput(server),
    'HTTP 1 KiB req/s, 16 conns': await httpRate(server.port),
    'RSS after load (KiB)': rssKb(server.pid),
  };
  await server.stop();
  return result;
}

// Start-up first, each on an untouched port, before load leaves TIME_WAIT sockets behind.
const baseline = await measure(startBaseline);
await sleep(500);
const runtime = await measure(startVexbloom);

const pad = (s, n) => String(s).padEnd(n);
console.log(`${pad('measure', 30)}${pad('vexbloom', 14)}${pad('baseline', 14)}ratio`);
for (const key of Object.keys(runtime)) {
  const a = runtime[key]; const b = baseline[key];
  console.log(`${pad(key, 30)}${pad(a.toFixed(1), 14)}${pad(b.toFixed(1), 14)}${(a / b).toFixed(2)}`);
}
