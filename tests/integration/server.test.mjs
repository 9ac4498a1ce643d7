// The HTTP + WebSocket endpoint: binding, handshake rules, connection events, message path, idle exit.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { randomUUID } from 'node:crypto';
import { startCloud, startRuntime, makeApp, cloudConfig, Client, waitFor, waitForOutput, loggedCount } from './lib/runtime.mjs';
import { get, fakeOpener } from './lib/http.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function refusalStatus(opts) {
  try {
    const c = await Client.open(opts);
    await c.close();
    return 'accepted';
  } catch (e) {
    return e.statusCode ?? e.message;
  }
}

// A raw upgrade on a fresh socket: the Host (and Origin, when given) header is sent exactly as given.
// Resolves with the status and the response head.
function rawUpgradeHead(port, resource, host, origin) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1', () => {
      const originHeader = origin === undefined ? '' : `Origin: ${origin}\r\n`;
      sock.write(`GET ${resource} HTTP/1.1\r\nHost: ${host}\r\n${originHeader}Upgrade: websocket\r\nConnection: Upgrade\r\n` +
        'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n');
    });
    let data = '';
    sock.on('data', (d) => {
      data += d;
      const end = data.indexOf('\r\n\r\n');
      if (end >= 0) { sock.destroy(); resolve({ status: Number(data.split(' ')[1]), head: data.slice(0, end) }); }
    });
    sock.on('error', reject);
    sock.setTimeout(5000, () => { sock.destroy(); reject(new Error('no upgrade answer')); });
  });
}

const rawUpgrade = async (...args) => (await rawUpgradeHead(...args)).status;

describe('handshake outside cloud mode', () => {
  let rt; let page; const opener = fakeOpener();
  before(async () => {
    const appDir = makeApp({ config: cloudConfig({ defaultMode: 'browser' }), files: { 'index.html': 'x' } });
    rt = startRuntime({ appDir, args: ['--vex-dev-extension'], env: opener.env });
    await rt.authInfo();
    // Holding one page open keeps the idle watchdog away for the whole suite.
    page = await rt.connect();
  });
  after(async () => { await rt.stop(); });

  test('refusals are answered 400 and raise no event', async () => {
    const base = { port: rt.port, token: rt.token };
    const cases = [
      ['wrong token', { ...base, connectToken: 'not-the-token' }],
      ['missing token', { ...base, query: 'x=1' }],
      ['empty token', { ...base, query: 'connectToken=' }],
      ['foreign loopback host', { ...base, connectToken: rt.connectToken, host: `127.0.0.2:${rt.port}` }],
      ['machine name host', { ...base, connectToken: rt.connectToken, host: `myhost:${rt.port}` }],
      ['host in another case', { ...base, connectToken: rt.connectToken, host: `LOCALHOST:${rt.port}` }],
      ['unknown extension', { ...base, connectToken: rt.connectToken, extensionId: 'x' }],
      ['extension without token', { ...base, query: 'extensionId=js.vexbloom.devtools' }],
    ];
    for (const [name, opts] of cases) assert.equal(await refusalStatus(opts), 400, name);
    await sleep(100);
    assert.deepEqual(page.events.filter((e) => e.event !== 'appClientConnect' && e.event !== 'clientConnect'), []);
  });

  test('localhost and 127.0.0.1 hosts are accepted, with or without a port', async () => {
    for (const host of ['localhost', `localhost:${rt.port}`, '127.0.0.1', `127.0.0.1:${rt.port}`]) {
      assert.equal(await rawUpgrade(rt.port, `/?connectToken=${rt.connectToken}`, host), 101, host);
    }
  });

  test('pages of other sites are refused even with the token; pages of the app are accepted', async () => {
    const resource = `/?connectToken=${rt.connectToken}`;
    const cases = [
      [`127.0.0.1:${rt.port}`, `http://127.0.0.1:${rt.port}`, 101],
      [`localhost:${rt.port}`, `http://localhost:${rt.port}`, 101],
      [`127.0.0.1:${rt.port}`, `http://localhost:${rt.port}`, 101],
      [`127.0.0.1:${rt.port}`, 'http://evil.example', 400],
      [`127.0.0.1:${rt.port}`, `http://127.0.0.1:${rt.port + 1}`, 400],
      [`127.0.0.1:${rt.port}`, 'null', 400],
    ];
    for (const [host, origin, status] of cases) assert.equal(await rawUpgrade(rt.port, resource, host, origin), status, origin);
  });

  test('a loaded extension id is accepted', async () => {
    const ext = await Client.open({ port: rt.port, token: rt.token, connectToken: rt.connectToken, extensionId: 'js.vexbloom.devtools' });
    const seen = await page.waitEvent('extClientConnect');
    assert.equal(seen.data, 'js.vexbloom.devtools');
    await ext.close();
    assert.equal((await page.waitEvent('extClientDisconnect')).data, 'js.vexbloom.devtools');
  });

  test('the token value ends at the first character outside [A-Za-z0-9_.-]', async () => {
    const c = await Client.open({ port: rt.port, token: rt.token, query: `a=1&connectToken=${rt.connectToken}%26more` });
    await c.close();
    assert.equal(await refusalStatus({ port: rt.port, query: `connectToken=%${rt.connectToken}` }), 400);
  });
});

