// Plain HTTP on raw sockets: persistent connections, pipelining, closing rules, refused heads, large
// bodies sent whole and in ranges from each resource mode, and WebSocket upgrades on the same port.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { bound, cloudConfig, makeApp, Runtime, runtimeBin, startCloud, startRuntime, runtimeTracker } from './lib/runtime.mjs';
import { bundleDir, packOrFail, tempDir } from './lib/bundle.mjs';

const sha = (buffer) => crypto.createHash('sha256').update(buffer).digest('hex');

// A connection that reads responses one after another, framed by their Content-Length.
class RawClient {
  static open(port) {
    return new Promise((resolve, reject) => {
      const socket = net.connect({ host: '127.0.0.1', port }, () => resolve(new RawClient(socket)));
      socket.once('error', reject);
    });
  }

  constructor(socket) {
    this.socket = socket;
    this.chunks = [];
    this.length = 0;
    this.ended = false;
    this.waiters = [];
    this.closed = new Promise((resolve) => socket.once('close', resolve));
    socket.on('data', (chunk) => { this.chunks.push(chunk); this.length += chunk.length; this.wake(); });
    socket.on('end', () => { this.ended = true; this.wake(); });
    socket.on('error', () => { this.ended = true; this.wake(); });
  }

  // Chunks are joined only when looked at: a large body arrives in thousands of them.
  get buffer() {
    if (this.chunks.length > 1) this.chunks = [Buffer.concat(this.chunks)];
    return this.chunks[0] ?? Buffer.alloc(0);
  }

  set buffer(rest) {
    this.chunks = rest.length ? [rest] : [];
    this.length = rest.length;
  }

  wake() { for (const w of this.waiters.splice(0)) w(); }

  send(text) { this.socket.write(text); }

  async until(check, what, timeout = bound(10000)) {
    const end = Date.now() + timeout;
    for (;;) {
      const value = check();
      if (value !== undefined) return value;
      if (this.ended) throw new Error(`connection ended before ${what}`);
      const left = end - Date.now();
      if (left <= 0) throw new Error(`timed out waiting for ${what}`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.waiters.push(() => { clearTimeout(timer); resolve(); });
      });
    }
  }

  // The next response; a response to HEAD has no body whatever its length says.
  async response({ head = false, timeout } = {}) {
    const headEnd = await this.until(() => {
      const at = this.buffer.indexOf('\r\n\r\n');
      return at < 0 ? undefined : at;
    }, 'a response head', timeout);
    const lines = this.buffer.subarray(0, headEnd).toString('latin1').split('\r\n');
    const status = Number(lines[0].split(' ')[1]);
    const headers = {};
    for (const line of lines.slice(1)) {
      const colon = line.indexOf(':');
      headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
    }
    const length = head ? 0 : Number(headers['content-length'] ?? 0);
    const total = headEnd + 4 + length;
    await this.until(() => (this.length >= total ? true : undefined), `a body of ${length} bytes`, timeout);
    const body = this.buffer.subarray(headEnd + 4, total);
    this.buffer = this.buffer.subarray(total);
    return { status, statusLine: lines[0], headers, body, text: body.toString('utf8') };
  }

  // Waits for the server to close; what it sent until then stays readable.
  async serverClosed(timeout = bound(10000)) {
    await this.until(() => (this.ended ? true : undefined), 'the server to close', timeout).catch((e) => {
      if (!this.ended) throw e;
    });
  }

  destroy() { this.socket.destroy(); }
}

const get = (p, extra = '') => `GET ${p} HTTP/1.1\r\nHost: 127.0.0.1\r\n${extra}\r\n`;

const files = {
  'index.html': '<p>root</p>',
  'a.txt': 'first file',
  'b.css': 'b{}',
  'empty.txt': '',
};

