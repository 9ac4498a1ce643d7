// Window mode under the test display with a real window manager: the WebKitGTK window, its
// injected scripts, the window methods and events, the main menu, saved state and closing.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { startRuntime, waitFor, waitForOutput } from './lib/runtime.mjs';
import { FakePrograms } from './lib/fake-programs.mjs';
import { dropUris } from './lib/window-drop.mjs';
import {
  exitOf, makeWindowApp, run, pressKeys, readPng, startOtherWindow, startWindow, startWindowManager, windowOf, windowProperty, xdo,
} from './lib/window-harness.mjs';
import { usePrivateDisplay } from './lib/xserver.mjs';

await usePrivateDisplay();

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const TITLE = 'vexbloom window test';
const ok = { success: true };

let wm;
const running = new Set();
before(async () => { wm = await startWindowManager(); });
after(async () => {
  await Promise.all([...running].map((rt) => rt.stop()));
  await wm.stop();
});

async function open(opts) {
  const started = await startWindow(opts);
  running.add(started.rt);
  started.rt.exited.then(() => running.delete(started.rt));
  return started;
}

const value = (reply) => {
  assert.equal(reply.success, true, JSON.stringify(reply));
  return reply.returnValue;
};

// Runtimes started by one test end with it, whether it passed or not.
const stopAll = () => Promise.all([...running].map((rt) => rt.stop()));

describe('window creation', () => {
  afterEach(stopAll);
  test('the page loads with the globals, the client library and the injected script', async () => {
    const { rt, report } = await open({
      options: { window: { injectScript: '/inject.js', extendUserAgentWith: 'VexbloomTest/1' } },
      files: { 'inject.js': 'window.injectedRan = true;' },
    });
    assert.deepEqual(
      { globals: report.globals, client: report.client, script: report.script, savedState: report.savedState, mode: report.mode },
      { globals: true, client: true, script: true, savedState: false, mode: 'window' },
    );
    assert.match(report.userAgent, / VexbloomTest\/1$/);
    await rt.stop();
  });

  test('snapshot keeps to the filesystem scopes', async () => {
    const shots = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-shots-'));
    try {
      const { client } = await open({ options: { filesystemScopes: { [shots]: 'read-write' } } });
      const outside = path.join(os.tmpdir(), `vexbloom-outside-${process.pid}.png`);
      const refused = await client.call('window.snapshot', { path: outside });
      assert.deepEqual(refused.error?.code, 'VE_FS_SCOPERR', JSON.stringify(refused));
      assert.equal(fs.existsSync(outside), false);
      assert.deepEqual(await client.call('window.snapshot', { path: path.join(shots, 'in.png') }), ok);
      assert.equal(fs.readFileSync(path.join(shots, 'in.png')).subarray(1, 4).toString(), 'PNG');
    } finally {
      await stopAll();
      fs.rmSync(shots, { recursive: true, force: true });
    }
  });

  test('the page connects as a client: others see appClientConnect', async () => {
    const { rt, client } = await open({ waitReport: false });
    const event = await client.waitEvent('appClientConnect', { timeout: 20000 });
    assert.ok(event.data >= 1);
    await rt.stop();
  });

  test('without width and height the window is 800 x 600; center places it in the work area', async () => {
    const { rt, client } = await open({ options: { window: { width: null, height: null, center: true } } });
    const size = value(await client.call('window.getSize'));
    assert.deepEqual([size.width, size.height], [800, 600]);
    const root = (await xdo('getdisplaygeometry')).trim().split(' ').map(Number);
    const pos = value(await client.call('window.getPosition'));
    // The work area is the whole screen here (no panels); the frame adds a few pixels at most.
    assert.ok(Math.abs(pos.x - (root[0] - 800) / 2) <= 30, JSON.stringify(pos));
    assert.ok(Math.abs(pos.y - (root[1] - 600) / 2) <= 40, JSON.stringify(pos));
    await rt.stop();
  });

  test('hidden starts invisible and the configured title is set', async () => {
    const { rt, client } = await open({ options: { window: { hidden: true, title: 'configured title' } } });
    assert.equal(value(await client.call('window.isVisible')), false);
    assert.equal(value(await client.call('window.getTitle')), 'configured title');
    await rt.stop();
  });

  test('maximize, alwaysOnTop, skipTaskbar and borderless options reach the window manager', async () => {
    const { rt, client } = await open({ options: { window: { maximize: true, alwaysOnTop: true, skipTaskbar: true, borderless: true } } });
    const id = await windowOf(rt, TITLE);
    await waitFor(async () => value(await client.call('window.isMaximized')), { what: 'maximised' });
    const state = await windowProperty(id, '_NET_WM_STATE');
    assert.match(state, /_NET_WM_STATE_ABOVE/);
    assert.match(state, /_NET_WM_STATE_SKIP_TASKBAR/);
    assert.match(await windowProperty(id, '_NET_FRAME_EXTENTS'), /= 0, 0, 0, 0/);
    await rt.stop();
  });

  test('configured constraints reach the window manager and getSize reports them with the real size', async () => {
    const { rt, client } = await open({ options: { window: { minWidth: 300, minHeight: 200, maxWidth: 1000, maxHeight: 700 } } });
    const id = await windowOf(rt, TITLE);
    const hints = await windowProperty(id, 'WM_NORMAL_HINTS');
    assert.match(hints, /minimum size: 300 by 200/);
    assert.match(hints, /maximum size: 1000 by 700/);
    assert.deepEqual(value(await client.call('window.getSize')),
      { width: 640, height: 480, minWidth: 300, minHeight: 200, maxWidth: 1000, maxHeight: 700, resizable: true });
    await rt.stop();
  });

  test('useLogicalPixels scales the configured size by the monitor scale and getSize divides it back', async () => {
    const { rt, client } = await open({ env: { GDK_SCALE: '2' }, options: { window: { useLogicalPixels: true, width: 400, height: 300 } } });
    const id = await windowOf(rt, TITLE);
    // The runtime asks GTK for 800 x 600; GDK_SCALE makes GTK scale its own units once more.
    const attributes = await run('xwininfo', ['-id', id]);
    assert.match(attributes, /Width: 1600\n/);
    assert.match(attributes, /Height: 1200\n/);
    const size = value(await client.call('window.getSize'));
    assert.deepEqual([size.width, size.height], [400, 300]);
    await rt.stop();
  });
});