describe('cloud mode', () => {
  let rt;
  before(async () => { rt = await startCloud({ files: { 'index.html': 'x' }, args: ['--vex-dev-extension'] }); });
  after(async () => { await rt.stop(); });

  test('any Host is accepted', async () => {
    for (const host of ['example.test', `127.0.0.2:${rt.port}`, 'myhost']) {
      assert.equal(await rawUpgrade(rt.port, `/?connectToken=${rt.connectToken}`, host), 101, host);
    }
  });

  test('a page may connect from the address it was served from, not from another site', async () => {
    const resource = `/?connectToken=${rt.connectToken}`;
    assert.equal(await rawUpgrade(rt.port, resource, `192.0.2.7:${rt.port}`, `http://192.0.2.7:${rt.port}`), 101);
    assert.equal(await rawUpgrade(rt.port, resource, `192.0.2.7:${rt.port}`, 'https://evil.example'), 400);
  });

  test('answers that end the connection say so, and no answer names the server library', async () => {
    const page = await get(rt.port, '/index.html');
    assert.equal(page.headers.connection, 'close');
    assert.equal(page.headers.server, undefined);
    const missing = await get(rt.port, '/missing.png');
    assert.equal(missing.status, 404);
    assert.equal(missing.headers.connection, 'close');

    const refused = await rawUpgradeHead(rt.port, '/?connectToken=wrong', `127.0.0.1:${rt.port}`);
    assert.equal(refused.status, 400);
    assert.match(refused.head, /^Connection: close$/mi);
    const accepted = await rawUpgradeHead(rt.port, `/?connectToken=${rt.connectToken}`, `127.0.0.1:${rt.port}`);
    assert.equal(accepted.status, 101);
    assert.match(accepted.head, /^Connection: Upgrade$/mi);
    for (const head of [refused.head, accepted.head]) assert.doesNotMatch(head, /^Server:|WebSocket\+\+/mi);
  });

  test('with tokenSecurity none and no allowedHosts, start-up warns about foreign hosts', async () => {
    await waitForOutput(rt, /WARNING .*Cloud mode with tokenSecurity "none" serves the access token to every page .*modes\.cloud\.allowedHosts/);
  });

  test('the bound port replaces port 0 in the page globals', async () => {
    const res = await get(rt.port, '/__vexbloom_globals.js');
    assert.match(res.text, new RegExp(`VX_PORT\\s*=\\s*${rt.port}\\b`));
  });

  test('connection events carry page and total counts', async () => {
    const a = await rt.connect();
    assert.equal((await a.waitEvent('appClientConnect')).data, 1);
    assert.equal((await a.waitEvent('clientConnect')).data, 1);
    const b = await rt.connect();
    assert.equal((await a.waitEvent('appClientConnect')).data, 2);
    assert.equal((await b.waitEvent('appClientConnect')).data, 2, 'the new page sees its own event');
    const ext = await rt.connect({ extensionId: 'js.vexbloom.devtools' });
    assert.equal((await a.waitEvent('extClientConnect')).data, 'js.vexbloom.devtools');
    assert.equal((await a.waitEvent('clientConnect', { match: (n) => n === 3 })).data, 3);
    await ext.close();
    assert.equal((await a.waitEvent('clientDisconnect')).data, 2);
    await b.close();
    assert.equal((await a.waitEvent('appClientDisconnect')).data, 1);
    assert.equal((await a.waitEvent('clientDisconnect')).data, 1);
    await a.close();
  });

  test('a second connection with the same extension id replaces the first', async () => {
    const page = await rt.connect();
    const opts = { extensionId: 'js.vexbloom.devtools' };
    await page.waitEvent('clientConnect', { match: (n) => n === 1 });
    const first = await rt.connect(opts);
    assert.equal((await page.waitEvent('clientConnect')).data, 2);
    const second = await rt.connect(opts);
    assert.equal((await page.waitEvent('clientConnect')).data, 2, 'one entry per id');
    await first.close();
    assert.equal((await page.waitEvent('clientDisconnect')).data, 1, 'closing either removes the id');
    await second.close();
    await page.close();
  });

  test('an extension that starts with a binary frame gets binary replies and events', async () => {
    const page = await rt.connect();
    const ext = await rt.connect({ extensionId: 'js.vexbloom.devtools', binary: true });
    const reply = await ext.request('server.getMounts');
    assert.equal(reply.data.success, true);
    page.binary = false;
    await page.call('events.broadcast', { event: 'ping', data: 7 });
    await ext.waitEvent('ping');
    const frames = ext.frames.filter((f) => f.msg.id === reply.id || f.msg.event === 'ping');
    assert.equal(frames.length, 2);
    assert.ok(frames.every((f) => f.isBinary));
    ext.binary = false;
    const later = await ext.request('server.getMounts');
    assert.ok(ext.frames.find((f) => f.msg.id === later.id).isBinary, 'the first frame decides');
    assert.ok(page.frames.every((f) => !f.isBinary), 'pages always get text');
    await ext.close();
    await page.close();
  });

  test('unreadable messages are dropped, logged, and the server keeps serving', async () => {
    const c = await rt.connect();
    const bad = [
      'not json', '{}', '[]', '"text"', '42', 'null', '{"id":"a","method":"server.getMounts"}',
      JSON.stringify({ id: 5, method: 'server.getMounts', accessToken: rt.token }),
      JSON.stringify({ id: 'a', method: ['server.getMounts'], accessToken: rt.token }),
      JSON.stringify({ id: 'a', method: 'server.getMounts', accessToken: null }),
      '{"id":"a","method":"server.getMounts","accessToken":"t" /* comment */}',
      '{"id":"a","method":"server.getMounts","accessToken":"t"} trailing',
      // Nesting that would overflow the stack when the reply is built.
      `{"id":"deep","method":"events.broadcast","accessToken":"${rt.token}","data":{"event":"x","data":${'['.repeat(1e6)}${']'.repeat(1e6)}}}`,
    ];
    for (const text of bad) c.send(text);
    c.send(Buffer.from([0xff, 0xfe, 0x00, 0x01]));
    const reply = await c.request('server.getMounts');
    assert.equal(reply.data.success, true);
    assert.equal(c.frames.filter((f) => f.msg.id !== undefined).length, 1, 'only the valid call was answered');
    await waitFor(() => loggedCount(rt.stdout, /VE_SR_UNBPARS/) >= bad.length, { timeout: 20000, what: 'parse errors logged' });
    await c.close();
  });

  test('replies come back in the order sent', async () => {
    const c = await rt.connect();
    const ids = Array.from({ length: 64 }, () => randomUUID());
    const replies = await Promise.all(ids.map((id) => c.request('server.getMounts', undefined, { id })));
    assert.equal(replies.length, 64);
    const order = c.frames.filter((f) => f.msg.id !== undefined).map((f) => f.msg.id);
    assert.deepEqual(order, ids);
    await c.close();
  });

  test('a message over 32,000,000 bytes closes only that connection; the limit itself passes', async () => {
    const other = await rt.connect();
    const c = await rt.connect();
    const head = JSON.stringify({ id: 'big', method: 'server.getMounts', accessToken: rt.token, data: { pad: '' } });
    const padTo = (n) => head.replace('"pad":""', `"pad":"${'x'.repeat(n - head.length)}"`);
    const exact = padTo(32_000_000);
    assert.equal(Buffer.byteLength(exact), 32_000_000);
    const answered = new Promise((resolve) => c.pending.set('big', resolve));
    c.send(exact);
    assert.equal((await answered).data.success, true);

    const closed = new Promise((resolve) => c.ws.once('close', (code) => resolve(code)));
    c.send(padTo(32_000_001));
    // 1009 when the close frame arrives before the reset of the unread rest.
    assert.ok([1006, 1009].includes(await closed));
    assert.equal((await other.call('server.getMounts')).success, true);
    await other.close();
  });
});

