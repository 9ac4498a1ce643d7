// The app area: process control, configuration, page broadcasts and the standard streams.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeApp, cloudConfig, startRuntime, startCloud, waitFor, Client } from './lib/runtime.mjs';

const quiet = { logging: { enabled: false, writeToLogFile: false } };
const missing = (name) => ({
  error: { code: 'VE_RT_NATRTER', message: `Native method execution error occurred. Required parameter is missing: ${name}` },
});
// A member of the wrong type or out of range is named with what it must be.
const bad = (text) => ({ error: { code: 'VE_RT_NATRTER', message: `Native method execution error occurred. Parameter ${text}` } });

// Collects the raw bytes a stream delivers, so byte counts can be checked exactly.
function collect(stream) {
  const chunks = [];
  stream.on('data', (d) => chunks.push(d));
  return () => Buffer.concat(chunks);
}

async function startWithStdin(config = {}) {
  const rt = startRuntime({ appDir: makeApp({ config: cloudConfig(config) }), stdin: 'pipe' });
  await rt.authInfo();
  return rt;
}

describe('app methods on a running runtime', () => {
  let rt;
  let page;
  let stdout;
  let stderr;
  before(async () => {
    rt = await startCloud({ config: quiet });
    stdout = collect(rt.child.stdout);
    stderr = collect(rt.child.stderr);
    page = await rt.connect();
  });
  after(async () => { await rt.stop(); });

  test('getProcessId answers the runtime process id', async () => {
    assert.deepEqual(await page.call('app.getProcessId'), { success: true, returnValue: rt.pid });
  });

  test('getConfig answers the configuration with the port actually bound', async () => {
    const out = await page.call('app.getConfig');
    assert.equal(out.success, true);
    assert.equal(out.returnValue.applicationId, 'js.vexbloom.test');
    assert.equal(out.returnValue.defaultMode, 'cloud');
    assert.equal(out.returnValue.port, rt.port);
  });

  test('writeProcessOutput and writeProcessError write the text unchanged', async () => {
    const start = { out: stdout().length, err: stderr().length };
    // The reply can overtake the bytes on their way through the pipe.
    const arrived = (read, from, count) => waitFor(() => read().length >= from + count && read().subarray(from));
    assert.deepEqual(await page.call('app.writeProcessOutput', { data: 'Z' }), { success: true, message: 'Wrote data to stdout' });
    assert.deepEqual(await arrived(stdout, start.out, 1), Buffer.from('Z'));

    const text = 'é€😀\nline two\n\0end';
    assert.deepEqual(await page.call('app.writeProcessOutput', { data: '' }), { success: true, message: 'Wrote data to stdout' });
    await page.call('app.writeProcessOutput', { data: text });
    assert.deepEqual(await arrived(stdout, start.out + 1, Buffer.byteLength(text)), Buffer.from(text));

    assert.deepEqual(await page.call('app.writeProcessError', { data: 'E' }), { success: true, message: 'Wrote data to stderr' });
    assert.deepEqual(await arrived(stderr, start.err, 1), Buffer.from('E'));

    await sleep(100);
    assert.equal(stdout().length, start.out + 1 + Buffer.byteLength(text));
    assert.equal(stderr().length, start.err + 1);
  });

  test('bad input gets a clear error and writes nothing', async () => {
    const before = { out: stdout().length, err: stderr().length };
    const cases = [
      ['app.writeProcessOutput', undefined, missing('data')],
      ['app.writeProcessOutput', null, missing('data')],
      ['app.writeProcessOutput', 'text', missing('data')],
      ['app.writeProcessOutput', {}, missing('data')],
      ['app.writeProcessOutput', { data: null }, missing('data')],
      ['app.writeProcessOutput', { data: 5 }, bad('data must be a string')],
      ['app.writeProcessOutput', { data: ['a'] }, bad('data must be a string')],
      ['app.writeProcessError', { data: null }, missing('data')],
      ['app.writeProcessError', { data: { a: 1 } }, bad('data must be a string')],
      ['app.broadcast', undefined, missing('event')],
      ['app.broadcast', { event: null, data: 1 }, missing('event')],
      ['app.broadcast', { event: 7 }, bad('event must be a string')],
      ['app.readProcessInput', { readAll: 'yes' }, bad('readAll must be a boolean')],
      ['app.readProcessInput', { readAll: 1 }, bad('readAll must be a boolean')],
      ['app.exit', { code: '3' }, bad('code must be a number')],
      ['app.exit', { code: true }, bad('code must be a number')],
      ['app.exit', { code: [3] }, bad('code must be a number')],
      ['app.exit', { code: 1e20 }, bad('code must fit a 32-bit integer')],
      ['app.exit', { code: -1e300 }, bad('code must fit a 32-bit integer')],
      ['app.exit', { code: 2 ** 40 }, bad('code must fit a 32-bit integer')],
    ];
    for (const [method, data, expected] of cases) {
      assert.deepEqual(await page.call(method, data), expected, `${method} ${JSON.stringify(data)}`);
    }
    await sleep(100);
    assert.equal(stdout().length, before.out);
    assert.equal(stderr().length, before.err);
    assert.equal(rt.exitInfo, null);
  });

  test('readProcessInput answers an empty text when standard input is closed', async () => {
    assert.deepEqual(await page.call('app.readProcessInput'), { success: true, returnValue: '' });
    assert.deepEqual(await page.call('app.readProcessInput', { readAll: true }), { success: true, returnValue: '' });
  });
});

