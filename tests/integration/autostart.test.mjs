// The user's autostart entry: written, read back and removed, as a desktop entry the validator passes.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { cloudConfig, startRuntime, runtimeBin } from './lib/runtime.mjs';

const appId = 'js.vexbloom.autostart';
const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
const noValidator = spawnSync('desktop-file-validate', ['--help']).error ? 'desktop-file-validate is not installed (desktop-file-utils)' : false;
const noGLib = spawnSync(python, ['-c', 'from gi.repository import GLib'], { timeout: 10000 }).status !== 0
  ? 'python3 with GLib (python3-gi) is not installed' : false;

const missing = (name) => ({
  error: { code: 'VE_RT_NATRTER', message: `Native method execution error occurred. Required parameter is missing: ${name}` },
});
const bad = (text) => ({ error: { code: 'VE_RT_NATRTER', message: `Native method execution error occurred. Parameter ${text}` } });
const refused = (file, reason) => ({ error: { code: 'VE_AP_UNBAUST', message: `Unable to change the autostart entry ${file} (${reason})` } });

// The arguments a desktop reads from the entry: GLib's key file unescapes the value, %% stands
// for %, and the rest is split by GLib's own shell rules.
function launchedArgv(file) {
  const script = [
    'import json, sys',
    'from gi.repository import GLib',
    'kf = GLib.KeyFile()',
    'kf.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)',
    'g = "Desktop Entry"',
    'keys = {k: kf.get_string(g, k) for k in kf.get_keys(g)[0]}',
    'keys["argv"] = GLib.shell_parse_argv(keys["Exec"].replace("%%", "%"))[1]',
    'print(json.dumps(keys))',
  ].join('\n');
  const out = spawnSync(python, ['-c', script, file], { encoding: 'utf8', timeout: 10000 });
  assert.equal(out.status, 0, out.stderr);
  return JSON.parse(out.stdout);
}

function validate(file) {
  const out = spawnSync('desktop-file-validate', [file], { encoding: 'utf8', timeout: 10000 });
  assert.equal(out.status, 0, `${out.stdout}${out.stderr}`);
  assert.equal(`${out.stdout}${out.stderr}`.trim(), '', 'no warnings either');
}

// An app in a directory whose name needs every kind of Exec quoting.
async function start({ config = {}, name = 'my "quoted" app\'s $HOME `x` back\\slash 100%', configHome }) {
  const parent = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-autostart-'));
  const appDir = path.join(parent, name);
  fs.mkdirSync(appDir);
  fs.writeFileSync(path.join(appDir, 'vexbloom.config.json'), JSON.stringify(cloudConfig({ applicationId: appId, ...config })));
  fs.writeFileSync(path.join(appDir, 'icon.png'), 'not checked');
  const rt = startRuntime({ appDir, env: { XDG_CONFIG_HOME: configHome } });
  const page = await rt.connect();
  return { rt, page };
}

