// Start-up, configuration, page globals, tokens, auth-info export, logging and run modes,
// all through the real binary.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { describe, test } from 'node:test';
import { cloudConfig, makeApp, startCloud, startRuntime, waitFor, waitForOutput, runtimeTracker } from './lib/runtime.mjs';
import { FakePrograms } from './lib/fake-programs.mjs';

const track = runtimeTracker();

const start = (opts) => track(startRuntime(opts));
const cloud = async (opts) => track(await startCloud(opts));

async function exitOf(rt, timeout = 10000) {
  const timer = setTimeout(() => rt.stop(), timeout);
  const info = await rt.exited;
  clearTimeout(timer);
  return info;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Runs a page globals script and returns its variables as plain values of this realm.
function evalGlobals(script) {
  const context = {};
  vm.runInNewContext(script, context);
  return JSON.parse(JSON.stringify(context));
}

async function fetchGlobals(rt) {
  const res = await fetch(rt.url('/__vexbloom_globals.js'));
  assert.equal(res.status, 200);
  return res.text();
}

describe('run modes', () => {
  test('cloud mode serves and logs its address', async () => {
    const rt = await cloud({ files: { 'index.html': '<p>hi</p>' } });
    const [, port] = await waitForOutput(rt, /js\.vexbloom\.test is available at http:\/\/[^\s:]+:(\d+)/);
    assert.equal(Number(port), rt.port);
    // The record ends with its message: no source location, no user@host.
    assert.match(rt.stdout, /^INFO \d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} js\.vexbloom\.test is available at http:\/\/127\.0\.0\.1:\d+$/m);
    const res = await fetch(rt.url('/index.html'));
    assert.equal(await res.text(), '<p>hi</p>');
  });

  test('a missing configuration still starts, with the command line as configuration', async () => {
    const appDir = makeApp();
    const rt = start({ appDir, args: ['--mode=cloud', '--enable-server', '--port=0', '--export-auth-info', '--logging-write-to-log-file=false'] });
    await rt.authInfo();
    await waitForOutput(rt, /VE_CF_UNBLDCF: Unable to load the \/vexbloom\.config\.json configuration file\. Framework defaults will be loaded\./);
    await waitForOutput(rt, /js\.vexbloom\.framework is available at /);
  });

  test('an unsupported --mode is logged and the configured mode is kept', async () => {
    const rt = await cloud({ args: ['--mode=kiosk'] });
    await waitForOutput(rt, /VE_CF_UNSUPMD: Unsupported mode: kiosk\. The default mode \(window\) is selected\./);
    await waitForOutput(rt, /is available at /);
  });

  test('enableServer false idles without a server', async () => {
    const appDir = makeApp({ config: cloudConfig({ enableServer: false, port: undefined }) });
    const rt = start({ appDir });
    const info = await rt.authInfo();
    assert.deepEqual(Object.keys(info), ['vxConnectToken', 'vxToken']);
    await sleep(300);
    assert.equal(rt.exitInfo, null);
    assert.doesNotMatch(rt.stdout, /is available at/);
  });

  test('browser mode opens the served address with the desktop opener', async () => {
    const fakes = new FakePrograms();
    fakes.add('xdg-open');
    try {
      const appDir = makeApp({ config: cloudConfig({ defaultMode: 'browser', url: '/start.html' }) });
      const rt = start({ appDir, env: fakes.env() });
      const { vxPort } = await rt.authInfo();
      const [url] = await fakes.waitForCall('xdg-open');
      assert.match(url, new RegExp(`^http://(127\\.0\\.0\\.1|localhost):${vxPort}/start\\.html$`));
      process.kill(rt.pid, 'SIGTERM');
      assert.equal((await exitOf(rt)).code, 143);
    } finally {
      fakes.remove();
    }
  });

  test('window mode without a web view falls back to chrome', async () => {
    const fakes = new FakePrograms();
    const browser = fakes.add('fake-chrome');
    try {
      const appDir = makeApp({ config: cloudConfig({ defaultMode: 'window', tryFallbackModes: true, modes: { chrome: { browserBinary: browser } } }) });
      const rt = start({ appDir, env: fakes.env({ DISPLAY: '', WAYLAND_DISPLAY: '' }) });
      const { vxPort } = await rt.authInfo();
      const args = await fakes.waitForCall('fake-chrome');
      assert.ok(args.some((a) => new RegExp(`^--app=http://127\\.0\\.0\\.1:${vxPort}/?$`).test(a)), args.join(' '));
      assert.ok(args.includes(`--user-data-dir=${path.join(appDir, '.tmp/chromedata')}`), args.join(' '));
      await waitForOutput(rt, /GTK could not open the display \(DISPLAY is not set\)/);
      await waitForOutput(rt, /The window mode failed; trying the chrome mode\./);
      const globals = evalGlobals(await fetchGlobals(rt));
      assert.equal(globals.VX_MODE, 'chrome');
    } finally {
      fakes.remove();
    }
  });

  const chromeInstalled = ['/usr/bin/google-chrome-stable', '/usr/bin/google-chrome', '/usr/bin/chromium', '/usr/bin/chromium-browser', '/snap/bin/chromium']
    .some((p) => fs.existsSync(p));

  test('window and chrome both failing end in browser mode, warnings in order', { skip: chromeInstalled && 'a Chrome binary is installed' }, async () => {
    const fakes = new FakePrograms();
    fakes.add('xdg-open');
    try {
      const appDir = makeApp({ config: cloudConfig({ defaultMode: 'window', tryFallbackModes: true }) });
      const rt = start({ appDir, env: fakes.env({ DISPLAY: '' }) });
      await fakes.waitForCall('xdg-open');
      const first = rt.stdout.indexOf('The window mode failed; trying the chrome mode.');
      const second = rt.stdout.indexOf('The chrome mode failed; trying the browser mode.');
      assert.ok(first >= 0 && second > first, rt.stdout);
    } finally {
      fakes.remove();
    }
  });

  test('tryFallbackModes inside the window object only has no effect', async () => {
    const fakes = new FakePrograms();
    fakes.add('zenity');
    try {
      const appDir = makeApp({ config: cloudConfig({ defaultMode: 'window', modes: { window: { tryFallbackModes: true } } }) });
      const rt = start({ appDir, env: fakes.env({ DISPLAY: '' }) });
      assert.equal((await exitOf(rt)).code, 1);
      const texts = fakes.calls('zenity').flat().join('\n');
      assert.match(texts, /Unable to create a webview instance/);
      assert.match(texts, /Window mode needs a graphical display, and none could be opened/);
    } finally {
      fakes.remove();
    }
  });
});

