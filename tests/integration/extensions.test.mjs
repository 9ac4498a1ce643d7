// Extensions: which ids may connect, the processes started for them, their input and events.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { FakePrograms } from './lib/fake-programs.mjs';
import { bound, makeApp, cloudConfig, startRuntime, startCloud, waitFor } from './lib/runtime.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const extSource = fs.readFileSync(path.join(here, 'fixtures/ext.mjs'));
// The fixture loads ws from here, wherever the app directory is.
const extEnv = { VEXBLOOM_TEST_MODULES: path.join(here, 'package.json') };
const extCommand = 'node ${VX_PATH}/ext.mjs ${VX_PATH}';

const missing = (name) => ({
  error: { code: 'VE_RT_NATRTER', message: `Native method execution error occurred. Required parameter is missing: ${name}` },
});
const notString = (name) => ({
  error: { code: 'VE_RT_NATRTER', message: `Native method execution error occurred. Parameter ${name} must be a string` },
});
const notConnected = (id) => ({ error: { code: 'VE_EX_EXTNOTC', message: `${id} is not connected yet` } });

function isGone(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return true;
  }
  try {
    return fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').startsWith('Z');
  } catch {
    return true;
  }
}

// The start-up inputs the fixture saved, one per started extension process: {pid: text}.
function savedInputs(appDir) {
  const inputs = {};
  for (const name of fs.readdirSync(appDir)) {
    const m = /^ext-input-(\d+)\.txt$/.exec(name);
    if (m) inputs[m[1]] = fs.readFileSync(path.join(appDir, name), 'utf8');
  }
  return inputs;
}

describe('without extensions enabled', () => {
  let rt;
  before(async () => {
    rt = await startCloud({ config: { extensions: [{ id: 'ext.off', commandLinux: 'touch ${VX_PATH}/started' }] } });
  });
  after(async () => { await rt.stop(); });

  test('nothing is loaded or started and no extension may connect', async () => {
    const page = await rt.connect();
    assert.deepEqual(await page.call('extensions.getStats'), { success: true, returnValue: { loaded: [], connected: [] } });
    await assert.rejects(rt.connect({ extensionId: 'ext.off' }), { statusCode: 400 });
    assert.deepEqual(await page.call('extensions.dispatch', { extensionId: 'ext.off', event: 'x' }), notConnected('ext.off'));
    assert.deepEqual(await page.call('extensions.broadcast', { event: 'x' }), { success: true });
    await sleep(200);
    assert.equal(fs.existsSync(path.join(rt.appDir, 'started')), false);
  });
});

