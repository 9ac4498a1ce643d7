// Native-call dispatch: the order of checks, the window-mode restriction, reply shape, events.broadcast.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startCloud } from './lib/runtime.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const code = (out) => out?.error?.code;

async function withRuntime(config, body) {
  const rt = await startCloud({ config, files: { 'index.html': 'x' } });
  try {
    const c = await rt.connect();
    await body(c, rt);
    await c.close();
  } finally { await rt.stop(); }
}

describe('check order', () => {
  const cases = [
    // [configuration, method, token override, expected code or 'success']
    [{}, 'no.suchMethod', 'wrong', 'VE_RT_INVTOKN'],
    [{}, 'server.getMounts', '', 'VE_RT_INVTOKN'],
    [{ enableNativeAPI: false }, 'no.suchMethod', 'wrong', 'VE_RT_INVTOKN'],
    [{ enableNativeAPI: undefined }, 'server.getMounts', null, 'VE_RT_APIPRME'],
    [{ enableNativeAPI: false, nativeAllowList: [] }, 'no.suchMethod', null, 'VE_RT_APIPRME'],
    [{ nativeAllowList: ['app.exit', 'storage.*'] }, 'server.getMounts', null, 'VE_RT_NATPRME'],
    [{ nativeAllowList: ['app.exit', 'storage.*'] }, 'storage.nope', null, 'VE_RT_NATNTIM'],
    [{ nativeAllowList: [] }, 'server.getMounts', null, 'VE_RT_NATPRME'],
    [{ nativeAllowList: ['server.getMounts'] }, 'no.suchMethod', null, 'VE_RT_NATPRME'],
    [{ nativeAllowList: ['server.getMounts'], nativeBlockList: ['os.*'] }, 'server.getMounts', null, 'success'],
    [{ nativeAllowList: ['app.exit'], nativeBlockList: ['os.*'] }, 'server.getMounts', null, 'success'],
    [{ nativeAllowList: ['app.exit'], nativeBlockList: ['os.*'] }, 'os.getEnv', null, 'VE_RT_NATPRME'],
    [{ nativeAllowList: ['server.*'], nativeBlockList: ['server.getMounts'] }, 'server.getMounts', null, 'VE_RT_NATPRME'],
    [{ nativeBlockList: [] }, 'server.getMounts', null, 'success'],
    [{ nativeAllowList: ['*'] }, 'server.getMounts', null, 'VE_RT_NATPRME'],
    [{}, 'Server.getMounts', null, 'VE_RT_NATNTIM'],
    [{}, 'server.getmounts', null, 'VE_RT_NATNTIM'],
    [{}, '', null, 'VE_RT_NATNTIM'],
  ];
  for (const [config, method, token, expected] of cases) {
    test(`${JSON.stringify(config)} ${method || '(empty)'} -> ${expected}`, async () => {
      await withRuntime(config, async (c) => {
        const opts = token === null ? {} : { token };
        const out = await c.call(method, undefined, opts);
        if (expected === 'success') assert.equal(out.success, true);
        else assert.equal(code(out), expected, JSON.stringify(out));
        if (expected === 'VE_RT_NATPRME' || expected === 'VE_RT_NATNTIM') assert.match(out.error.message, new RegExp(method.replace('.', '\\.')));
      });
    });
  }
});

