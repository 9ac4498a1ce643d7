// Dialog, message box and notification methods. A fake zenity and notify-send first on PATH
// record their arguments and answer as the test tells them; one part drives the real zenity
// under Xvfb with xdotool when a display is available.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { makeApp, startCloud, startRuntime, waitFor, waitForOutput } from './lib/runtime.mjs';
import { usePrivateDisplay } from './lib/xserver.mjs';

await usePrivateDisplay();

const fakeScript = `#!/bin/sh
printf '%s\\0' "$@" > "$FAKE_DIR/argv.tmp"
mv "$FAKE_DIR/argv.tmp" "$FAKE_DIR/argv"
cat "$FAKE_DIR/stdout" 2>/dev/null
read -r code < "$FAKE_DIR/exit" 2>/dev/null
exit "\${code:-0}"
`;

function makeFakes(names) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-fake-dialogs-'));
  fs.mkdirSync(path.join(dir, 'bin'));
  for (const name of names) fs.writeFileSync(path.join(dir, 'bin', name), fakeScript, { mode: 0o755 });
  const file = (name) => path.join(dir, name);
  return {
    dir,
    bin: path.join(dir, 'bin'),
    answer(stdout, exit = 0) {
      fs.rmSync(file('argv'), { force: true });
      fs.writeFileSync(file('stdout'), stdout);
      fs.writeFileSync(file('exit'), String(exit));
    },
    // Arguments of the last run; waits for programs started without waiting for them.
    async argv() {
      const text = await waitFor(() => { try { return fs.readFileSync(file('argv'), 'utf8'); } catch { return null; } },
        { what: 'fake dialog program run' });
      return text.split('\0').slice(0, -1);
    },
    ran: () => fs.existsSync(file('argv')),
    remove: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
}