describe('cloud mode with allowedHosts', () => {
  let rt;
  before(async () => {
    rt = await startCloud({
      config: { modes: { cloud: { allowedHosts: ['App.Example.test', '192.0.2.7', '2001:db8::5'] } } },
      files: { 'index.html': 'x' },
    });
  });
  after(async () => { await rt.stop(); });

  const hostCases = (port) => [
    [`app.example.test:${port}`, true], [`APP.EXAMPLE.TEST:${port}`, true], ['192.0.2.7', true],
    [`[2001:db8::5]:${port}`, true], [`127.0.0.1:${port}`, true], [`localhost:${port}`, true], [`[::1]:${port}`, true],
    [`rebind.attacker.example:${port}`, false], ['app.example.test.attacker.example', false], ['192.0.2.8', false],
  ];

  test('HTTP requests naming another host are refused with 403 and get no token', async () => {
    for (const [host, allowed] of hostCases(rt.port)) {
      const res = await get(rt.port, '/__vexbloom_globals.js', { Host: host });
      assert.equal(res.status, allowed ? 200 : 403, host);
      assert.equal(res.text.includes(rt.token), allowed, host);
      assert.equal(res.headers.connection, 'close', host);
    }
    assert.equal((await get(rt.port, '/index.html', { Host: 'rebind.attacker.example' })).body.length, 0);
  });

  test('upgrades naming another host are refused, even from a page of that host with the token', async () => {
    for (const [host, allowed] of hostCases(rt.port)) {
      const status = await rawUpgrade(rt.port, `/?connectToken=${rt.connectToken}`, host, `http://${host}`);
      assert.equal(status, allowed ? 101 : 400, host);
    }
  });

  test('no warning about foreign hosts once they are listed', async () => {
    await waitForOutput(rt, /is available at /);
    assert.doesNotMatch(rt.stdout, /Cloud mode with tokenSecurity/);
  });
});