describe('persistent connections', () => {
  let rt;
  before(async () => {
    rt = await startCloud({ config: { serverHeaders: { 'X-Frame-Options': 'DENY' } }, files });
  });
  after(async () => { await rt.stop(); });

  test('requests on one connection are answered in order, one after another and pipelined', async () => {
    const client = await RawClient.open(rt.port);
    client.send(get('/a.txt'));
    const first = await client.response();
    assert.equal(first.status, 200);
    assert.equal(first.text, 'first file');
    assert.equal(first.headers.connection, undefined);
    assert.equal(first.headers['x-frame-options'], 'DENY');
    assert.equal(first.headers.server, undefined);
    client.send(get('/b.css') + get('/missing.txt') + get('/empty.txt') + get('/a.txt', 'Range: bytes=6-\r\n') + get('/'));
    const answers = [];
    for (let i = 0; i < 5; ++i) answers.push(await client.response());
    assert.deepEqual(answers.map((r) => [r.status, r.headers['content-type'], r.text]), [
      [200, 'text/css', 'b{}'],
      [404, 'text/plain', ''],
      [200, 'text/plain', ''],
      [206, 'text/plain', 'file'],
      [200, 'text/html', '<p>root</p>'],
    ]);
    assert.equal(answers[3].headers['content-range'], 'bytes 6-9/10');
    assert.equal(answers[2].headers['content-length'], '0');
    assert.equal(client.ended, false);
    client.destroy();
  });

  test('HEAD answers with the length of the body it leaves out', async () => {
    const client = await RawClient.open(rt.port);
    client.send('HEAD /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' + get('/b.css'));
    const head = await client.response({ head: true });
    assert.equal(head.status, 200);
    assert.equal(head.headers['content-length'], '10');
    const next = await client.response();
    assert.equal(next.text, 'b{}');
    client.destroy();
  });

  test('closing rules: Connection: close, HTTP/1.0 unless it asks to keep the connection', async () => {
    const cases = [
      ['HTTP/1.1 with Connection: close', 'GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n', 'close', true],
      ['HTTP/1.0', 'GET /a.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n', 'close', true],
      ['HTTP/1.0 with keep-alive', 'GET /a.txt HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n', 'keep-alive', false],
    ];
    for (const [name, request, connection, closes] of cases) {
      const client = await RawClient.open(rt.port);
      client.send(request);
      const res = await client.response();
      assert.equal(res.text, 'first file', name);
      assert.equal(res.headers.connection, connection, name);
      if (closes) {
        await client.serverClosed();
      } else {
        client.send(get('/b.css'));
        assert.equal((await client.response()).text, 'b{}', name);
      }
      client.destroy();
    }
  });

  test('a connection serves at most 1000 requests, the last saying it closes', async () => {
    const client = await RawClient.open(rt.port);
    client.send(get('/b.css').repeat(1001));
    for (let i = 1; i <= 1000; ++i) {
      const res = await client.response();
      assert.equal(res.text, 'b{}', `request ${i}`);
      assert.equal(res.headers.connection, i === 1000 ? 'close' : undefined, `request ${i}`);
    }
    await client.serverClosed();
    assert.equal(client.length, 0, 'nothing answers the request past the cap');
  });

  test('an idle connection is closed by the server', async () => {
    const client = await RawClient.open(rt.port);
    client.send(get('/a.txt'));
    assert.equal((await client.response()).text, 'first file');
    await client.serverClosed(bound(30000));
    await client.closed;
  });

  test('request bodies are read and dropped; a chunked one ends the connection after its answer', async () => {
    const client = await RawClient.open(rt.port);
    client.send('POST /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello' + get('/b.css'));
    assert.equal((await client.response()).text, 'first file');
    assert.equal((await client.response()).text, 'b{}');
    client.send('POST /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n');
    const chunked = await client.response();
    assert.equal(chunked.text, 'first file');
    assert.equal(chunked.headers.connection, 'close');
    await client.serverClosed();
  });

  test('malformed or oversized heads get an error and the connection closes; others go on being served', async () => {
    const cases = [
      ['no request line', 'NONSENSE\r\n\r\n', 400],
      ['a header without a colon', 'GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n', 400],
      ['a bad version', 'GET / HTTP/x.1\r\n\r\n', 400],
      ['a bad length', 'GET / HTTP/1.1\r\nContent-Length: ten\r\n\r\n', 400],
      ['a space in the target', 'GET /a b HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n', 400],
      ['a head past 16 KiB', `GET / HTTP/1.1\r\nX-Long: ${'x'.repeat(17000)}\r\n\r\n`, 431],
    ];
    for (const [name, request, status] of cases) {
      const client = await RawClient.open(rt.port);
      client.send(request);
      const res = await client.response();
      assert.equal(res.status, status, name);
      assert.equal(res.headers.connection, 'close', name);
      await client.serverClosed();
    }
    const client = await RawClient.open(rt.port);
    client.send(get('/a.txt'));
    assert.equal((await client.response()).text, 'first file');
    client.destroy();
  });

  test('a head that arrives byte by byte is served', async () => {
    const client = await RawClient.open(rt.port);
    const request = get('/a.txt');
    for (const c of request) {
      client.send(c);
      await new Promise((resolve) => setImmediate(resolve));
    }
    assert.equal((await client.response()).text, 'first file');
    client.destroy();
  });

  test('a WebSocket handshake is taken on a fresh connection and after plain requests on one', async () => {
    const handshake = (query) => `GET /?${query} HTTP/1.1\r\nHost: 127.0.0.1:${rt.port}\r\nUpgrade: websocket\r\n` +
      'Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n';
    const fresh = await RawClient.open(rt.port);
    fresh.send(handshake(`connectToken=${rt.connectToken}`));
    const upgraded = await fresh.response({ head: true });
    assert.equal(upgraded.status, 101);
    assert.equal(upgraded.headers['sec-websocket-accept'], 's3pPLMBiTxaQ9kYGzzhZRbK+xOo=');
    fresh.destroy();

    const reused = await RawClient.open(rt.port);
    reused.send(get('/a.txt') + handshake(`connectToken=${rt.connectToken}`));
    assert.equal((await reused.response()).text, 'first file');
    assert.equal((await reused.response({ head: true })).status, 101);
    reused.destroy();

    const refused = await RawClient.open(rt.port);
    refused.send(get('/a.txt') + handshake('connectToken=wrong'));
    assert.equal((await refused.response()).text, 'first file');
    const answer = await refused.response();
    assert.notEqual(answer.status, 101);
    await refused.serverClosed();
  });
});