describe('dialogs through a fake zenity', () => {
  let fakes;
  let rt;
  let client;
  before(async () => {
    fakes = makeFakes(['zenity', 'notify-send']);
    rt = await startCloud({ env: { PATH: `${fakes.bin}:${process.env.PATH}`, FAKE_DIR: fakes.dir } });
    client = await rt.connect();
  });
  after(async () => {
    await client?.close();
    await rt?.stop();
    fakes?.remove();
  });

  const call = (method, data) => client.call(method, data);

  test('open dialog defaults', async () => {
    fakes.answer('/home/u/a b.txt\n');
    assert.deepEqual(await call('os.showOpenDialog', {}), { success: true, returnValue: ['/home/u/a b.txt'] });
    assert.deepEqual(await fakes.argv(), ['--file-selection', '--title=Open a file', '--file-filter=All files | *']);
  });

  test('open dialog with filters, a default path and several files', async () => {
    fakes.answer('/x/one.png\n/x/two.jpg\n');
    const out = await call('os.showOpenDialog', {
      title: 'Pick', multiSelections: true, defaultPath: '/x/start.png',
      filters: [{ name: 'Images', extensions: ['png', 'jpg'] }, { name: 'Nothing', extensions: [] }],
    });
    assert.deepEqual(out.returnValue, ['/x/one.png', '/x/two.jpg']);
    assert.deepEqual(await fakes.argv(), ['--file-selection', '--title=Pick', '--filename=/x/start.png', '--multiple',
      '--separator=\n', '--file-filter=Images | *.png *.jpg', '--file-filter=Nothing | ']);
  });

  test('cancelled dialogs answer empty results with success', async () => {
    for (const [method, empty] of [['os.showOpenDialog', []], ['os.showFolderDialog', ''], ['os.showSaveDialog', '']]) {
      fakes.answer('', 1);
      assert.deepEqual(await call(method, { title: 'T' }), { success: true, returnValue: empty }, method);
    }
  });

  test('folder dialog strips the trailing slash and takes no filters', async () => {
    fakes.answer('/x/dir/\n');
    const out = await call('os.showFolderDialog', { filters: [{ name: 'ignored', extensions: ['x'] }] });
    assert.deepEqual(out, { success: true, returnValue: '/x/dir' });
    assert.deepEqual(await fakes.argv(), ['--file-selection', '--title=Select a folder', '--directory']);
  });

  test('save dialog confirms an overwrite unless forced', async () => {
    for (const [forceOverwrite, confirm] of [[undefined, true], [false, true], [true, false]]) {
      fakes.answer('/x/out.txt\n');
      const out = await call('os.showSaveDialog', { forceOverwrite });
      assert.deepEqual(out, { success: true, returnValue: '/x/out.txt' });
      const argv = await fakes.argv();
      assert.equal(argv.includes('--confirm-overwrite'), confirm, String(forceOverwrite));
      assert.deepEqual(argv.slice(0, 3), ['--file-selection', '--title=Save a file', '--save']);
    }
  });

  test('malformed file dialog input is refused without showing anything', async () => {
    const cases = [
      [{ filters: [{ extensions: ['png'] }] }, 'Required parameter is missing: filters[0].name'],
      [{ filters: [{ name: 'A', extensions: ['a'] }, { name: 'B' }] }, 'Required parameter is missing: filters[1].extensions'],
      [{ filters: ['png'] }, 'Required parameter is missing: filters[0].name'],
      [{ filters: [{ name: null, extensions: [] }] }, 'Required parameter is missing: filters[0].name'],
      [{ filters: 'png' }, 'Parameter filters must be an array'],
      [{ filters: [{ name: 'A', extensions: [1] }] }, 'Parameter filters[0].extensions must be an array of strings'],
      [{ filters: [{ name: 5, extensions: [] }] }, 'Parameter filters[0].name must be a string'],
      [{ multiSelections: 'yes' }, 'Parameter multiSelections must be a boolean'],
      [{ title: 5 }, 'Parameter title must be a string'],
      [{ defaultPath: {} }, 'Parameter defaultPath must be a string'],
    ];
    for (const [data, detail] of cases) {
      fakes.answer('/should/not/show\n');
      const out = await call('os.showOpenDialog', data);
      assert.equal(out.error?.code, 'VE_RT_NATRTER', JSON.stringify(data));
      assert.equal(out.error.message, `Native method execution error occurred. ${detail}`, JSON.stringify(data));
      assert.equal(fakes.ran(), false, JSON.stringify(data));
    }
    fakes.answer('', 1);
    assert.equal((await call('os.showSaveDialog', { forceOverwrite: 1 })).error?.code, 'VE_RT_NATRTER');
  });

  test('message box buttons', async () => {
    const cases = [
      [{}, 'OK\n', 'OK', ['OK']],
      [{ choice: 'YES_NO' }, 'No\n', 'NO', ['Yes', 'No']],
      [{ choice: 'YES_NO' }, '', 'CANCEL', ['Yes', 'No']],
      [{ choice: 'OK_CANCEL', icon: 'WARNING' }, 'Cancel\n', 'CANCEL', ['OK', 'Cancel']],
      [{ choice: 'YES_NO_CANCEL', icon: 'QUESTION' }, 'Yes\n', 'YES', ['Yes', 'No', 'Cancel']],
      [{ choice: 'RETRY_CANCEL', icon: 'ERROR' }, 'Retry\n', 'RETRY', ['Retry', 'Cancel']],
      [{ choice: 'ABORT_RETRY_IGNORE' }, 'Abort\n', 'ABORT', ['Abort', 'Retry', 'Ignore']],
      [{ choice: 'ABORT_RETRY_IGNORE' }, 'Ignore\n', 'IGNORE', ['Abort', 'Retry', 'Ignore']],
    ];
    const icons = { INFO: 'dialog-information', WARNING: 'dialog-warning', ERROR: 'dialog-error', QUESTION: 'dialog-question' };
    for (const [extra, stdout, expected, labels] of cases) {
      fakes.answer(stdout, 1);
      const out = await call('os.showMessageBox', { title: 'Title', content: '<i>x</i> & y', ...extra });
      assert.deepEqual(out, { success: true, returnValue: expected }, JSON.stringify(extra));
      assert.deepEqual(await fakes.argv(), ['--question', '--switch', '--no-markup', '--title=Title', '--text=<i>x</i> & y',
        `--icon-name=${icons[extra.icon ?? 'INFO']}`, ...labels.map((l) => `--extra-button=${l}`)]);
    }
  });

  test('message box input errors', async () => {
    const cases = [
      [{ content: 'c' }, 'VE_RT_NATRTER', 'Native method execution error occurred. Required parameter is missing: title'],
      [{ title: 't', content: null }, 'VE_RT_NATRTER', 'Native method execution error occurred. Required parameter is missing: content'],
      [{ title: 't', content: 'c', choice: 'OKCANCEL' }, 'VE_OS_INVMSGA', 'Invalid message box style arguments: OKCANCEL/INFO'],
      [{ title: 't', content: 'c', icon: 'info' }, 'VE_OS_INVMSGA', 'Invalid message box style arguments: OK/info'],
      [{ title: 't', content: 'c', choice: 'yes_no', icon: 'NOPE' }, 'VE_OS_INVMSGA', 'Invalid message box style arguments: yes_no/NOPE'],
      [{ title: 5, content: 'c' }, 'VE_RT_NATRTER', 'Native method execution error occurred. Parameter title must be a string'],
      [{ title: 't', content: 'c', choice: 1 }, 'VE_RT_NATRTER', 'Native method execution error occurred. Parameter choice must be a string'],
    ];
    for (const [data, code, message] of cases) {
      fakes.answer('OK\n');
      assert.deepEqual(await call('os.showMessageBox', data), { error: { code, message } }, JSON.stringify(data));
      assert.equal(fakes.ran(), false);
    }
    for (const data of [undefined, null, 'text', [1], { title: 5, content: 'c' }, { title: 't', content: 'c', choice: 1 }]) {
      assert.equal((await call('os.showMessageBox', data)).error?.code, 'VE_RT_NATRTER', JSON.stringify(data));
    }
  });

  test('notifications go to notify-send without waiting', async () => {
    fakes.answer('', 0);
    assert.deepEqual(await call('os.showNotification', { title: '-t', content: 'Body' }), { success: true });
    assert.deepEqual(await fakes.argv(), ['--icon=dialog-information', '--', '-t', 'Body']);
    fakes.answer('', 0);
    await call('os.showNotification', { title: 'T', content: 'B', icon: 'ERROR' });
    assert.deepEqual(await fakes.argv(), ['--icon=dialog-error', '--', 'T', 'B']);
  });

  test('notification input errors', async () => {
    const cases = [
      [{ content: 'c' }, 'VE_RT_NATRTER', 'Native method execution error occurred. Required parameter is missing: title'],
      [{ title: 't' }, 'VE_RT_NATRTER', 'Native method execution error occurred. Required parameter is missing: content'],
      [{ title: 't', content: 'c', icon: 'info' }, 'VE_OS_INVNOTA', 'Invalid notification style arguments: info'],
      [{ title: 't', content: 3 }, 'VE_RT_NATRTER', 'Native method execution error occurred. Parameter content must be a string'],
    ];
    for (const [data, code, message] of cases) {
      assert.deepEqual(await call('os.showNotification', data), { error: { code, message } }, JSON.stringify(data));
    }
    assert.equal((await call('os.showNotification', { title: 't', content: 3 })).error?.code, 'VE_RT_NATRTER');
  });
});