describe('allowedHosts of the wrong shape', () => {
  test('a value that is not a list serves only loopback names; entries that are not names match nothing', async () => {
    const [notList, badEntries] = await Promise.all([
      startCloud({ config: { allowedHosts: 'app.example.test' }, files: { 'index.html': 'x' } }),
      startCloud({ config: { allowedHosts: ['app.example.test', 5, ''] }, files: { 'index.html': 'x' } }),
    ]);
    try {
      await waitForOutput(notList, /WARNING .*allowedHosts must be an array of host names or addresses/);
      assert.equal((await get(notList.port, '/index.html', { Host: 'app.example.test' })).status, 403);
      assert.equal((await get(notList.port, '/index.html', { Host: `localhost:${notList.port}` })).status, 200);

      await waitForOutput(badEntries, /WARNING .*allowedHosts holds entries that are not host names or addresses/);
      assert.equal((await get(badEntries.port, '/index.html', { Host: 'app.example.test' })).status, 200);
      assert.equal((await get(badEntries.port, '/index.html', { Host: '5' })).status, 403);
      assert.equal((await get(badEntries.port, '/index.html', { Host: 'other.example' })).status, 403);
    } finally {
      await Promise.all([notList.stop(), badEntries.stop()]);
    }
  });
});

describe('binding and the navigation URL', () => {
  const urlCases = [
    ['/', (port) => `http://127.0.0.1:${port}/`],
    ['/pages/start.html', (port) => `http://127.0.0.1:${port}/pages/start.html`],
    ['https://example.test/app', () => 'https://example.test/app'],
  ];
  for (const [url, expected] of urlCases) {
    test(`url option ${url}`, async () => {
      const rt = await startCloud({ config: { url }, files: { 'index.html': 'x' } });
      try {
        await waitFor(() => rt.stdout.includes(expected(rt.port)), { what: `address ${expected(rt.port)} in the log` });
      } finally { await rt.stop(); }
    });
  }

  test('a port in use fails start-up with status 1 and tries no other port', async () => {
    const blocker = net.createServer();
    await new Promise((r) => blocker.listen(0, '127.0.0.1', r));
    const { port } = blocker.address();
    const appDir = makeApp({ config: cloudConfig({ defaultMode: 'browser', port }), files: { 'index.html': 'x' } });
    const rt = startRuntime({ appDir, env: { ...fakeOpener().env, DISPLAY: '' } });
    try {
      const info = await Promise.race([rt.exited, sleep(15000).then(() => null)]);
      assert.deepEqual(info, { code: 1, signal: null });
    } finally { await rt.stop(); blocker.close(); }
  });

  test('a configured fixed port is used as is', async () => {
    const probe = net.createServer();
    await new Promise((r) => probe.listen(0, '127.0.0.1', r));
    const { port } = probe.address();
    await new Promise((r) => probe.close(r));
    const rt = await startCloud({ config: { port }, files: { 'index.html': 'x' } });
    try {
      assert.equal(rt.port, port);
      assert.equal((await get(port, '/')).status, 200);
    } finally { await rt.stop(); }
  });
});

describe('idle exit', () => {
  test('browser mode ends 10 s after the last page leaves, unless one comes back; cloud never does', async () => {
    const opener = fakeOpener();
    const appDir = makeApp({ config: cloudConfig({ defaultMode: 'browser' }), files: { 'index.html': 'x' } });
    const browser = startRuntime({ appDir, env: opener.env });
    const cloud = await startCloud({ files: { 'index.html': 'x' } });
    try {
      await browser.authInfo();
      await (await cloud.connect()).close();

      await (await browser.connect()).close();
      await sleep(2000);
      const back = await browser.connect();
      await sleep(10000);
      assert.equal(browser.exitInfo, null, 'a page that reconnected within 10 s keeps the process');

      const left = Date.now();
      await back.close();
      const info = await Promise.race([browser.exited, sleep(15000).then(() => null)]);
      assert.deepEqual(info, { code: 0, signal: null });
      const waited = Date.now() - left;
      assert.ok(waited >= 9500 && waited < 14000, `exit after ${waited} ms`);
      assert.equal(cloud.exitInfo, null, 'cloud mode ignores disconnects');
    } finally {
      await browser.stop();
      await cloud.stop();
    }
  });
});
