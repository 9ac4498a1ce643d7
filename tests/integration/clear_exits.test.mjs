// The ends and log lines an author meets first: each says what went wrong and what to change,
// and a normal run logs no error at all.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import { after, before, describe, test } from 'node:test';
import { FakePrograms } from './lib/fake-programs.mjs';
import { cloudConfig, makeApp, runtimeTracker, startCloud, startRuntime, waitForOutput } from './lib/runtime.mjs';
import { exitOf, startWindow, startWindowManager } from './lib/window-harness.mjs';
import { usePrivateDisplay } from './lib/xserver.mjs';

await usePrivateDisplay();

const track = runtimeTracker();
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// A run that is to end at once, with message boxes going to a stand-in dialog program.
async function failedRun({ appDir, args = [], env = {} }) {
  const fakes = new FakePrograms();
  fakes.add('zenity');
  try {
    const rt = track(startRuntime({ appDir, args, env: fakes.env({ DISPLAY: process.env.DISPLAY || ':0', ...env }) }));
    const { code } = await exitOf(rt);
    return { code, log: rt.stdout + rt.stderr, box: fakes.calls('zenity').flat().join('\n') };
  } finally {
    fakes.remove();
  }
}

// The title and text reach both the log and the message box. Records logged before the log is set
// up have the logging library's own format.
function assertTold({ code, log, box }, title, text) {
  assert.equal(code, 1, log);
  assert.match(log, new RegExp(`^(ERROR \\S+ \\S+|\\S+ \\S+ ERROR \\[default\\]) ${escape(`${title}: ${text}`)}$`, 'm'));
  assert.ok(box.includes(title) && box.includes(text), box);
}

describe('ends that say what to change', () => {
  test('window mode without a display says so and names the modes that need none', async () => {
    const rows = [
      [{ DISPLAY: '', WAYLAND_DISPLAY: '' }, 'DISPLAY is not set, WAYLAND_DISPLAY is not set'],
      [{ DISPLAY: ':4711', WAYLAND_DISPLAY: '' }, 'DISPLAY is :4711, WAYLAND_DISPLAY is not set'],
    ];
    const appDir = makeApp({ config: cloudConfig({ defaultMode: 'window' }) });
    for (const [env, variables] of rows) {
      const run = await failedRun({ appDir, env });
      assertTold(run, 'Unable to create a webview instance',
        `Window mode needs a graphical display, and none could be opened (${variables}). Start the app in a `
        + 'desktop session, or choose a mode that needs no display: --mode=cloud serves it to any browser, '
        + '--mode=browser or --mode=chrome opens it in one; with "tryFallbackModes": true in the configuration, '
        + 'window mode falls back to chrome and browser mode by itself.');
      assert.doesNotMatch(run.log, /libwebkit2gtk/, 'no web view library is missing');
    }
  });

  test('a cloud run with no configuration and nothing to serve ends instead of idling', async () => {
    const appDir = makeApp();
    const run = await failedRun({ appDir, args: ['--mode=cloud', '--logging-write-to-log-file=false'] });
    assertTold(run, 'Nothing to run',
      `There is no configuration file ${appDir}/vexbloom.config.json, so the server is off and cloud mode has `
      + 'nothing to serve. Point --path at the directory that holds the app\'s vexbloom.config.json, or turn the '
      + 'server on with --enable-server.');
  });

  test('a server that cannot listen says why and what to change', async () => {
    const taken = net.createServer();
    await new Promise((resolve) => taken.listen(0, '0.0.0.0', resolve));
    const busy = taken.address().port;
    try {
      const rows = [
        [busy, `${busy}. The port ${busy} is already in use by another program: set another port with the port `
          + 'option or --port=<number>, or 0 to let the system choose a free one.'],
        [70000, '70000. The port option must be an integer from 0 to 65535: set it, or --port=<number>, to a free '
          + 'port, or to 0 to let the system choose one.'],
      ];
      for (const [port, rest] of rows) {
        const run = await failedRun({ appDir: makeApp({ config: cloudConfig({ port }) }) });
        assertTold(run, 'Unable to start server', `Vexbloomjs can't initialize the application server on port: ${rest}`);
      }
    } finally {
      taken.close();
    }
  });

  const privileged = Number(fs.readFileSync('/proc/sys/net/ipv4/ip_unprivileged_port_start', 'utf8'));
  const mayBindLowPorts = os.userInfo().uid === 0 || privileged <= 1;
  test('a port that needs privileges says so', { skip: mayBindLowPorts && 'this user may listen on low ports' }, async () => {
    const run = await failedRun({ appDir: makeApp({ config: cloudConfig({ port: 1 }) }) });
    assertTold(run, 'Unable to start server', "Vexbloomjs can't initialize the application server on port: 1. "
      + 'This user may not listen on port 1 (ports below 1024 need privileges): set a port of 1024 or above with '
      + 'the port option or --port=<number>.');
  });
});