describe('extension processes', () => {
  let rt;
  let page;
  const config = {
    enableExtensions: true,
    extensions: [
      { id: 'ext.main', commandLinux: extCommand, command: 'touch ${VX_PATH}/command-ran' },
      { id: 'ext.idonly' },
      { id: null, command: 'touch ${VX_PATH}/null-id-ran' },
      { command: 'touch ${VX_PATH}/no-id-ran' },
      { id: 'ext.twice', command: extCommand },
      { id: 'ext.twice', command: extCommand },
    ],
  };
  const pong = async (extensionId, data) => {
    const wait = page.waitEvent('pong', { match: (d) => d.from === extensionId && d.got?.n === data.n });
    assert.deepEqual(await page.call('extensions.dispatch', { extensionId, event: 'ping', data }), { success: true });
    return (await wait).data;
  };

  before(async () => {
    rt = await startCloud({ config, files: { 'ext.mjs': extSource }, env: extEnv });
    page = await rt.connect();
    await waitFor(async () => {
      const { connected } = (await page.call('extensions.getStats')).returnValue;
      return connected.includes('ext.main') && connected.includes('ext.twice');
    }, { what: 'extensions to connect' });
  });
  after(async () => {
    await rt.stop();
    for (const pid of Object.keys(savedInputs(rt.appDir))) {
      try { process.kill(Number(pid), 'SIGKILL'); } catch { /* ended */ }
    }
  });

  test('each started process reads one compact JSON line without a line break, then end of input', async () => {
    // Both ext.twice processes start, but one connection is enough for the setup to go on.
    const inputs = await waitFor(() => {
      const found = Object.values(savedInputs(rt.appDir));
      return found.length === 3 && found.every((text) => text.endsWith('}')) && found;
    }, { what: 'three extension inputs' });
    const expected = (id) =>
      `{"vxConnectToken":"${rt.connectToken}","vxExtensionId":"${id}","vxPort":"${rt.port}","vxToken":"${rt.token}"}`;
    assert.deepEqual(inputs.sort(), [expected('ext.main'), expected('ext.twice'), expected('ext.twice')].sort());
  });

  test('only commandLinux runs, entries without an id are ignored', async () => {
    for (const marker of ['command-ran', 'null-id-ran', 'no-id-ran']) {
      assert.equal(fs.existsSync(path.join(rt.appDir, marker)), false, marker);
    }
  });

  test('getStats lists loaded ids in order with duplicates and connected ids ascending', async () => {
    const ext = await rt.connect({ extensionId: 'ext.idonly' });
    assert.equal((await page.waitEvent('extClientConnect', { match: (d) => d === 'ext.idonly' })).data, 'ext.idonly');
    assert.deepEqual(await page.call('extensions.getStats', { ignored: 1 }), {
      success: true,
      returnValue: { loaded: ['ext.main', 'ext.idonly', 'ext.twice', 'ext.twice'], connected: ['ext.idonly', 'ext.main', 'ext.twice'] },
    });
    await ext.close();
    await page.waitEvent('extClientDisconnect', { match: (d) => d === 'ext.idonly' });
    await assert.rejects(rt.connect({ extensionId: 'ext.unknown' }), { statusCode: 400 });
  });

  test('dispatch from a page reaches the extension, whose broadcast reaches the page', async () => {
    const got = await pong('ext.main', { n: 1, text: 'ünï' });
    assert.deepEqual(got.got, { n: 1, text: 'ünï' });
    assert.equal(got.pid, rt.pid);
  });

  test('extension output is copied to the runtime streams without spawnedProcess events', async () => {
    await waitFor(() => rt.stdout.includes('ext ext.main says hello\n') && rt.stderr.includes('ext ext.main complains\n'),
      { what: 'extension output' });
    await pong('ext.main', { n: 2 });
    await waitFor(() => rt.stdout.includes('ext ext.main got ping\n'), { what: 'ping output' });
    await sleep(100);
    assert.deepEqual(page.events.filter((e) => e.event === 'spawnedProcess'), []);
  });

  test('app.broadcast skips extensions; events.broadcast and extensions.broadcast reach them', async () => {
    await page.call('app.broadcast', { event: 'pagesOnly' });
    await page.call('events.broadcast', { event: 'everyone' });
    assert.deepEqual(await page.call('extensions.broadcast', { event: 'extOnly', data: [1] }), { success: true });
    const { seen } = await pong('ext.main', { n: 3 });
    assert.ok(seen.includes('everyone') && seen.includes('extOnly'), JSON.stringify(seen));
    assert.ok(!seen.includes('pagesOnly'), JSON.stringify(seen));
    await page.waitEvent('everyone');
    assert.deepEqual(page.events.filter((e) => e.event === 'extOnly'), []);
  });

  test('dispatch and broadcast refuse bad input', async () => {
    const cases = [
      ['extensions.dispatch', undefined, missing('extensionId')],
      ['extensions.dispatch', {}, missing('extensionId')],
      ['extensions.dispatch', { event: 'e' }, missing('extensionId')],
      ['extensions.dispatch', { extensionId: null, event: 'e' }, missing('extensionId')],
      ['extensions.dispatch', { extensionId: 'ext.main' }, missing('event')],
      ['extensions.dispatch', { extensionId: 'ext.main', event: null }, missing('event')],
      ['extensions.dispatch', { extensionId: 5, event: 'e' }, notString('extensionId')],
      ['extensions.dispatch', { extensionId: 'ext.main', event: ['e'] }, notString('event')],
      ['extensions.dispatch', { extensionId: 'ext.idonly', event: 'e' }, notConnected('ext.idonly')],
      ['extensions.dispatch', { extensionId: 'nobody', event: 'e', data: 1 }, notConnected('nobody')],
      ['extensions.broadcast', undefined, missing('event')],
      ['extensions.broadcast', { data: 1 }, missing('event')],
      ['extensions.broadcast', { event: null }, missing('event')],
      ['extensions.broadcast', { event: {} }, notString('event')],
    ];
    for (const [method, data, expected] of cases) {
      assert.deepEqual(await page.call(method, data), expected, `${method} ${JSON.stringify(data)}`);
    }
  });

  test('app.exit ends every extension process', async () => {
    const pids = Object.keys(savedInputs(rt.appDir)).map(Number);
    assert.equal(pids.length, 3);
    assert.ok(pids.every((pid) => !isGone(pid)), 'extensions run before the exit');
    page.send({ id: 'bye', method: 'app.exit', accessToken: rt.token, data: { code: 4 } });
    assert.equal((await rt.exited).code, 4);
    await waitFor(() => pids.every(isGone), { timeout: 5000, what: 'extension processes to end' });
  });
});

describe('configuration errors', () => {
  const bad = [
    ['an extensions value that is not an array', { id: 'x' }],
    ['an entry that is not an object', ['x']],
    ['an id that is not a string', [{ id: 5 }]],
    ['a command that is not a string', [{ id: 'x', commandLinux: ['node'] }]],
  ];
  for (const [what, extensions] of bad) {
    test(`${what} stops the start with a clear message and starts nothing`, async () => {
      const good = { id: 'first', commandLinux: 'touch ${VX_PATH}/started' };
      const list = Array.isArray(extensions) ? [good, ...extensions] : extensions;
      const appDir = makeApp({ config: cloudConfig({ enableExtensions: true, extensions: list }) });
      const fakes = new FakePrograms();
      fakes.add('zenity');
      const rt = startRuntime({ appDir, env: fakes.env() });
      let hung = false;
      const timer = setTimeout(() => { hung = true; rt.stop(); }, bound(10000));
      const { code } = await rt.exited;
      clearTimeout(timer);
      assert.equal(hung, false);
      assert.equal(code, 1);
      await waitFor(() => /extensions: /.test(rt.stdout + rt.stderr), { what: 'the extensions error' });
      const box = fakes.calls('zenity')[0] || [];
      assert.ok(box.some((arg) => arg.includes('Unable to load configuration')), `message box arguments: ${box}`);
      fakes.remove();
      await sleep(100);
      assert.equal(fs.existsSync(path.join(appDir, 'started')), false);
    });
  }
});