describe('app.broadcast', () => {
  let rt;
  before(async () => {
    rt = await startCloud({ config: { enableExtensions: true, extensions: [{ id: 'probe' }] } });
  });
  after(async () => { await rt.stop(); });

  test('reaches every page but no extension', async () => {
    const a = await rt.connect();
    const b = await rt.connect();
    const ext = await rt.connect({ extensionId: 'probe' });
    assert.deepEqual(await a.call('app.broadcast', { event: 'hello', data: { x: [1, 'two'] } }), { success: true });
    assert.deepEqual(await a.call('app.broadcast', { event: 'bare' }), { success: true });
    // A broadcast to everyone afterwards: once the extension has it, it would have had the others too.
    await a.call('events.broadcast', { event: 'marker' });
    for (const client of [a, b]) {
      assert.deepEqual((await client.waitEvent('hello')).data, { x: [1, 'two'] });
      assert.equal((await client.waitEvent('bare')).data, null);
    }
    await ext.waitEvent('marker');
    assert.deepEqual(ext.events.filter((e) => e.event === 'hello' || e.event === 'bare'), []);
    await Promise.all([a.close(), b.close(), ext.close()]);
  });
});

describe('app.readProcessInput', () => {
  test('reads one line, or all lines up to an empty one', async () => {
    const rt = await startWithStdin();
    try {
      const page = await rt.connect();
      rt.child.stdin.write('a\nb\nx\n\nc\n');
      const read = async (data) => (await page.call('app.readProcessInput', data)).returnValue;
      assert.equal(await read(), 'a');
      assert.equal(await read({ readAll: true }), 'b\nx\n');
      assert.equal(await read({ readAll: false }), 'c');
      rt.child.stdin.end('tail');
      assert.equal(await read({ readAll: true }), 'tail\n');
      assert.equal(await read({ readAll: null }), '');
    } finally {
      await rt.stop();
    }
  });

  test('waits for a line that has not arrived yet', async () => {
    const rt = await startWithStdin();
    try {
      const page = await rt.connect();
      const reply = page.call('app.readProcessInput');
      await sleep(200);
      rt.child.stdin.write('late line\nnext\n');
      assert.deepEqual(await reply, { success: true, returnValue: 'late line' });
    } finally {
      await rt.stop();
    }
  });
});

describe('ending the process', () => {
  const cases = [
    { data: { code: 3 }, status: 3 },
    { data: undefined, status: 0 },
    { data: { code: null }, status: 0 },
    { data: { code: 0 }, status: 0 },
    { data: { code: 42.9 }, status: 42 },
  ];
  for (const { data, status } of cases) {
    test(`app.exit with ${JSON.stringify(data)} exits with status ${status} and sends no reply`, async () => {
      const rt = await startCloud({ config: quiet });
      const page = await rt.connect();
      page.send({ id: 'exit', method: 'app.exit', accessToken: rt.token, ...(data && { data }) });
      const { code, signal } = await rt.exited;
      assert.deepEqual({ code, signal }, { code: status, signal: null });
      await page.closed;
      assert.deepEqual(page.frames.filter((f) => f.msg.id !== undefined), []);
    });
  }

  test('app.exit stops the server before the process ends', async () => {
    const rt = await startCloud({ config: quiet });
    const page = await rt.connect();
    page.send({ id: '1', method: 'app.exit', accessToken: rt.token, data: { code: 5 } });
    assert.equal((await rt.exited).code, 5);
    await assert.rejects(Client.open({ port: rt.port, token: rt.token, connectToken: rt.connectToken }));
  });

  test('app.killProcess ends the process through SIGINT', async () => {
    const rt = await startCloud({ config: quiet });
    const page = await rt.connect();
    page.send({ id: '1', method: 'app.killProcess', accessToken: rt.token });
    assert.equal((await rt.exited).code, 130);
  });
});