describe('fatal start-up errors', () => {
  test('an invalid configuration shows a message box and exits 1', async () => {
    const fakes = new FakePrograms();
    fakes.add('zenity');
    try {
      const appDir = makeApp({ rawConfig: '{"defaultMode": "cloud",}' });
      const rt = start({ appDir, env: fakes.env({ DISPLAY: process.env.DISPLAY || ':0' }) });
      assert.equal((await exitOf(rt)).code, 1);
      const file = path.join(appDir, 'vexbloom.config.json');
      const message = `VE_CF_UNBPRCF: Unable to parse the config file: ${file}, line 1, column 25: `;
      await waitForOutput(rt, new RegExp(message.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
      const texts = fakes.calls('zenity').flat().join('\n');
      assert.match(texts, /Unable to load configuration/);
      assert.match(texts, /The application configuration file cannot be loaded due to a JSON parsing error\./);
    } finally {
      fakes.remove();
    }
  });

  test('a port already in use shows the server message box', async () => {
    const first = await cloud();
    const fakes = new FakePrograms();
    fakes.add('zenity');
    try {
      const appDir = makeApp({ config: cloudConfig({ port: first.port }) });
      const rt = start({ appDir, env: fakes.env({ DISPLAY: process.env.DISPLAY || ':0' }) });
      assert.equal((await exitOf(rt)).code, 1);
      const texts = fakes.calls('zenity').flat().join('\n');
      assert.match(texts, /Unable to start server/);
      assert.match(texts, new RegExp(`Vexbloomjs can't initialize the application server on port: ${first.port}`));
    } finally {
      fakes.remove();
    }
  });
});

describe('signals', () => {
  for (const [signal, status] of [['SIGINT', 130], ['SIGTERM', 143]]) {
    test(`${signal} ends the process with ${status}`, async () => {
      const rt = await cloud();
      process.kill(rt.pid, signal);
      const info = await exitOf(rt);
      assert.equal(info.code, status);
    });
  }
});

describe('auth info and tokens', () => {
  test('the auth-info file is owner-only, ordered and carries the real port', async () => {
    const rt = await cloud();
    const file = path.join(rt.appDir, '.tmp/auth_info.json');
    const text = fs.readFileSync(file, 'utf8');
    assert.match(text, /^\{"vxConnectToken":"[-_0-9A-Za-z]{49}","vxPort":\d+,"vxToken":"[-_0-9A-Za-z]{47}\.[-_0-9A-Za-z]{49}"\}$/);
    const info = JSON.parse(text);
    assert.ok(info.vxPort > 0);
    assert.equal(info.vxToken.split('.')[1], info.vxConnectToken);
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    // The file is written before the line that reports it, so the line may still be on its way.
    const exported = new RegExp(`Auth info was exported to ${file.replace(/[.]/g, '\\.')}`);
    await waitFor(() => exported.test(rt.stdout), { what: 'the export log line' });
    assert.equal((await fetch(rt.url('/__vexbloom_globals.js'))).status, 200);
  });

  test('an existing world-readable auth-info file is rewritten owner-only', async () => {
    const appDir = makeApp({ config: cloudConfig(), files: { '.tmp/auth_info.json': 'old' } });
    fs.chmodSync(path.join(appDir, '.tmp/auth_info.json'), 0o644);
    const rt = start({ appDir });
    await rt.authInfo();
    assert.equal(fs.statSync(path.join(appDir, '.tmp/auth_info.json')).mode & 0o777, 0o600);
  });

  test('the auth-info file exists before the first extension starts', async () => {
    const appDir = makeApp();
    const seen = path.join(appDir, 'seen.txt');
    const probe = `if [ -f '${appDir}/.tmp/auth_info.json' ]; then echo present > '${seen}'; else echo absent > '${seen}'; fi`;
    fs.writeFileSync(path.join(appDir, 'vexbloom.config.json'), JSON.stringify(cloudConfig({
      enableExtensions: true,
      extensions: [{ id: 'js.vexbloom.probe', commandLinux: probe }],
    })));
    const rt = start({ appDir });
    await rt.authInfo();
    await waitFor(() => fs.existsSync(seen) && fs.readFileSync(seen, 'utf8').trim(), { what: 'the probe extension' });
    assert.equal(fs.readFileSync(seen, 'utf8').trim(), 'present');
  });

  test('two runs have different tokens', async () => {
    const a = await cloud();
    const b = await cloud();
    assert.notEqual(a.token, b.token);
    assert.notEqual(a.connectToken, b.connectToken);
  });

  test('one-time token security hands the token to the first globals script only', async () => {
    const rt = await cloud({ config: { tokenSecurity: undefined } });
    const first = evalGlobals(await fetchGlobals(rt));
    const second = evalGlobals(await fetchGlobals(rt));
    assert.equal(first.VX_TOKEN, rt.token);
    assert.equal(second.VX_TOKEN, '');
  });

  test('tokenSecurity none hands the token out every time; One-Time counts as none', async () => {
    for (const tokenSecurity of ['none', 'One-Time']) {
      const rt = await cloud({ config: { tokenSecurity } });
      for (let i = 0; i < 3; i++) assert.equal(evalGlobals(await fetchGlobals(rt)).VX_TOKEN, rt.token, tokenSecurity);
      await rt.stop();
    }
  });
});

describe('page globals', () => {
  test('the script is valid and carries the runtime facts', async () => {
    const rt = await cloud({
      config: { version: '2.0.1', globalVariables: { A: true, B: { nested: ["it's", 'back\\slash', 'line\nbreak', '\u2028'] } } },
      args: ['--custom=va\'lue'],
    });
    const script = await fetchGlobals(rt);
    assert.doesNotMatch(script, /\n/);
    const g = evalGlobals(script);
    assert.equal(g.VX_OS, 'Linux');
    assert.equal(g.VX_VERSION, '6.11.0');
    assert.equal(g.VX_APPID, 'js.vexbloom.test');
    assert.equal(g.VX_APPVERSION, '2.0.1');
    assert.equal(g.VX_PORT, rt.port);
    assert.equal(g.VX_MODE, 'cloud');
    assert.equal(g.VX_PATH, rt.appDir);
    assert.equal(g.VX_DATAPATH, rt.appDir);
    assert.equal(g.VX_CWD, fs.realpathSync(rt.appDir));
    assert.equal(g.VX_PID, rt.pid);
    assert.equal(g.VX_RESMODE, 'directory');
    assert.equal(g.VX_CONFIGFILE, '/vexbloom.config.json');
    assert.equal(g.VX_COMPDATA, '');
    assert.deepEqual(g.VX_ARGS.slice(1), [`--path=${rt.appDir}`, '--load-dir-res', "--custom=va'lue"]);
    assert.equal(g.VX_A, true);
    assert.deepEqual(g.VX_B, { nested: ["it's", 'back\\slash', 'line\nbreak', '\u2028'] });
    assert.match(script, /var VX_A=JSON\.parse\('true'\);var VX_B=JSON\.parse\('.*'\);$/);
  });

  test('without version VX_PORT follows VX_APPID', async () => {
    const rt = await cloud();
    assert.match(await fetchGlobals(rt), /var VX_APPID='js\.vexbloom\.test';var VX_PORT=\d+;/);
  });
});

describe('logging', () => {
  test('enabled false writes nothing anywhere', async () => {
    const rt = await cloud({ config: { logging: { enabled: false, writeToLogFile: true } } });
    await fetchGlobals(rt);
    await sleep(300);
    assert.equal(rt.stdout, '');
    assert.equal(fs.existsSync(path.join(rt.appDir, 'vexbloomjs.log')), false);
  });

  test('writeToLogFile puts records in vexbloomjs.log in the app directory', async () => {
    const rt = await cloud({ config: { logging: { writeToLogFile: true, format: '[%level] %msg' } } });
    const file = path.join(rt.appDir, 'vexbloomjs.log');
    await waitFor(() => fs.existsSync(file) && fs.readFileSync(file, 'utf8').includes('is available at'), { what: 'log file' });
    assert.match(fs.readFileSync(file, 'utf8'), /^\[INFO\] js\.vexbloom\.test is available at /m);
  });

  test('writeToLogFile false creates no file', async () => {
    const rt = await cloud();
    await waitForOutput(rt, /is available at/);
    assert.equal(fs.existsSync(path.join(rt.appDir, 'vexbloomjs.log')), false);
  });

  test('debug.log writes at the requested level and checks its input', async () => {
    const rt = await cloud({ config: { logging: { writeToLogFile: false, format: '<%level> %msg' } } });
    const client = await rt.connect();
    try {
      const cases = [
        [{ message: 'plain line' }, /^<INFO> plain line$/m],
        [{ message: 'careful', type: 'WARNING' }, /^<WARNING> careful$/m],
        [{ message: 'broken', type: 'ERROR' }, /^<ERROR> broken$/m],
        [{ message: 'lower', type: 'warning' }, /^<INFO> lower$/m],
        [{ message: 'details', type: 'DEBUG' }, /^<DEBUG> details$/m],
        [{ message: 'two\nlines "quoted" \u2028 é' }, /^<INFO> two\nlines "quoted" \u2028 é$/m],
      ];
      for (const [data, line] of cases) {
        assert.deepEqual(await client.call('debug.log', data), { message: 'Wrote to the log file: vexbloom.log', success: true });
        await waitForOutput(rt, line);
      }
      for (const data of [undefined, {}, { message: null }, { type: 'INFO' }]) {
        const out = await client.call('debug.log', data);
        assert.equal(out.error.code, 'VE_RT_NATRTER');
        assert.match(out.error.message, /Required parameter is missing: message$/);
      }
      for (const [data, named] of [[{ message: 5 }, 'message'], [{ message: 'x', type: 3 }, 'type'], [{ message: ['a'] }, 'message']]) {
        const out = await client.call('debug.log', data);
        assert.equal(out.error?.code, 'VE_RT_NATRTER', JSON.stringify(out));
        assert.match(out.error.message, new RegExp(`Parameter ${named} must be a string$`));
      }
      assert.equal((await client.call('debug.log', { message: 'still alive' })).success, true);
    } finally {
      await client.close();
    }
  });
});

describe('configuration', () => {
  test('command-line overrides reach the running app', async () => {
    const appDir = makeApp({ config: cloudConfig({ defaultMode: 'window', globalVariables: { X: 1 } }) });
    const rt = start({ appDir, args: ['--mode=cloud', '--window-title=a=b'] });
    await rt.authInfo();
    await waitForOutput(rt, /is available at/);
    const g = evalGlobals(await fetchGlobals(rt));
    assert.equal(g.VX_MODE, 'cloud');
    assert.equal(g.VX_X, 1);
  });

  test('dataLocation system moves auth info and the log to the user data home', async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-home-'));
    const appDir = makeApp({ config: cloudConfig({ applicationId: 'my app..id!', dataLocation: 'system', logging: { writeToLogFile: true } }) });
    const rt = start({ appDir, env: { XDG_DATA_HOME: home } });
    rt.dataPath = path.join(home, 'myapp.id');
    await rt.authInfo();
    await waitFor(() => fs.existsSync(path.join(rt.dataPath, 'vexbloomjs.log')), { what: 'log file in the data home' });
    assert.equal(evalGlobals(await fetchGlobals(rt)).VX_DATAPATH, rt.dataPath);
    assert.equal(fs.existsSync(path.join(appDir, '.tmp')), false);
  });

  test('options of the wrong type do not stop the runtime', async () => {
    const rt = await cloud({
      config: {
        applicationId: 42, version: 7, url: 5, tokenSecurity: 5, logging: 'loud', systemEnvs: ['A'],
        globalVariables: 'x', dataLocation: true, modes: { window: 'x', cloud: { title: 1 } },
      },
    });
    await waitForOutput(rt, /42 is available at /);
    await waitForOutput(rt, /Ignoring systemEnvs: it is not an object/);
    const first = evalGlobals(await fetchGlobals(rt));
    assert.equal(first.VX_APPID, '42');
    assert.equal(first.VX_APPVERSION, '7');
    assert.equal(first.VX_TOKEN, rt.token);
    assert.equal(evalGlobals(await fetchGlobals(rt)).VX_TOKEN, '', 'a non-string tokenSecurity keeps one-time hand-out');
  });

  test('--logging-enabled replaces the whole logging object of the mode', async () => {
    const rt = await cloud({ config: { logging: { writeToLogFile: false, format: '<%level> %msg' } }, args: ['--logging-enabled'] });
    await waitForOutput(rt, /^INFO \d{4}-\d\d-\d\d .*is available at /m);
    await waitFor(() => fs.existsSync(path.join(rt.appDir, 'vexbloomjs.log')), { what: 'the log file' });
  });

  test('a misspelt option is warned about with the closest key, and an absent list still allows every method', async () => {
    const rt = await cloud({ config: { nativeAllowlist: ['app.exit'], modes: { cloud: { tokenSecurty: 'none', colour: 1 } } } });
    await waitForOutput(rt, /WARNING .*nativeAllowlist is not an option; did you mean nativeAllowList\?/);
    await waitForOutput(rt, /WARNING .*modes\.cloud\.tokenSecurty is not an option; did you mean tokenSecurity\?/);
    await waitForOutput(rt, /WARNING .*modes\.cloud\.colour is not an option\s/);
    await waitForOutput(rt, /WARNING .*The native API is enabled with neither nativeAllowList nor nativeBlockList/);
    const client = await rt.connect();
    try {
      assert.equal((await client.call('os.getEnv', { key: 'HOME' })).returnValue, process.env.HOME);
    } finally {
      await client.close();
    }
  });

  test('known options raise no warning', async () => {
    const rt = await cloud({ config: { nativeAllowList: ['os.*'], modes: { cloud: { allowedHosts: ['app.example.test'] } } } });
    await waitForOutput(rt, /is available at /);
    assert.doesNotMatch(rt.stdout, /WARNING/);
  });

  test('systemEnvs are exported, non-string values skipped with a warning', async () => {
    const rt = await cloud({ config: { systemEnvs: { VX_TEST_A: 'alpha', VX_TEST_N: 5 } } });
    await waitForOutput(rt, /Skipping the environment variable VX_TEST_N: its value is not a string/);
    const client = await rt.connect();
    try {
      const out = await client.call('os.getEnv', { key: 'VX_TEST_A' });
      assert.equal(out.returnValue, 'alpha');
    } finally {
      await client.close();
    }
  });
});