describe('fatal start-up boxes', () => {
  test('an unreadable configuration shows an error box, then exits 1', async () => {
    const fakes = makeFakes(['zenity']);
    const appDir = makeApp({ rawConfig: '{"defaultMode": "cloud",' });
    try {
      fakes.answer('OK\n', 1);
      const rt = startRuntime({ appDir, env: { PATH: `${fakes.bin}:${process.env.PATH}`, FAKE_DIR: fakes.dir } });
      assert.equal((await rt.exited).code, 1);
      assert.deepEqual(await fakes.argv(), ['--question', '--switch', '--no-markup', '--title=Unable to load configuration',
        '--text=The application configuration file cannot be loaded due to a JSON parsing error.', '--icon-name=dialog-error',
        '--extra-button=OK']);
    } finally {
      fakes.remove();
      fs.rmSync(appDir, { recursive: true, force: true });
    }
  });

  test('without a dialog program the message goes to standard error', async () => {
    const appDir = makeApp({ rawConfig: '{' });
    try {
      const rt = startRuntime({ appDir, env: { PATH: appDir } });
      assert.equal((await rt.exited).code, 1);
      await waitForOutput(rt, /Unable to load configuration: The application configuration file cannot be loaded/, { stream: 'stderr' });
    } finally {
      fs.rmSync(appDir, { recursive: true, force: true });
    }
  });
});