describe('large bodies in each resource mode', () => {
  const track = runtimeTracker();
  const big = crypto.randomBytes(24 << 20);
  const appFiles = { 'index.html': '<p>big</p>', 'big.bin': big };
  const ranges = [
    ['bytes=0-', 0, big.length],
    ['bytes=12345-9000000', 12345, 9000001],
    ['bytes=20000000-', 20000000, big.length],
    [`bytes=${big.length - 1}-${big.length + 100}`, big.length - 1, big.length],
  ];
  let packed;
  const packedRuntime = () => {
    if (packed) return packed;
    const appDir = makeApp({ config: cloudConfig(), files: appFiles });
    packed = path.join(tempDir('vexbloom-packed-'), 'app-runtime');
    packOrFail(['--app', appDir, '--runtime', runtimeBin, '--output', packed]);
    return packed;
  };
  const modes = {
    directory: () => startCloud({ files: appFiles }),
    bundle: async () => {
      const { runDir } = bundleDir({ config: cloudConfig(), files: appFiles });
      const rt = startRuntime({ appDir: runDir, dirMode: false });
      await rt.authInfo();
      return rt;
    },
    embedded: async () => {
      const rt = startRuntime({ bin: packedRuntime(), appDir: tempDir(), dirMode: false });
      await rt.authInfo();
      return rt;
    },
    // The program's file is then the loader's, so the bytes go out from the mapped image.
    'embedded, started through the dynamic loader': async () => {
      const loader = ['/lib64/ld-linux-x86-64.so.2', '/lib/ld-linux-aarch64.so.1'].find((f) => fs.existsSync(f));
      const runDir = tempDir();
      const child = spawn(loader, [packedRuntime(), `--path=${runDir}`], { cwd: runDir, stdio: ['ignore', 'pipe', 'pipe'] });
      const rt = new Runtime(child, runDir);
      await rt.authInfo();
      return rt;
    },
  };

  for (const [mode, start] of Object.entries(modes)) {
    test(`${mode}: the whole file and ranges of it arrive byte for byte on one connection`, async () => {
      const rt = track(await start());
      const client = await RawClient.open(rt.port);
      client.send(get('/big.bin'));
      const whole = await client.response({ timeout: bound(60000) });
      assert.equal(whole.status, 200);
      assert.equal(whole.body.length, big.length);
      assert.equal(sha(whole.body), sha(big));
      for (const [range, start, end] of ranges) {
        client.send(get('/big.bin', `Range: ${range}\r\n`));
        const part = await client.response({ timeout: bound(60000) });
        assert.equal(part.status, 206, range);
        assert.equal(part.headers['content-range'], `bytes ${start}-${end - 1}/${big.length}`, range);
        assert.equal(sha(part.body), sha(big.subarray(start, end)), range);
      }
      client.send(get('/big.bin', `Range: bytes=${big.length}-\r\n`));
      const past = await client.response();
      assert.equal(past.status, 416);
      assert.equal(past.headers['content-range'], `bytes */${big.length}`);
      client.destroy();
      await rt.stop();
    });
  }

  test('a client that stops reading mid-body does not keep others from being served', async () => {
    const rt = track(await modes.directory());
    const stalled = await RawClient.open(rt.port);
    stalled.socket.pause();
    stalled.send(get('/big.bin') + get('/index.html'));
    for (let i = 0; i < 3; ++i) {
      const other = await RawClient.open(rt.port);
      other.send(get('/index.html'));
      assert.equal((await other.response()).text, '<p>big</p>');
      other.destroy();
    }
    stalled.socket.resume();
    const whole = await stalled.response({ timeout: bound(60000) });
    assert.equal(sha(whole.body), sha(big));
    assert.equal((await stalled.response()).text, '<p>big</p>');
    stalled.destroy();
    await rt.stop();
  });
});
