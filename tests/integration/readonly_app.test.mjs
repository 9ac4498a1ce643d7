// An installed app: its directory may not be written, so its data goes to the per-user data directory.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { makeApp, cloudConfig, Runtime, runtimeBin, runtimeTracker, waitFor, loggedCount } from './lib/runtime.mjs';

const track = runtimeTracker();
const appId = 'js.vexbloom.readonly';
// Root writes through any mode, so as root the runtime runs as nobody, for whom 0555 means what it says.
const nobody = 65534;
const asRoot = process.getuid() === 0;
const hasSetpriv = spawnSync('setpriv', ['--version']).status === 0;
const skip = asRoot && !hasSetpriv ? 'running as root without setpriv, nobody can be refused a write' : false;
const movedLine = /The application directory .* is not writable \(Permission denied\), so its (.*) to (\S+)/;

function dataHome() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-home-'));
  if (asRoot) fs.chownSync(dir, nobody, nobody);
  return dir;
}

function start({ config, readOnly }) {
  const appDir = makeApp({ config: cloudConfig({ applicationId: appId, logging: { enabled: true, writeToLogFile: true }, ...config }) });
  if (asRoot) {
    for (const name of ['', ...fs.readdirSync(appDir)]) fs.chownSync(path.join(appDir, name), nobody, nobody);
  }
  fs.chmodSync(appDir, readOnly ? 0o555 : 0o755);
  const home = dataHome();
  const argv = [`--path=${appDir}`, '--load-dir-res'];
  const [bin, args] = asRoot
    ? ['setpriv', [`--reuid=${nobody}`, `--regid=${nobody}`, '--clear-groups', '--', runtimeBin, ...argv]]
    : [runtimeBin, argv];
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: home };
  const child = spawn(bin, args, { cwd: os.tmpdir(), env, stdio: ['ignore', 'pipe', 'pipe'] });
  const rt = track(new Runtime(child, appDir));
  rt.home = home;
  return rt;
}

describe('an app directory that may not be written', { skip }, () => {
  test('data, log and storage go to the per-user data directory, said once', async () => {
    const rt = start({ config: {}, readOnly: true });
    const systemPath = path.join(rt.home, appId);
    rt.dataPath = systemPath;
    const page = await rt.connect();
    assert.deepEqual(await page.call('storage.setData', { key: 'k', data: 'kept' }), { success: true });
    assert.equal(fs.readFileSync(path.join(systemPath, '.storage/k.vexstorage'), 'utf8'), 'kept');
    assert.deepEqual(await page.call('storage.getData', { key: 'k' }), { success: true, returnValue: 'kept' });
    const logFile = path.join(systemPath, 'vexbloomjs.log');
    const log = await waitFor(() => {
      const text = fs.existsSync(logFile) && fs.readFileSync(logFile, 'utf8');
      return text && movedLine.test(text) && text;
    }, { what: 'the relocation line in the log file' });
    assert.equal(loggedCount(log, movedLine), 1);
    assert.equal(loggedCount(rt.stdout, movedLine), 1, rt.stdout);
    const [, what, where] = movedLine.exec(rt.stdout);
    assert.equal(what, 'data, log and storage go');
    assert.equal(where, systemPath);
    assert.deepEqual(fs.readdirSync(rt.appDir), ['vexbloom.config.json'], 'nothing is written to the app directory');
    await page.close();
    await rt.stop();
  });

  test('what moves follows the locations already chosen', async () => {
    const cases = [
      [{ storageLocation: 'system' }, 'data and log go'],
      [{ dataLocation: 'system' }, 'storage goes'],
      [{ dataLocation: 'system', storageLocation: 'system' }, null],
    ];
    await Promise.all(cases.map(async ([config, expected]) => {
      const rt = start({ config, readOnly: true });
      rt.dataPath = path.join(rt.home, appId);
      const page = await rt.connect();
      assert.deepEqual(await page.call('storage.setData', { key: 'k', data: 'v' }), { success: true });
      assert.ok(fs.existsSync(path.join(rt.dataPath, '.storage/k.vexstorage')), JSON.stringify(config));
      const found = movedLine.exec(rt.stdout);
      assert.equal(found ? found[1] : null, expected, JSON.stringify(config));
      assert.equal(loggedCount(rt.stdout, movedLine), expected ? 1 : 0);
      await page.close();
      await rt.stop();
    }));
  });

  test('a writable app directory keeps its data as before', async () => {
    const rt = start({ config: {}, readOnly: false });
    const page = await rt.connect();
    assert.deepEqual(await page.call('storage.setData', { key: 'k', data: 'v' }), { success: true });
    assert.ok(fs.existsSync(path.join(rt.appDir, '.storage/k.vexstorage')));
    await waitFor(() => fs.existsSync(path.join(rt.appDir, 'vexbloomjs.log')), { what: 'the log file' });
    assert.equal(loggedCount(rt.stdout, movedLine), 0);
    assert.deepEqual(fs.readdirSync(rt.home), []);
    await page.close();
    await rt.stop();
  });
});
