// Operating-system services: environment, locale, standard folders, the opener and the trash.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startCloud, waitFor } from './lib/runtime.mjs';
import { FakePrograms } from './lib/fake-programs.mjs';

const missing = (name) => ({
  error: { code: 'VE_RT_NATRTER', message: `Native method execution error occurred. Required parameter is missing: ${name}` },
});
const wrongType = (name) => ({
  error: { code: 'VE_RT_NATRTER', message: `Native method execution error occurred. Parameter ${name} must be a string` },
});
const failed = missing('');
const err = (code, message) => ({ error: { code, message } });
const ok = (returnValue) => ({ success: true, returnValue });

describe('os services with a temporary home', () => {
  let rt;
  let page;
  let home;
  let fakes;
  before(async () => {
    home = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-home-'));
    fs.mkdirSync(path.join(home, '.config'));
    fs.writeFileSync(path.join(home, '.config/user-dirs.dirs'),
      'XDG_DOWNLOAD_DIR="$HOME/Get Stuff/"\nXDG_DESKTOP_DIR="$HOME/Schreibtisch"\n');
    fakes = new FakePrograms();
    fakes.add('xdg-open');
    rt = await startCloud({
      env: fakes.env({
        HOME: home,
        LC_ALL: '',
        LC_MESSAGES: undefined,
        LANG: 'fr_CA.UTF-8',
        TMPDIR: undefined,
        XDG_DATA_HOME: undefined,
        XDG_CONFIG_HOME: undefined,
        XDG_CACHE_HOME: undefined,
        VEXBLOOM_MULTILINE: 'first\nsecond',
      }),
    });
    page = await rt.connect();
  });
  after(async () => {
    await rt.stop();
    fakes.remove();
    fs.rmSync(home, { recursive: true, force: true });
  });

  test('getEnv, setEnv and getEnvs', async () => {
    assert.deepEqual(await page.call('os.getEnv', { key: 'VEXBLOOM_NOT_SET' }), ok(''));
    assert.deepEqual(await page.call('os.getEnv', { key: 'HOME' }), ok(home));
    assert.deepEqual(await page.call('os.setEnv', { key: 'HOME2', value: 'x' }), { success: true });
    assert.deepEqual(await page.call('os.getEnv', { key: 'HOME2' }), ok('x'));
    assert.deepEqual(await page.call('os.setEnv', { key: 'HOME2', value: 'y' }), { success: true });
    const envs = (await page.call('os.getEnvs')).returnValue;
    assert.equal(envs.HOME2, 'y');
    assert.equal(envs.HOME, home);
    assert.equal(envs.LC_ALL, '');
    assert.equal(envs.VEXBLOOM_MULTILINE, 'first\nsecond', 'values keep their line breaks');
    // Children started afterwards see the change.
    assert.equal((await page.call('os.execCommand', { command: 'echo "$HOME2"' })).returnValue.stdOut, 'y\n');
  });

  test('setEnv refuses names the environment cannot hold', async () => {
    const unable = err('VE_OS_UNLTOUV', 'Unable to set environment variable');
    assert.deepEqual(await page.call('os.setEnv', { key: '', value: 'x' }), unable);
    assert.deepEqual(await page.call('os.setEnv', { key: 'A=B', value: 'x' }), unable);
    assert.deepEqual(await page.call('os.setEnv', { key: 'A\u0000B', value: 'x' }), unable);
    assert.deepEqual(await page.call('os.setEnv', { key: 'A', value: 'x\u0000y' }), unable);
    assert.deepEqual(await page.call('os.getEnv', { key: 'A' }), ok(''));
  });

  test('getLocaleInfo skips an empty LC_ALL and an unset LC_MESSAGES', async () => {
    assert.deepEqual(await page.call('os.getLocaleInfo'), ok({ locale: 'fr-CA', language: 'fr', region: 'CA' }));
  });

  test('getPath answers the standard folders without a trailing slash', async () => {
    const expected = {
      downloads: path.join(home, 'Get Stuff'),
      desktop: path.join(home, 'Schreibtisch'),
      documents: path.join(home, 'Documents'),
      pictures: path.join(home, 'Pictures'),
      music: path.join(home, 'Music'),
      video: path.join(home, 'Videos'),
      config: path.join(home, '.config'),
      data: path.join(home, '.local/share'),
      cache: path.join(home, '.cache'),
      saveGames1: path.join(home, '.local/share'),
      saveGames2: path.join(home, '.local/share'),
      temp: '/tmp',
      home: os.userInfo().homedir,
    };
    for (const [name, folder] of Object.entries(expected)) {
      assert.deepEqual(await page.call('os.getPath', { name }), ok(folder), name);
    }
    for (const name of ['Downloads', 'nonsense', '']) {
      assert.deepEqual(await page.call('os.getPath', { name }), err('VE_OS_INVKNPT', `Invalid platform path name: ${name}`));
    }
  });

  test('open passes the target as one literal argument to xdg-open', async () => {
    const targets = [
      'https://example.test/a b?q="x"&y=$HOME;echo pwned`id`',
      "/tmp/it's a file.txt",
      '$(touch /tmp/vexbloom-pwned)',
    ];
    for (const url of targets) assert.deepEqual(await page.call('os.open', { url }), { success: true });
    await waitFor(() => fakes.calls('xdg-open').length === targets.length, { what: 'three opener calls' });
    assert.deepEqual(fakes.calls('xdg-open').sort(), targets.map((t) => [t]).sort());
    assert.equal(fs.existsSync('/tmp/vexbloom-pwned'), false);
  });

  test('trashItem moves files into the home trash with their info', async () => {
    const file = path.join(home, 'old report.txt');
    fs.writeFileSync(file, 'content');
    assert.deepEqual(await page.call('os.trashItem', { path: file }), { success: true, message: `${file} was moved to trash` });
    const trash = path.join(home, '.local/share/Trash');
    assert.equal(fs.existsSync(file), false);
    assert.equal(fs.readFileSync(path.join(trash, 'files/old report.txt'), 'utf8'), 'content');
    const info = fs.readFileSync(path.join(trash, 'info/old report.txt.trashinfo'), 'utf8');
    assert.match(info, new RegExp(`^\\[Trash Info\\]\\nPath=${home.replace(/[.]/g, '\\.')}/old%20report\\.txt\\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\n$`));
    fs.writeFileSync(file, 'second');
    assert.equal((await page.call('os.trashItem', { path: file })).success, true);
    assert.equal(fs.readFileSync(path.join(trash, 'files/old report.2.txt'), 'utf8'), 'second');
    const gone = path.join(home, 'missing.txt');
    assert.deepEqual(await page.call('os.trashItem', { path: gone }), err('VE_OS_UNLTRAS', `Unable to move ${gone} item to trash`));
    // A zero byte must not cut the path down to another file.
    fs.writeFileSync(file, 'kept');
    const cut = `${file}\u0000/ignored`;
    assert.deepEqual(await page.call('os.trashItem', { path: cut }), err('VE_OS_UNLTRAS', `Unable to move ${cut} item to trash`));
    assert.equal(fs.readFileSync(file, 'utf8'), 'kept');
  });

  test('missing, null and wrong-typed members', async () => {
    const cases = [
      ['os.getEnv', undefined, missing('key')],
      ['os.getEnv', { key: null }, missing('key')],
      ['os.getEnv', { key: 1 }, wrongType('key')],
      ['os.setEnv', { value: 'x' }, missing('key')],
      ['os.setEnv', { key: 'K' }, missing('value')],
      ['os.setEnv', { key: 'K', value: null }, missing('value')],
      ['os.setEnv', { key: 'K', value: 3 }, wrongType('value')],
      ['os.setEnv', { key: ['K'], value: 'x' }, wrongType('key')],
      ['os.getPath', {}, missing('name')],
      ['os.getPath', { name: {} }, wrongType('name')],
      ['os.open', {}, missing('url')],
      ['os.open', { url: null }, missing('url')],
      ['os.open', { url: 7 }, wrongType('url')],
      ['os.trashItem', {}, missing('path')],
      ['os.trashItem', { path: false }, wrongType('path')],
    ];
    for (const [method, data, expected] of cases) {
      assert.deepEqual(await page.call(method, data), expected, `${method} ${JSON.stringify(data)}`);
    }
    assert.deepEqual(await page.call('os.getEnv', { key: 'K' }), ok(''), 'nothing was set by the failed calls');
    assert.equal(fakes.calls('xdg-open').length, 3, 'no opener started by a failed call');
  });
});