describe('window methods', () => {
  let rt;
  let client;
  let windowId;
  let startupEvents;
  before(async () => {
    // Any GTK critical warning aborts the runtime and fails the rest of this group.
    ({ rt, client } = await open({ env: { G_DEBUG: 'fatal-criticals' } }));
    windowId = await windowOf(rt, TITLE);
    startupEvents = client.events.map((e) => e.event);
  });
  after(async () => { await rt.stop(); });

  const call = (method, data) => client.call(method, data);
  const eventAfter = async (name, action) => {
    client.events = client.events.filter((e) => e.event !== name);
    const waiting = client.waitEvent(name, { timeout: 10000 });
    await action();
    return waiting;
  };

  test('setTitle and getTitle, an absent title clears it', async () => {
    assert.deepEqual(await call('window.setTitle', { title: 'Ünïcode ✓ title' }), ok);
    assert.equal(value(await call('window.getTitle')), 'Ünïcode ✓ title');
    assert.match(await windowProperty(windowId, '_NET_WM_NAME'), /Ünïcode ✓ title/);
    assert.deepEqual(await call('window.setTitle', {}), ok);
    assert.equal(value(await call('window.getTitle')), '');
    await call('window.setTitle', { title: TITLE });
  });

  test('setSize and getSize; constraints are kept and replaced', async () => {
    assert.deepEqual(await call('window.setSize', { width: 500, height: 400, minWidth: 300, minHeight: 200, maxWidth: 900, maxHeight: 700 }), ok);
    const size = await waitFor(async () => {
      const s = value(await call('window.getSize'));
      return s.width === 500 && s.height === 400 ? s : null;
    }, { what: 'the new size' });
    assert.deepEqual(size, { width: 500, height: 400, minWidth: 300, minHeight: 200, maxWidth: 900, maxHeight: 700, resizable: true });
    assert.deepEqual(await call('window.setSize', { width: 520, height: 410 }), ok);
    const cleared = value(await call('window.getSize'));
    assert.deepEqual([cleared.minWidth, cleared.maxHeight, cleared.resizable], [-1, -1, true]);
    const geometry = await waitFor(async () => {
      const out = await xdo('getwindowgeometry', windowId);
      return /Geometry: 520x410/.test(out) ? out : null;
    }, { what: 'the X window at 520x410' });
    assert.ok(geometry);
  });

  test('a fixed size is applied with resizable false', async () => {
    assert.deepEqual(await call('window.setSize', { width: 600, height: 450, resizable: false }), ok);
    await waitFor(async () => /Geometry: 600x450/.test(await xdo('getwindowgeometry', windowId)), { what: '600x450' });
    assert.equal(value(await call('window.getSize')).resizable, false);
    await call('window.setSize', { width: 640, height: 480 });
  });

  test('move and getPosition, center', async () => {
    assert.deepEqual(await call('window.move', { x: 120, y: 90 }), ok);
    await waitFor(async () => {
      const p = value(await call('window.getPosition'));
      return p.x === 120 && p.y === 90;
    }, { what: 'the frame at (120, 90)' });
    assert.deepEqual(await call('window.center'), ok);
    await waitFor(async () => value(await call('window.getPosition')).x !== 120, { what: 'the centred window' });
  });

  test('maximize, isMaximized, unmaximize and the maximise event', async () => {
    const event = await eventAfter('windowMaximize', () => call('window.maximize'));
    assert.equal(event.data, null);
    await waitFor(async () => value(await call('window.isMaximized')), { what: 'maximised' });
    assert.deepEqual(await call('window.unmaximize'), ok);
    await waitFor(async () => !value(await call('window.isMaximized')), { what: 'unmaximised' });
  });

  test('minimize, isMinimized, unminimize with their events', async () => {
    await eventAfter('windowMinimize', () => call('window.minimize'));
    assert.equal(value(await call('window.isMinimized')), true);
    await eventAfter('windowRestore', () => call('window.unminimize'));
    assert.equal(value(await call('window.isMinimized')), false);
  });

  test('hide and show with their events; show answers before the window is shown', async () => {
    await eventAfter('windowHide', () => call('window.hide'));
    assert.equal(value(await call('window.isVisible')), false);
    assert.deepEqual(await call('window.hide'), ok, 'hiding twice is harmless');
    const shown = client.waitEvent('windowShow');
    const reply = await client.request('window.show');
    assert.deepEqual(reply.data, ok);
    const replyIndex = client.frames.findIndex((f) => f.msg.id === reply.id);
    await shown;
    const eventIndex = client.frames.findIndex((f, i) => i > replyIndex && f.msg.event === 'windowShow');
    assert.ok(eventIndex > replyIndex, 'the reply comes before the event');
    assert.equal(value(await call('window.isVisible')), true);
  });

  test('full screen enter and exit with their events and flag', async () => {
    await eventAfter('windowFullScreenEnter', () => call('window.setFullScreen'));
    assert.equal(value(await call('window.isFullScreen')), true);
    await eventAfter('windowFullScreenExit', () => call('window.exitFullScreen'));
    assert.equal(value(await call('window.isFullScreen')), false);
  });

  // GDK reports focus changes only through _NET_WM_STATE_FOCUSED, which openbox does not set:
  // there the window counts as focused from its first map on.
  test('focus and blur events follow the window manager', async (t) => {
    assert.ok(startupEvents.includes('windowFocus'), startupEvents.join());
    if (!(await run('xprop', ['-root', '_NET_SUPPORTED'])).includes('_NET_WM_STATE_FOCUSED')) {
      t.skip('the window manager does not report focus through _NET_WM_STATE_FOCUSED');
      return;
    }
    const other = await startOtherWindow();
    try {
      await eventAfter('windowBlur', () => xdo('windowactivate', '--sync', other.id));
      await eventAfter('windowFocus', () => call('window.focus'));
    } finally {
      await other.stop();
    }
  });

  test('setAlwaysOnTop and setBorderless reach the window manager', async () => {
    assert.deepEqual(await call('window.setAlwaysOnTop', {}), ok);
    await waitFor(async () => /_NET_WM_STATE_ABOVE/.test(await windowProperty(windowId, '_NET_WM_STATE')), { what: 'above' });
    assert.deepEqual(await call('window.setAlwaysOnTop', { onTop: false }), ok);
    await waitFor(async () => !/_NET_WM_STATE_ABOVE/.test(await windowProperty(windowId, '_NET_WM_STATE')), { what: 'not above' });

    const extents = async () => (await windowProperty(windowId, '_NET_FRAME_EXTENTS')).replace(/.*= /, '').trim();
    assert.deepEqual(await call('window.setBorderless', {}), ok);
    await waitFor(async () => (await extents()) === '0, 0, 0, 0', { what: 'no frame' });
    assert.deepEqual(await call('window.setBorderless', { borderless: false }), ok);
    await waitFor(async () => (await extents()) !== '0, 0, 0, 0', { what: 'a frame again' });
  });

  test('setIcon loads an image from the bundle; a missing file or one that is no image answers VE_WI_UNBLWIC', async () => {
    const appIcon = path.join(path.dirname(new URL(import.meta.url).pathname), '../../app/app/icon.png');
    fs.copyFileSync(appIcon, path.join(rt.appDir, 'icon.png'));
    assert.deepEqual(await call('window.setIcon', { icon: '/icon.png' }), ok);
    await waitFor(async () => /_NET_WM_ICON\(CARDINAL\)/.test(await windowProperty(windowId, '_NET_WM_ICON')), { what: 'an icon' });
    const failures = [
      ['/no-such-icon.png', 'Unable to load the window icon /no-such-icon.png: the app has no such file'],
      ['/index.html', 'Unable to load the window icon /index.html: it is not an image the toolkit can read'],
    ];
    for (const [icon, message] of failures) {
      assert.deepEqual(await call('window.setIcon', { icon }), { error: { code: 'VE_WI_UNBLWIC', message } }, icon);
    }
  });

  test('snapshot writes a PNG of the page; an unwritable path fails with VE_WI_UNBSWSR', async () => {
    const file = path.join(os.tmpdir(), `vexbloom-snapshot-${process.pid}.png`);
    // The frame was just taken off and put back: until the window has settled and the page has
    // painted again, a shot may show another size or the window's background.
    await waitFor(async () => {
      const size = value(await call('window.getSize'));
      assert.deepEqual(await call('window.snapshot', { path: file }), ok);
      const shot = readPng(file);
      const page = String(shot.pixel(shot.width >> 1, shot.height >> 1)) === '0,255,0';
      return page && shot.width === size.width && shot.height === size.height;
    }, { what: 'the page in the snapshot' });
    fs.rmSync(file);
    const bad = await call('window.snapshot', { path: '/no/such/dir/shot.png' });
    assert.equal(bad.error.code, 'VE_WI_UNBSWSR');
    assert.match(bad.error.message, /\/no\/such\/dir\/shot\.png/);
  });

  test('setBadge takes whole counts from 0 up', async () => {
    for (const count of [3, 0, 2 ** 40, 2 ** 63]) {
      assert.deepEqual(await call('window.setBadge', { count }), ok, String(count));
    }
    for (const data of [{ count: -1 }, { count: '3' }, {}, { count: null }, { count: 1.5 }]) {
      const reply = await call('window.setBadge', data);
      assert.equal(reply.error?.code, 'VE_RT_NATRTER', JSON.stringify(data));
      assert.match(reply.error.message, /count/);
    }
  });

  test('beginDrag moves the window with the pointer while button 1 is held', async () => {
    await call('window.move', { x: 100, y: 100 });
    await waitFor(async () => value(await call('window.getPosition')).x === 100, { what: 'the start position' });
    // As a page does it: the button goes down, then the page asks for the drag.
    await xdo('mousemove', '300', '300');
    await xdo('mousedown', '1');
    assert.deepEqual(await call('window.beginDrag', { screenX: 1, screenY: 2 }), ok);
    await sleep(300);
    await xdo('mousemove', '330', '320');
    await sleep(200);
    await xdo('mousemove', '360', '340');
    await sleep(200);
    await xdo('mouseup', '1');
    await waitFor(async () => {
      const p = value(await call('window.getPosition'));
      return p.x === 160 && p.y === 140;
    }, { what: 'the window dragged by (60, 40)' });
  });

  test('the main menu: one bar after two calls, and a chosen item raises mainMenuItemClicked', async () => {
    const menu = [{
      id: 'file', text: 'File', menuItems: [
        { id: 'open', text: 'Open', shortcut: 'Ctrl+O' },
        { text: '-' },
        { id: 'quit', text: 'Quit', isDisabled: true },
      ],
    }];
    assert.deepEqual(await call('window.setMainMenu', [{ id: 'old', text: 'Old' }]), ok);
    assert.deepEqual(await call('window.setMainMenu', menu), ok);
    // Exactly one bar sits above the page, which fills the rest with green.
    const file = path.join(os.tmpdir(), `vexbloom-menu-${process.pid}.png`);
    const pageTop = await waitFor(async () => {
      await call('window.snapshot', { path: file });
      const image = readPng(file);
      let y = 0;
      while (y < image.height && image.pixel(image.width >> 1, y).join() !== '0,255,0') y++;
      // One bar is about 30 px high; the window may need a frame or two to drop the old one.
      return y > 10 && y < 45 ? y : null;
    }, { what: 'one menu bar above the page' });
    fs.rmSync(file);
    assert.ok(pageTop);
    // F10 opens the menu bar's first menu; Down selects Open; Return activates it.
    const clicked = client.waitEvent('mainMenuItemClicked', { match: (d) => d.id === 'open' });
    await pressKeys(windowId, 'F10', 'Down', 'Return');
    const { data } = await clicked;
    assert.deepEqual(data, { id: 'open', text: 'Open\t\tCtrl+O', isChecked: false, isDisabled: false });
    assert.deepEqual(await call('window.setMainMenu', []), ok);
  });

  test('bad input is refused with a clear error and the runtime keeps going', async () => {
    const deep = (n) => (n === 0 ? [{ id: 'leaf', text: 'Leaf' }] : [{ text: `L${n}`, menuItems: deep(n - 1) }]);
    const refused = [
      ['window.move', { x: 10 }, 'y'],
      ['window.move', { x: 10, y: null }, 'y'],
      ['window.move', {}, 'x'],
      ['window.move', { x: '10', y: 5 }, 'x'],
      ['window.move', { x: 1e12, y: 5 }, 'x'],
      ['window.move', { x: 5, y: -1e12 }, 'y'],
      ['window.setIcon', {}, 'icon'],
      ['window.setIcon', { icon: null }, 'icon'],
      ['window.snapshot', {}, 'path'],
      ['window.setSize', { width: 1e9 }, 'width'],
      ['window.setSize', { height: -50 }, 'height'],
      ['window.setSize', { minWidth: 2 ** 63 }, 'minWidth'],
      ['window.setSize', { maxHeight: 'big' }, 'maxHeight'],
      ['window.setSize', { width: 10.5 }, 'width'],
    ];
    for (const [method, data, name] of refused) {
      const reply = await call(method, data);
      assert.equal(reply.error?.code, 'VE_RT_NATRTER', `${method} ${JSON.stringify(data)}: ${JSON.stringify(reply)}`);
      assert.match(reply.error.message, new RegExp(name), `${method} ${JSON.stringify(data)}`);
    }
    const wrongType = [
      ['window.setTitle', { title: 5 }],
      ['window.setAlwaysOnTop', { onTop: 'yes' }],
      ['window.setBorderless', { borderless: 1 }],
      ['window.setIcon', { icon: 7 }],
      ['window.snapshot', { path: ['x'] }],
      ['window.setSize', { resizable: 'no' }],
      ['window.setMainMenu', [{ text: 5 }]],
      ['window.setMainMenu', [{ menuItems: [{ isChecked: 'x' }] }]],
    ];
    for (const [method, data] of wrongType) {
      const reply = await call(method, data);
      assert.equal(reply.error?.code, 'VE_RT_NATRTER', `${method} ${JSON.stringify(data)}: ${JSON.stringify(reply)}`);
    }
    assert.equal(value(await call('window.getTitle')), TITLE, 'a refused setTitle changed nothing');

    const accepted = [
      ['window.setSize', { width: 32767, height: 32767 }],
      ['window.setSize', { width: 1, height: 1, minWidth: 0, minHeight: 0 }],
      ['window.setSize', { width: -1, height: 300 }],
      ['window.setSize', { width: 640, height: 480, minWidth: -1, minHeight: 200, maxWidth: 32767, maxHeight: -1 }],
      ['window.setSize', null],
      ['window.setSize', []],
      ['window.setSize', { width: 640, height: 480 }],
      ['window.setMainMenu', deep(200)],
      ['window.setMainMenu', { a: { text: 'A' }, b: { text: '-' } }],
      ['window.setMainMenu', 'just text'],
      ['window.setMainMenu', null],
      ['window.setMainMenu', [1, true, null, [], { text: 'x', isChecked: true, isDisabled: true }]],
      ['window.setMainMenu', []],
      ['window.setTitle', { title: 'x'.repeat(100000) }],
      ['window.setTitle', { title: 'nul\u0000inside' }],
      ['window.setTitle', { title: TITLE }],
      ['window.move', { x: -32768, y: 32767 }],
      ['window.move', { x: 40, y: 40 }],
      ['window.setAlwaysOnTop', { onTop: null }],
      ['window.setAlwaysOnTop', { onTop: false }],
      ['window.setBorderless', { borderless: false }],
      ['window.focus', 'ignored'],
      ['window.center', 42],
    ];
    for (const [method, data] of accepted) {
      assert.deepEqual(await call(method, data), ok, `${method} ${JSON.stringify(data).slice(0, 80)}`);
    }
    assert.equal(rt.exitInfo, null);
    assert.equal(value(await call('window.isVisible')), true);
  });

  test('a refused member is named in the error message', async () => {
    const cases = [
      ['window.move', { x: 10 }, 'Required parameter is missing: y'],
      ['window.move', { x: '10', y: 5 }, 'Parameter x must be an integer'],
      ['window.move', { x: 5, y: -40000 }, 'Parameter y must be from -32768 to 32767'],
      ['window.setSize', { width: 10.5 }, 'Parameter width must be an integer'],
      ['window.setSize', { maxHeight: 40000 }, 'Parameter maxHeight must be from -1 to 32767'],
      ['window.setSize', { resizable: 'no' }, 'Parameter resizable must be a boolean'],
      ['window.setBadge', { count: -1 }, 'Parameter count must be at least 0'],
      ['window.setTitle', { title: 5 }, 'Parameter title must be a string'],
      ['window.setAlwaysOnTop', { onTop: 'yes' }, 'Parameter onTop must be a boolean'],
      ['window.snapshot', { path: ['x'] }, 'Parameter path must be a string'],
      ['window.setMainMenu', [{ menuItems: [{ isChecked: 'x' }] }], 'Parameter isChecked must be a boolean'],
    ];
    for (const [method, data, detail] of cases) {
      assert.deepEqual(await call(method, data),
        { error: { code: 'VE_RT_NATRTER', message: `Native method execution error occurred. ${detail}` } },
        `${method} ${JSON.stringify(data)}`);
    }
    assert.equal(value(await call('window.getTitle')), TITLE, 'a refused call changed nothing');
  });

  test('print opens the print dialog and answers when it closes', async () => {
    const reply = client.request('window.print', undefined, { timeout: 30000 });
    const dialog = await waitFor(async () => {
      try {
        return (await xdo('search', '--onlyvisible', '--pid', String(rt.pid), '--name', '^Print$')).trim().split('\n')[0];
      } catch {
        return null;
      }
    }, { timeout: 15000, interval: 200, what: 'the print dialog' });
    // Escape cancels the dialog once it has the keyboard; retry until the answer comes.
    let answered = false;
    reply.then(() => { answered = true; }, () => { answered = true; });
    while (!answered) {
      await xdo('windowactivate', dialog).catch(() => {});
      await sleep(300);
      await xdo('key', 'Escape').catch(() => {});
      await sleep(500);
    }
    assert.deepEqual((await reply).data, ok);
    assert.equal(value(await call('window.isVisible')), true);
  });
});