describe('autostart entry', { skip: noValidator || noGLib }, () => {
  let rt;
  let page;
  let entry;
  before(async () => {
    const configHome = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-config-'));
    entry = path.join(configHome, 'autostart', `${appId}.desktop`);
    ({ rt, page } = await start({ config: { title: 'Notes & "Things"', icon: '/icon.png' }, configHome }));
  });
  after(async () => { await rt.stop(); });

  test('set, read back and remove', async () => {
    assert.deepEqual(await page.call('app.getAutostart'), { success: true, returnValue: false });
    assert.deepEqual(await page.call('app.setAutostart', { enabled: true }), { success: true });
    validate(entry);
    const keys = launchedArgv(entry);
    assert.deepEqual(keys.argv, [fs.realpathSync(runtimeBin), `--path=${rt.appDir}`, '--load-dir-res']);
    assert.equal(keys.Type, 'Application');
    assert.equal(keys.Name, 'Notes & "Things"');
    assert.equal(keys.Icon, path.join(rt.appDir, 'icon.png'));
    assert.equal(keys['X-GNOME-Autostart-enabled'], 'true');
    assert.deepEqual(await page.call('app.getAutostart'), { success: true, returnValue: true });
    assert.deepEqual(await page.call('app.setAutostart', { enabled: true }), { success: true }, 'again');
    assert.deepEqual(fs.readdirSync(path.dirname(entry)), [path.basename(entry)], 'no temporary file is left');

    assert.deepEqual(await page.call('app.setAutostart', { enabled: false }), { success: true });
    assert.equal(fs.existsSync(entry), false);
    assert.deepEqual(await page.call('app.getAutostart'), { success: true, returnValue: false });
    assert.deepEqual(await page.call('app.setAutostart', { enabled: false }), { success: true }, 'nothing to remove');
  });

  test('an entry disabled by the user, or one that starts another program, does not count', async () => {
    assert.deepEqual(await page.call('app.setAutostart', { enabled: true }), { success: true });
    const ours = fs.readFileSync(entry, 'utf8');
    const cases = [
      [ours, true],
      [`${ours}Hidden=true\n`, false],
      [`${ours}Hidden = true\n`, false],
      [ours.replace('X-GNOME-Autostart-enabled=true', 'X-GNOME-Autostart-enabled=false'), false],
      [ours.replace(/^Exec=.*$/m, 'Exec=/usr/bin/other'), false],
      [ours.replace('[Desktop Entry]', '[Other Group]'), false],
      [`# edited\n${ours.replace(/\n/g, '\r\n')}`, true],
      ['', false],
    ];
    for (const [text, expected] of cases) {
      fs.writeFileSync(entry, text);
      assert.deepEqual(await page.call('app.getAutostart'), { success: true, returnValue: expected }, JSON.stringify(text));
    }
    assert.deepEqual(await page.call('app.setAutostart', { enabled: false }), { success: true });
  });

  test('bad input is refused and writes nothing', async () => {
    const cases = [
      [undefined, missing('enabled')],
      [null, missing('enabled')],
      [{}, missing('enabled')],
      [{ enabled: null }, missing('enabled')],
      [{ enabled: 'true' }, bad('enabled must be a boolean')],
      [{ enabled: 1 }, bad('enabled must be a boolean')],
      [{ enabled: [true] }, bad('enabled must be a boolean')],
    ];
    for (const [data, expected] of cases) {
      assert.deepEqual(await page.call('app.setAutostart', data), expected, JSON.stringify(data));
    }
    assert.equal(fs.existsSync(entry), false);
  });
});

describe('autostart entry failures and defaults', { skip: noValidator || noGLib }, () => {
  test('without a title the entry is named after the application id', async () => {
    const configHome = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-config-'));
    const { rt, page } = await start({ name: 'plain', configHome });
    try {
      assert.deepEqual(await page.call('app.setAutostart', { enabled: true }), { success: true });
      const file = path.join(configHome, 'autostart', `${appId}.desktop`);
      validate(file);
      const keys = launchedArgv(file);
      assert.equal(keys.Name, appId);
      assert.equal(keys.Icon, undefined);
      assert.deepEqual(keys.argv, [fs.realpathSync(runtimeBin), `--path=${rt.appDir}`, '--load-dir-res']);
    } finally {
      await rt.stop();
    }
  });

  test('an entry that cannot be written or removed is an error that loses nothing', async () => {
    const configHome = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-config-'));
    const { rt, page } = await start({ name: 'plain', configHome });
    try {
      const dir = path.join(configHome, 'autostart');
      const file = path.join(dir, `${appId}.desktop`);
      // A directory where the entry belongs can be neither replaced nor unlinked.
      fs.mkdirSync(path.join(file, 'kept'), { recursive: true });
      const write = await page.call('app.setAutostart', { enabled: true });
      assert.equal(write.error?.code, 'VE_AP_UNBAUST', JSON.stringify(write));
      assert.match(write.error.message, new RegExp(`^Unable to change the autostart entry ${file.replace(/[.]/g, '\\.')} \\(`));
      assert.deepEqual(await page.call('app.setAutostart', { enabled: false }), refused(file, 'Is a directory'));
      assert.ok(fs.existsSync(path.join(file, 'kept')));
      assert.deepEqual(await page.call('app.getAutostart'), { success: true, returnValue: false });

      fs.rmSync(dir, { recursive: true });
      fs.writeFileSync(dir, 'a file where the directory belongs');
      const blocked = await page.call('app.setAutostart', { enabled: true });
      assert.equal(blocked.error?.code, 'VE_AP_UNBAUST', JSON.stringify(blocked));
      assert.equal(fs.readFileSync(dir, 'utf8'), 'a file where the directory belongs');
    } finally {
      await rt.stop();
    }
  });
});
