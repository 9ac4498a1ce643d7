// A peer that stops reading costs the runtime at most sendQueueLimit: past it, that one connection
// is closed with 1008 and everyone else goes on being served.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import { bound, cloudConfig, makeApp, runtimeTracker, startCloud, startRuntime, waitFor, waitForOutput } from './lib/runtime.mjs';
import { FakePrograms } from './lib/fake-programs.mjs';
import { exitOf } from './lib/window-harness.mjs';

const track = runtimeTracker();

// A WebSocket page connection over a raw socket that stops reading right after the handshake.
function stalledClient(port, connectToken) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1', () => {
      sock.write(`GET /?connectToken=${connectToken} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\n` +
        'Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n');
    });
    const received = [];
    const onData = (d) => {
      received.push(d);
      const text = Buffer.concat(received).toString('latin1');
      if (!text.includes('\r\n\r\n')) return;
      sock.pause();
      sock.off('data', onData);
      if (!text.startsWith('HTTP/1.1 101')) reject(new Error(`upgrade refused: ${text.split('\r\n')[0]}`));
      else resolve({ sock, received });
    };
    sock.on('data', onData);
    sock.once('error', reject);
  });
}

// The status code of the first close frame in a stream of server frames; undefined when none is complete.
function closeCodeOf(data) {
  let at = 0;
  while (at + 2 <= data.length) {
    const opcode = data[at] & 0x0f;
    let length = data[at + 1] & 0x7f;
    let head = 2;
    if (length === 126) {
      if (at + 4 > data.length) return undefined;
      length = data.readUInt16BE(at + 2);
      head = 4;
    } else if (length === 127) {
      if (at + 10 > data.length) return undefined;
      length = Number(data.readBigUInt64BE(at + 2));
      head = 10;
    }
    if (at + head + length > data.length) return undefined;
    if (opcode === 8) return length >= 2 ? data.readUInt16BE(at + head) : null;
    at += head + length;
  }
  return undefined;
}

// Reads everything the stalled client had left waiting, up to the close frame.
function readCloseCode({ sock, received }) {
  const start = Buffer.concat(received).toString('latin1').indexOf('\r\n\r\n') + 4;
  const chunks = [Buffer.concat(received).subarray(start)];
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { sock.destroy(); reject(new Error('no close frame')); }, bound(20000));
    const finish = (code) => { clearTimeout(timer); sock.destroy(); resolve(code); };
    sock.on('data', (d) => {
      chunks.push(d);
      const code = closeCodeOf(Buffer.concat(chunks));
      if (code !== undefined) finish(code);
    });
    sock.once('close', () => finish(closeCodeOf(Buffer.concat(chunks))));
    sock.resume();
  });
}

function residentBytes(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(status.match(/^VmRSS:\s+(\d+) kB/m)[1]) * 1024;
}

describe('a connection that does not read', () => {
  test('is closed with 1008 once its queue passes the limit; the other client is still served', async () => {
    const rt = track(await startCloud({ config: { sendQueueLimit: 1 << 20 } }));
    const sender = await rt.connect();
    const stalled = await stalledClient(rt.port, rt.connectToken);
    const data = 'x'.repeat(256 * 1024);
    for (let sent = 0; !/sendQueueLimit/.test(rt.stdout); sent++) {
      assert.ok(sent < 400, 'the connection that does not read was never closed');
      assert.equal((await sender.call('app.broadcast', { event: 'big', data })).success, true);
    }
    await waitForOutput(rt, /Closing the connection from 127\.0\.0\.1:\d+: \d+ bytes wait unread, the sendQueueLimit is 1048576/);
    assert.equal((await sender.call('app.broadcast', { event: 'after', data: 'small' })).success, true);
    assert.equal((await sender.waitEvent('after')).data, 'small');
    assert.equal(await readCloseCode(stalled), 1008);
    assert.equal((await sender.call('app.getProcessId')).returnValue, rt.pid);
    await rt.stop();
  });

  test('keeps the runtime memory bounded however much is sent to it', async () => {
    // Freed messages wait in AddressSanitizer's quarantine; keep it small so RSS shows what the
    // runtime itself holds.
    const env = { ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:quarantine_size_mb=1` };
    const config = { sendQueueLimit: 1 << 20, enableExtensions: true, extensions: [{ id: 'js.vexbloom.sender' }] };
    const rt = track(await startCloud({ config, env }));
    // An extension sends: app.broadcast reaches pages only, so the one page is the stalled one.
    const sender = await rt.connect({ extensionId: 'js.vexbloom.sender' });
    await stalledClient(rt.port, rt.connectToken);
    const data = 'y'.repeat(256 * 1024);
    await sender.call('app.broadcast', { event: 'big', data });
    const before = residentBytes(rt.pid);
    for (let sent = 0; sent < 200; sent++) {
      assert.equal((await sender.call('app.broadcast', { event: 'big', data })).success, true);
    }
    const grown = residentBytes(rt.pid) - before;
    assert.ok(grown < 24 * 1024 * 1024, `the runtime grew by ${Math.round(grown / 1048576)} MiB for 50 MiB of events`);
    await waitFor(() => /sendQueueLimit/.test(rt.stdout), { what: 'the closing log line' });
    await rt.stop();
  });
});

describe('the sendQueueLimit option', () => {
  test('a sendQueueLimit that is not a positive whole number stops the start with a clear message', async () => {
    const fake = new FakePrograms();
    fake.add('zenity');
    try {
      for (const limit of [0, -1, 1.5, '64M', true]) {
        const rt = track(startRuntime({ appDir: makeApp({ config: cloudConfig({ sendQueueLimit: limit }) }), env: fake.env() }));
        assert.equal((await exitOf(rt)).code, 1, String(limit));
        assert.match(rt.stdout + rt.stderr, /The sendQueueLimit option must be a positive whole number of bytes/, String(limit));
      }
    } finally {
      fake.remove();
    }
  });
});