describe('closing and saved state', () => {
  afterEach(stopAll);
  test('the close button ends the process with 0 and saves the state; the next start restores it', async () => {
    const appDir = makeWindowApp();
    const first = await open({ appDir });
    const id = await windowOf(first.rt, TITLE);
    await first.client.call('window.move', { x: 150, y: 100 });
    await first.client.call('window.setSize', { width: 500, height: 380 });
    await waitFor(async () => (await first.client.call('window.getSize')).returnValue.width === 500, { what: 'resized' });
    await waitFor(async () => (await first.client.call('window.getPosition')).returnValue.x === 150, { what: 'moved' });
    await pressKeys(id, 'alt+F4');
    assert.equal((await exitOf(first.rt)).code, 0);

    const state = JSON.parse(fs.readFileSync(path.join(appDir, '.tmp/window_state.config.json'), 'utf8'));
    assert.deepEqual(Object.keys(state), ['height', 'maxHeight', 'maxWidth', 'maximize', 'minHeight', 'minWidth', 'resizable', 'width', 'x', 'y']);
    assert.deepEqual(state, { height: 380, maxHeight: -1, maxWidth: -1, maximize: false, minHeight: -1, minWidth: -1, resizable: true, width: 500, x: 150, y: 100 });

    const second = await open({ appDir });
    assert.equal(second.report.savedState, true);
    const size = await second.client.call('window.getSize');
    assert.deepEqual([size.returnValue.width, size.returnValue.height], [500, 380]);
    assert.deepEqual((await second.client.call('window.getPosition')).returnValue, { x: 150, y: 100 });
    await second.rt.stop();
  });

  test('a bad state file is logged with VE_CF_UNBLWCF; the keys read before the bad one stay applied', async () => {
    // The keys are read in the order x, y, maximize, width, height; the configured size is 640 x 480.
    const cases = [
      ['{not json', [640, 480]],
      ['{"x": 1, "y": 2, "maximize": false, "width": 300}', [300, 480]],
      ['{"x": 1, "y": 2, "maximize": false, "width": 300, "height": "200"}', [300, 480]],
      ['{"x": 1, "y": 2, "maximize": false, "height": 200}', [640, 480]],
      ['{"x": "1", "y": 2, "maximize": false, "width": 300, "height": 200}', [640, 480]],
      ['[]', [640, 480]],
    ];
    for (const [content, expected] of cases) {
      const appDir = makeWindowApp();
      fs.mkdirSync(path.join(appDir, '.tmp'));
      fs.writeFileSync(path.join(appDir, '.tmp/window_state.config.json'), content);
      const { rt, client, report } = await open({ appDir });
      assert.equal(report.savedState, false, content);
      await waitForOutput(rt, /VE_CF_UNBLWCF: Unable to load the window config file: \/\.tmp\/window_state\.config\.json/);
      const size = (await client.call('window.getSize')).returnValue;
      assert.deepEqual([size.width, size.height], expected, content);
      await rt.stop();
    }
  });

  test('with exitProcessOnClose false the close button raises windowClose and the window stays', async () => {
    const { rt, client } = await open({ options: { window: { exitProcessOnClose: false } } });
    const id = await windowOf(rt, TITLE);
    const closing = client.waitEvent('windowClose');
    await pressKeys(id, 'alt+F4');
    assert.equal((await closing).data, null);
    await sleep(300);
    assert.equal(rt.exitInfo, null);
    assert.equal((await client.call('window.isVisible')).returnValue, true);
    client.send({ id: 'bye', method: 'app.exit', accessToken: client.token, data: { code: 3 } });
    assert.equal((await exitOf(rt)).code, 3);
    assert.ok(fs.existsSync(path.join(rt.appDir, '.tmp/window_state.config.json')), 'app.exit saves the state too');
  });

  test('useSavedState false writes no state file', async () => {
    const { rt, client } = await open({ options: { window: { useSavedState: false } } });
    client.send({ id: 'bye', method: 'app.exit', accessToken: client.token, data: { code: 0 } });
    assert.equal((await exitOf(rt)).code, 0);
    assert.equal(fs.existsSync(path.join(rt.appDir, '.tmp/window_state.config.json')), false);
  });
});