describe('log lines', () => {
  test('a missing start page names documentRoot and the directory looked in', async () => {
    const rows = [
      [{ documentRoot: '/www/' }, '/www/index.html', 'documentRoot is "/www/"', 'www/'],
      [{}, '/index.html', 'documentRoot is not set', ''],
    ];
    for (const [config, page, option, directory] of rows) {
      const rt = track(await startCloud({ config }));
      assert.equal((await fetch(rt.url('/'))).status, 404);
      await waitForOutput(rt, new RegExp(`^ERROR \\S+ \\S+ ${escape(`VE_RS_UNBLDRE: Unable to load application resource file ${page}. `
        + `${option}, and there is no index.html in ${rt.appDir}/${directory}: set documentRoot to the directory of the app's index.html`)}$`, 'm'));
      await rt.stop();
    }
  });

  test('a normal run logs no ERROR line: no bundle is a warning, no favicon a debug line', async () => {
    const page = '<!doctype html><script src="/vexbloom.js"></script>';
    const appDir = makeApp({ config: cloudConfig(), files: { 'index.html': page } });
    // Without --load-dir-res: the runtime looks for resources.vex first, then serves the directory.
    const rt = track(startRuntime({ appDir, dirMode: false }));
    await rt.authInfo();
    for (const [url, status] of [['/', 200], ['/vexbloom.js', 200], ['/favicon.ico', 404]]) {
      assert.equal((await fetch(rt.url(url))).status, status, url);
    }
    const client = await rt.connect();
    assert.equal((await client.call('app.getConfig')).returnValue.applicationId, 'js.vexbloom.test');
    await client.close();
    await waitForOutput(rt, /^DEBUG \S+ \S+ VE_RS_UNBLDRE: Unable to load application resource file \/favicon\.ico$/m);
    await rt.stop();
    const log = rt.stdout + rt.stderr;
    assert.match(log, new RegExp(`^\\S+ \\S+ WARNING \\[default\\] ${escape(`VE_RS_TREEGER: Resource file tree generation error. ${appDir}/resources.vex is missing.`)}$`, 'm'));
    assert.doesNotMatch(log, /\bERROR\b/);
    assert.doesNotMatch(log, /unknown-user@unknown-host|\.cpp:\d+/);
  });
});

describe('window icon', () => {
  let wm;
  before(async () => { wm = await startWindowManager(); });
  after(async () => { await wm.stop(); });

  test('a configured icon that cannot be read is warned about; the window opens all the same', async () => {
    const { rt, report } = await startWindow({ options: { window: { icon: '/missing.png' } } });
    track(rt);
    assert.equal(report.mode, 'window');
    await waitForOutput(rt, /^WARNING \S+ \S+ VE_WI_UNBLWIC: Unable to load the window icon \/missing\.png: the app has no such file \(modes\.window\.icon\)$/m);
    await rt.stop();
  });
});