describe('without any dialog program', () => {
  let rt;
  let client;
  let empty;
  before(async () => {
    empty = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-no-dialogs-'));
    rt = await startCloud({ env: { PATH: empty } });
    client = await rt.connect();
  });
  after(async () => {
    await client?.close();
    await rt?.stop();
    fs.rmSync(empty, { recursive: true, force: true });
  });

  test('every dialog method fails clearly at once, notifications with their own code', async () => {
    for (const [method, data] of [['os.showOpenDialog', {}], ['os.showFolderDialog', {}], ['os.showSaveDialog', {}],
      ['os.showMessageBox', { title: 't', content: 'c' }]]) {
      const out = await client.call(method, data);
      assert.deepEqual(out.error, {
        code: 'VE_RT_NATRTER',
        message: 'Native method execution error occurred. No dialog program found: install zenity, matedialog, qarma or kdialog',
      }, method);
    }
    // The test's session bus has no notification service either.
    assert.deepEqual((await client.call('os.showNotification', { title: 't', content: 'c' })).error, {
      code: 'VE_OS_UNLTONT',
      message: 'Unable to show the notification: no notification service on the session bus; and no notification or dialog program is on PATH (install notify-send, zenity or kdialog)',
    });
  });
});

function hasRealZenity() {
  if (!process.env.DISPLAY) return false;
  try {
    execFileSync('sh', ['-c', 'command -v zenity && command -v xdotool'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

describe('the real zenity', { skip: !hasRealZenity() && 'needs DISPLAY, zenity and xdotool' }, () => {
  let rt;
  let client;
  before(async () => {
    rt = await startCloud();
    client = await rt.connect();
  });
  after(async () => {
    await client?.close();
    await rt?.stop();
  });

  // Waits for the box titled `title`, focuses it and types the keys.
  async function press(title, keys) {
    const id = await waitFor(() => {
      try {
        return execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { encoding: 'utf8' }).trim().split('\n')[0];
      } catch {
        return null;
      }
    }, { timeout: 15000, interval: 100, what: `window ${title}` });
    await new Promise((r) => setTimeout(r, 300));
    for (const args of [['windowactivate', '--sync', id], ['windowfocus', '--sync', id]]) {
      try { execFileSync('xdotool', args, { stdio: 'ignore', timeout: 5000 }); } catch { /* no window manager */ }
    }
    execFileSync('xdotool', ['key', '--clearmodifiers', ...keys], { timeout: 5000 });
  }

  test('message boxes answer the pressed button', async () => {
    const cases = [
      ['Box OK', { icon: 'ERROR' }, ['Return'], 'OK'],
      ['Box No', { choice: 'YES_NO', icon: 'QUESTION' }, ['Tab', 'Return'], 'NO'],
      ['Box Closed', { choice: 'YES_NO' }, ['Escape'], 'CANCEL'],
    ];
    for (const [title, extra, keys, expected] of cases) {
      const reply = client.call('os.showMessageBox', { title, content: 'Answered by xdotool', ...extra }, { timeout: 30000 });
      await press(title, keys);
      assert.deepEqual(await reply, { success: true, returnValue: expected }, title);
    }
  });
});
