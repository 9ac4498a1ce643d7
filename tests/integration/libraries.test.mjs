// Xlib, XTest, XRandR, libpng and libcurl are loaded on first use. A runtime on a machine without one of
// them still starts, answers the methods that need it with an error naming the library, and
// serves everything else. Each library is hidden by bind-mounting an empty file over it in a mount
// namespace of the runtime alone, which needs unshare as root.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { cloudConfig, makeApp, runtimeBin, startRuntime } from './lib/runtime.mjs';
import { usePrivateDisplay } from './lib/xserver.mjs';

function canUnshare() {
  try {
    execFileSync('unshare', ['-m', 'true'], { stdio: 'ignore', timeout: 10000 });
    return true;
  } catch {
    return false;
  }
}

// Where the dynamic loader finds a library by its file name.
function libraryPath(file) {
  const line = execFileSync('ldconfig', ['-p'], { encoding: 'utf8' }).split('\n').find((l) => l.trim().startsWith(`${file} `));
  return line ? line.slice(line.indexOf('=> ') + 3).trim() : null;
}

const why = !process.env.DISPLAY ? 'no DISPLAY' : !canUnshare() ? 'unshare -m is not allowed here (needs root)' : false;
if (!why) await usePrivateDisplay();

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-libraries-'));
after(() => fs.rmSync(work, { recursive: true, force: true }));

// The runtime in a mount namespace where each named library is an empty file.
async function startWithout(files) {
  const empty = path.join(work, 'empty.so');
  fs.writeFileSync(empty, '');
  const mounts = files.map((file) => {
    const found = libraryPath(file);
    assert.ok(found, `${file} is installed`);
    return `mount --bind '${empty}' '${found}' || exit 97`;
  });
  const wrapper = path.join(work, `without-${files.join('-')}.sh`);
  fs.writeFileSync(wrapper, `#!/bin/sh\nexec unshare -m sh -c "${mounts.join('; ')}; exec '${runtimeBin}' \\"\\$@\\"" sh "$@"\n`,
    { mode: 0o755 });
  const rt = startRuntime({ appDir: makeApp({ config: cloudConfig() }), bin: wrapper, env: { XDG_SESSION_TYPE: 'x11' } });
  await rt.authInfo();
  return rt;
}

const image = {
  width: 1, height: 1, bpp: 32, bpr: 4, redMask: 0xff, greenMask: 0xff00, blueMask: 0xff0000, alphaMask: 0xff000000,
  redShift: 0, greenShift: 8, blueShift: 16, alphaShift: 24, data: Buffer.from([1, 2, 3, 255]).toString('base64'),
};

const runtimeError = (file) => ({ code: 'VE_RT_NATRTER', message: new RegExp(`^Native method execution error occurred\\. ${file.replaceAll('.', '\\.')} cannot be loaded \\(.*\\): install it to use this method$`) });
const inputError = (code, text, file) => ({ code, message: new RegExp(`^${text}: ${file.replaceAll('.', '\\.')} cannot be loaded`) });

// What each hidden library takes away, and what must keep working beside it.
const cases = [
  {
    hidden: ['libX11.so.6'],
    broken: [
      ['clipboard.readText', {}, runtimeError('libX11.so.6')],
      ['clipboard.writeText', { data: 'x' }, runtimeError('libX11.so.6')],
      ['computer.getDisplays', {}, runtimeError('libX11.so.6')],
      ['computer.getMousePosition', {}, runtimeError('libX11.so.6')],
      ['computer.setMousePosition', { x: 1, y: 1 }, inputError('VE_CO_UNLTOSC', 'Unable to set mouse cursor', 'libX11.so.6')],
      ['computer.sendKey', { key: 38 }, inputError('VE_CO_UNLTOSK', 'Unable to send keys', 'libX11.so.6')],
    ],
    working: [['storage.setData', { key: 'k', data: 'v' }], ['computer.getMemoryInfo', {}]],
  },
  {
    hidden: ['libXtst.so.6'],
    broken: [['computer.sendKey', { key: 38 }, inputError('VE_CO_UNLTOSK', 'Unable to send keys', 'libXtst.so.6')]],
    working: [['computer.setMousePosition', { x: 3, y: 4 }], ['computer.getDisplays', {}], ['clipboard.writeText', { data: 'x' }]],
  },
  {
    hidden: ['libXrandr.so.2'],
    broken: [['computer.getDisplays', {}, runtimeError('libXrandr.so.2')]],
    working: [['computer.sendKey', { key: 38 }], ['computer.getMousePosition', {}], ['clipboard.writeText', { data: 'x' }]],
  },
  {
    hidden: ['libpng16.so.16'],
    broken: [['clipboard.writeImage', image, runtimeError('libpng16.so.16')]],
    working: [['clipboard.writeText', { data: 'still text' }], ['clipboard.readText', {}], ['computer.sendKey', { key: 38 }]],
  },
  {
    hidden: ['libcurl.so.4'],
    broken: [
      ['net.request', { url: 'http://127.0.0.1:9/' }, runtimeError('libcurl.so.4')],
      ['net.request', { url: 'https://localhost:9/', method: 'POST', body: 'b' }, runtimeError('libcurl.so.4')],
      // Bad input is still answered as such.
      ['net.request', { url: 'ftp://127.0.0.1/' }, { code: 'VE_RT_NATRTER', message: /: url$/ }],
    ],
    working: [['storage.setData', { key: 'k', data: 'v' }], ['computer.getMemoryInfo', {}], ['clipboard.writeText', { data: 'x' }]],
  },
];

for (const { hidden, broken, working } of cases) {
  describe(`without ${hidden.join(', ')}`, { skip: why }, () => {
    let rt;
    let page;
    before(async () => {
      rt = await startWithout(hidden);
      page = await rt.connect();
    });
    after(async () => { await rt?.stop(); });

    test('the methods that need it name it, every time', async () => {
      for (const [method, data, expected] of broken) {
        for (let round = 0; round < 2; ++round) {
          const answer = await page.call(method, data);
          assert.equal(answer.error?.code, expected.code, `${method}: ${JSON.stringify(answer)}`);
          assert.match(answer.error.message, expected.message, method);
        }
      }
    });

    test('everything else still works', async () => {
      for (const [method, data] of working) {
        const answer = await page.call(method, data);
        assert.equal(answer.success, true, `${method}: ${JSON.stringify(answer)}`);
      }
      assert.equal(rt.exitInfo, null, 'the runtime is still running');
    });
  });
}