describe('dispatch in cloud mode', () => {
  let rt; let c;
  before(async () => { rt = await startCloud({ files: { 'index.html': 'x' } }); c = await rt.connect(); });
  after(async () => { await c.close(); await rt.stop(); });

  test('window methods are discarded outside window mode; unknown window names are not', async () => {
    for (const method of ['window.setTitle', 'window.snapshot', 'window.getSize']) {
      assert.deepEqual(await c.call(method, { title: 'x' }), {
        success: true, message: `Discarded. ${method} works within the window mode only`,
      });
    }
    assert.equal(code(await c.call('window.foo')), 'VE_RT_NATNTIM');
  });

  test('the reply echoes id and method and carries no token', async () => {
    const id = 'any id ✓ "quoted"';
    const reply = await c.request('server.getMounts', undefined, { id });
    assert.deepEqual(Object.keys(reply).sort(), ['data', 'id', 'method']);
    assert.equal(reply.id, id);
    assert.equal(reply.method, 'server.getMounts');
  });

  test('controller failures become VE_RT_NATRTER and the connection carries on', async () => {
    const noData = await c.call('server.mount');
    assert.equal(code(noData), 'VE_RT_NATRTER');
    assert.match(noData.error.message, /path/);
    const mistyped = await c.call('server.mount', { path: 7, target: '/tmp' });
    assert.equal(code(mistyped), 'VE_RT_NATRTER');
    assert.equal((await c.call('server.getMounts')).success, true);
  });

  test('a bad member is named: missing ones first, in order, then the first of the wrong type', async () => {
    const lead = 'Native method execution error occurred. ';
    const cases = [
      ['server.mount', { path: 7 }, 'Required parameter is missing: target'],
      ['server.mount', { path: 7, target: '/tmp' }, 'Parameter path must be a string'],
      ['server.mount', { path: '/m', target: ['/tmp'] }, 'Parameter target must be a string'],
      ['server.unmount', { path: { p: '/m' } }, 'Parameter path must be a string'],
      ['events.broadcast', { event: 5, data: 1 }, 'Parameter event must be a string'],
    ];
    for (const [method, data, message] of cases) {
      assert.deepEqual(await c.call(method, data), { error: { code: 'VE_RT_NATRTER', message: lead + message } },
        `${method} ${JSON.stringify(data)}`);
    }
    assert.deepEqual((await c.call('server.getMounts')).returnValue, {});
  });

  test('hostile inputs to every method of this area never stop the runtime', async () => {
    const inputs = [undefined, null, 1, 'x', [], {}, { path: null, target: null }, { path: {}, target: [] },
      { path: 'a'.repeat(100000), target: '\u0000' }, { event: 5 }, { event: null }];
    for (const method of ['server.mount', 'server.unmount', 'server.getMounts', 'events.broadcast']) {
      for (const data of inputs) {
        const out = await c.call(method, data);
        assert.ok(out.success === true || typeof out.error?.code === 'string', `${method} ${JSON.stringify(data)?.slice(0, 40)}`);
      }
    }
    assert.equal((await c.call('server.getMounts')).success, true);
  });
});

describe('events.broadcast', () => {
  let rt;
  before(async () => { rt = await startCloud({ files: { 'index.html': 'x' }, args: ['--vex-dev-extension'] }); });
  after(async () => { await rt.stop(); });

  test('reaches every page and extension, the sender included, with data null when absent', async () => {
    const a = await rt.connect();
    const b = await rt.connect();
    const ext = await rt.connect({ extensionId: 'js.vexbloom.devtools' });
    assert.deepEqual(await a.call('events.broadcast', { event: 'hello' }), { success: true });
    for (const client of [a, b, ext]) assert.deepEqual(await client.waitEvent('hello'), { event: 'hello', data: null });
    await a.call('events.broadcast', { event: 'withData', data: { n: [1, 2], s: 'é' } });
    assert.deepEqual((await ext.waitEvent('withData')).data, { n: [1, 2], s: 'é' });
    await Promise.all([a.close(), b.close(), ext.close()]);
  });

  test('without event: VE_RT_NATRTER naming it, and nothing is sent', async () => {
    const a = await rt.connect();
    const b = await rt.connect();
    for (const data of [undefined, {}, { event: null, data: 1 }]) {
      const out = await a.call('events.broadcast', data);
      assert.equal(code(out), 'VE_RT_NATRTER');
      assert.match(out.error.message, /event/);
    }
    await sleep(100);
    assert.deepEqual(b.events.filter((e) => !/Connect$/.test(e.event)), []);
    await Promise.all([a.close(), b.close()]);
  });

  test('a page that connects after an event never receives it', async () => {
    const a = await rt.connect();
    await a.call('events.broadcast', { event: 'early' });
    const late = await rt.connect();
    await a.call('events.broadcast', { event: 'marker' });
    await late.waitEvent('marker');
    assert.equal(late.events.some((e) => e.event === 'early'), false);
    await Promise.all([a.close(), late.close()]);
  });
});