describe('links that ask for a new window', () => {
  afterEach(stopAll);
  // The report page's link with a new-window target lies under (200, 200).
  const clickNewWindowLink = async (rt) => {
    const id = await windowOf(rt, TITLE);
    await xdo('windowactivate', '--sync', id);
    await xdo('mousemove', '--window', id, '200', '200');
    await xdo('click', '1');
  };
  const windowsOf = async (rt) => (await xdo('search', '--onlyvisible', '--pid', String(rt.pid), '--name', '.')).trim().split('\n');
  const linkAddress = /^http:\/\/127\.0\.0\.1:\d+\/other\.html$/;

  test('newWindowPolicy custom raises newWindowRequest with the address and opens nothing', async () => {
    const { rt, client } = await open({ options: { window: { newWindowPolicy: 'custom' } } });
    const request = client.waitEvent('newWindowRequest', { timeout: 15000 });
    await clickNewWindowLink(rt);
    const { data } = await request;
    assert.match(data, linkAddress);
    assert.equal((await windowsOf(rt)).length, 1);
    await rt.stop();
  });

  test('newWindowPolicy browser hands the address to the system handler and raises nothing', async () => {
    const fakes = new FakePrograms();
    fakes.add('xdg-open');
    try {
      const { rt, client } = await open({ env: fakes.env(), options: { window: { newWindowPolicy: 'browser' } } });
      await clickNewWindowLink(rt);
      const args = await fakes.waitForCall('xdg-open', 15000);
      assert.equal(args.length, 1, args.join(' '));
      assert.match(args[0], linkAddress);
      await sleep(300);
      assert.equal(client.events.some((e) => e.event === 'newWindowRequest'), false);
      assert.equal((await windowsOf(rt)).length, 1);
      await rt.stop();
    } finally {
      fakes.remove();
    }
  });
});

describe('files dropped on the window', () => {
  afterEach(stopAll);
  test('emitDropEvents reports the local files of a drop in order; links alone give an empty list', async () => {
    const { rt, client } = await open({ options: { window: { emitDropEvents: true } } });
    const id = await windowOf(rt, TITLE);
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-drop-'));
    const files = ['first file.txt', 'zweite-ä.txt'].map((name) => path.join(dir, name));
    for (const file of files) fs.writeFileSync(file, 'x');
    const fileUri = (file) => `file://${file.split('/').map(encodeURIComponent).join('/')}`;

    const dropped = client.waitEvent('filesDropped');
    await dropUris(id, [fileUri(files[0]), 'https://example.invalid/page', fileUri(files[1])]);
    assert.deepEqual((await dropped).data, files);

    const empty = client.waitEvent('filesDropped');
    await dropUris(id, ['https://example.invalid/a', 'mailto:someone@example.invalid']);
    assert.deepEqual((await empty).data, []);
    fs.rmSync(dir, { recursive: true });
    await rt.stop();
  });
});

describe('no web view: the fallback modes', () => {
  afterEach(stopAll);
  // Without a display GTK cannot start: the fallbacks are taken as for a missing web view.
  const noDisplay = { DISPLAY: '', WAYLAND_DISPLAY: '' };

  test('tryFallbackModes goes on to chrome with the binary from the command line', async () => {
    const fakes = new FakePrograms();
    const chrome = fakes.add('fake-chrome');
    try {
      const appDir = makeWindowApp({ tryFallbackModes: true });
      const rt = startRuntime({ appDir, env: fakes.env(noDisplay), args: [`--chrome-browser-binary=${chrome}`] });
      running.add(rt);
      const { vxPort } = await rt.authInfo();
      const args = await fakes.waitForCall('fake-chrome');
      assert.ok(args.includes(`--app=http://127.0.0.1:${vxPort}/index.html`), args.join(' '));
      await waitForOutput(rt, /The window mode failed; trying the chrome mode\./);
    } finally {
      fakes.remove();
    }
  });

  test('without tryFallbackModes the runtime says it has no display and exits 1', async () => {
    const fakes = new FakePrograms();
    fakes.add('zenity');
    try {
      const rt = startRuntime({ appDir: makeWindowApp(), env: fakes.env(noDisplay) });
      running.add(rt);
      assert.equal((await exitOf(rt)).code, 1);
      const box = fakes.calls('zenity').flat().join('\n');
      assert.match(box, /--title=Unable to create a webview instance/);
      assert.match(box, /Window mode needs a graphical display, and none could be opened/);
    } finally {
      fakes.remove();
    }
  });
});
