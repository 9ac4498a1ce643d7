// os.setTray in window mode: the indicator registers with a stand-in tray host on a private
// session bus, which reads the exported menu and clicks entries as a desktop panel would.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { bundleDir } from './lib/bundle.mjs';
import { repoRoot, startCloud, startRuntime, waitFor } from './lib/runtime.mjs';
import { TrayHost, canRunTrayHost } from './lib/tray-host.mjs';
import { reportPage, startWindow, windowConfig } from './lib/window-harness.mjs';

const skip = (!process.env.DISPLAY && 'no DISPLAY') || (!canRunTrayHost() && 'needs dbus-daemon and Python GObject bindings');
const missing = (name) => ({
  error: { code: 'VE_RT_NATRTER', message: `Native method execution error occurred. Required parameter is missing: ${name}` },
});
const trayError = { error: { code: 'VE_OS_TRAYIER', message: 'Unable to initialize the tray menu' } };

// The host's view of the menu, reduced to what a user sees.
const shown = (entries) => entries.map((e) => {
  if (e.type === 'separator') return '-';
  let text = e.label;
  if (e.toggleType === 'checkmark') text += e.toggleState === 1 ? ' [x]' : ' [ ]';
  if (!e.enabled) text += ' (disabled)';
  return text;
});

async function menuBecomes(host, item, expected) {
  let last;
  await waitFor(async () => {
    last = shown(await host.menu(item));
    return JSON.stringify(last) === JSON.stringify(expected);
  }, { timeout: 10000, interval: 50, what: `the menu ${JSON.stringify(expected)} (last seen ${JSON.stringify(last)})` });
}

async function clickLabel(host, item, label) {
  const entry = (await host.menu(item)).find((e) => e.label === label);
  assert.ok(entry, `an entry labelled ${label}`);
  await host.click(item, entry.id);
}

describe('tray in window mode, resources from a directory', { skip }, () => {
  let host;
  let rt;
  let page;
  let appDir;
  let item;
  before(async () => {
    host = await TrayHost.start();
    ({ rt, client: page, appDir } = await startWindow({
      env: host.env(),
      files: { 'icons/tray.png': Buffer.from('first icon'), 'icons/other.png': Buffer.from('second icon') },
    }));
  });
  after(async () => {
    await rt?.stop();
    await host?.stop();
  });

  test('the indicator registers with the icon and a menu of separators, checks and disabled items', async () => {
    const reply = await page.call('os.setTray', {
      icon: '/icons/tray.png',
      menuItems: [
        { id: 'open', text: 'Open' },
        { text: '-' },
        { id: 'sync', text: 'Sync', isChecked: true },
        { id: 'busy', text: 'Busy', isDisabled: true },
        { text: 'About', isChecked: false, isDisabled: false },
        { id: 'quit', text: 'Quit' },
      ],
    });
    assert.deepEqual(reply, { success: true });
    item = await host.waitFor((m) => m.event === 'registered', 'the indicator to register');
    const props = await host.properties(item);
    assert.equal(props.Id, 'tray-id');
    assert.equal(props.Status, 'Active');
    assert.equal(props.Category, 'ApplicationStatus');
    assert.equal(props.IconName, path.join(appDir, 'icons/tray.png'));
    await menuBecomes(host, item, ['Open', '-', 'Sync [x]', 'Busy (disabled)', 'About', 'Quit']);
  });

  test('clicks raise trayMenuItemClicked with the item, and nothing for items without id', async () => {
    await clickLabel(host, item, 'About');
    await clickLabel(host, item, 'Quit');
    const quit = await page.waitEvent('trayMenuItemClicked');
    assert.deepEqual(quit.data, { id: 'quit', text: 'Quit', isChecked: false, isDisabled: false });
    await clickLabel(host, item, 'Sync');
    const sync = await page.waitEvent('trayMenuItemClicked');
    assert.deepEqual(sync.data, { id: 'sync', text: 'Sync', isChecked: true, isDisabled: false });
    // Clicks are handled and their events sent in order: anything About raised came before Quit's.
    assert.equal(page.events.filter((e) => e.event === 'trayMenuItemClicked').length, 0, 'About raised nothing');
  });

  test('a later call replaces icon and menu; without menuItems the menu stays; [] empties it', async () => {
    assert.deepEqual(await page.call('os.setTray', { menuItems: [{ id: 'one', text: 'One' }, { id: 'two', text: 'Two' }] }),
      { success: true });
    await menuBecomes(host, item, ['One', 'Two']);
    assert.deepEqual(await page.call('os.setTray', { icon: '/icons/other.png' }), { success: true });
    await waitFor(async () => (await host.properties(item)).IconName === path.join(appDir, 'icons/other.png'),
      { what: 'the new icon' });
    await menuBecomes(host, item, ['One', 'Two']);
    await clickLabel(host, item, 'Two');
    assert.deepEqual((await page.waitEvent('trayMenuItemClicked')).data,
      { id: 'two', text: 'Two', isChecked: false, isDisabled: false });
    assert.deepEqual(await page.call('os.setTray', { menuItems: [] }), { success: true });
    await menuBecomes(host, item, []);
    const indicators = new Set(host.registrations().map((r) => r.sender + r.path));
    assert.equal(indicators.size, 1, 'one indicator for the life of the process');
  });

  test('a tray of 60 items shows the first 50', async () => {
    const menuItems = Array.from({ length: 60 }, (_, i) => ({ id: `item${i}`, text: `Item ${i}` }));
    assert.deepEqual(await page.call('os.setTray', { menuItems }), { success: true });
    await menuBecomes(host, item, menuItems.slice(0, 50).map((m) => m.text));
    await clickLabel(host, item, 'Item 49');
    assert.equal((await page.waitEvent('trayMenuItemClicked')).data.id, 'item49');
    // Elements past the fiftieth are not even read.
    const junk = [...menuItems.slice(0, 50), 42, { text: 7 }];
    assert.deepEqual(await page.call('os.setTray', { menuItems: junk }), { success: true });
  });

  test('bad input gets a clear error and leaves the shown menu whole', async () => {
    const good = [{ id: 'keep', text: 'Keep' }, { text: 'Me' }];
    assert.deepEqual(await page.call('os.setTray', { menuItems: good }), { success: true });
    await menuBecomes(host, item, ['Keep', 'Me']);
    let deep = { text: 'deep' };
    for (let i = 0; i < 200; i++) deep = { text: `level ${i}`, submenu: [deep] };
    const wrongType = (name, expected) => ({
      error: { code: 'VE_RT_NATRTER', message: `Native method execution error occurred. Parameter ${name} must be ${expected}` },
    });
    const cases = [
      [{ menuItems: [{ id: 'x', text: 'X' }, { id: 'no text' }] }, missing('text')],
      [{ menuItems: [{ id: 'x', text: 'X' }, { text: null }] }, missing('text')],
      [{ menuItems: [{ id: 'x', text: 'X' }, 42] }, missing('text')],
      [{ menuItems: [null] }, missing('text')],
      [{ menuItems: [[]] }, missing('text')],
      [{ menuItems: [{ id: 'x', text: 'X' }, { text: 5 }] }, wrongType('text', 'a string')],
      [{ menuItems: [{ text: 'X', id: 9 }] }, wrongType('id', 'a string')],
      [{ menuItems: [{ text: 'X', isChecked: 'yes' }] }, wrongType('isChecked', 'a boolean')],
      [{ menuItems: [{ text: 'X', isDisabled: 1 }] }, wrongType('isDisabled', 'a boolean')],
      [{ menuItems: 'Open' }, wrongType('menuItems', 'an array')],
      [{ menuItems: { text: 'Open' } }, wrongType('menuItems', 'an array')],
      [{ icon: 5, menuItems: [{ text: 'X' }] }, wrongType('icon', 'a string')],
      [{ icon: ['/icons/tray.png'] }, wrongType('icon', 'a string')],
    ];
    // A menu is replaced before setTray answers, and the host reads it after that: once the
    // errors are in, any change they made would show.
    for (const [data, expected] of cases) assert.deepEqual(await page.call('os.setTray', data), expected, JSON.stringify(data));
    await menuBecomes(host, item, ['Keep', 'Me']);
    assert.equal((await host.properties(item)).IconName, path.join(appDir, 'icons/other.png'));

    // Members the tray does not know are ignored, however deep they go.
    assert.deepEqual(await page.call('os.setTray', { menuItems: [deep, { text: 'x'.repeat(10000) }] }), { success: true });
    await menuBecomes(host, item, ['level 199', 'x'.repeat(10000)]);
    assert.deepEqual(await page.call('os.setTray'), { success: true }, 'no input at all keeps everything');
    await menuBecomes(host, item, ['level 199', 'x'.repeat(10000)]);
  });

  test('no toolkit criticals along the way', () => {
    assert.doesNotMatch(rt.stderr, /-(CRITICAL|WARNING) \*\*(?!.*AT-SPI)/);
  });
});

describe('tray in window mode, resources from a bundle', { skip }, () => {
  let host;
  let rt;
  let page;
  let runDir;
  before(async () => {
    host = await TrayHost.start();
    ({ runDir } = bundleDir({
      config: windowConfig(),
      files: {
        'index.html': reportPage,
        'vexbloom.js': fs.readFileSync(path.join(repoRoot, 'client/vexbloom.js')),
        'icons/a.png': Buffer.from('icon A'),
        'icons/b.png': Buffer.from('icon B'),
      },
    }));
    rt = startRuntime({ appDir: runDir, dirMode: false, env: host.env() });
    page = await rt.connect();
    await page.waitEvent('pageReport', { timeout: 45000 });
  });
  after(async () => {
    await rt?.stop();
    await host?.stop();
  });

  test('icons are extracted to two temporary files in turn, starting with _02', async () => {
    const file = (n) => path.join(runDir, `.tmp/tray_icon_linux_0${n}.png`);
    assert.deepEqual(await page.call('os.setTray', { icon: '/icons/a.png', menuItems: [{ text: 'A' }] }), { success: true });
    const item = await host.waitFor((m) => m.event === 'registered', 'the indicator to register');
    assert.equal(fs.readFileSync(file(2), 'utf8'), 'icon A');
    assert.ok(!fs.existsSync(file(1)));
    assert.equal((await host.properties(item)).IconName, file(2));

    assert.deepEqual(await page.call('os.setTray', { icon: '/icons/b.png' }), { success: true });
    assert.equal(fs.readFileSync(file(1), 'utf8'), 'icon B');
    await waitFor(async () => (await host.properties(item)).IconName === file(1), { what: 'the _01 icon' });

    assert.deepEqual(await page.call('os.setTray', { icon: '/icons/a.png' }), { success: true });
    await waitFor(async () => (await host.properties(item)).IconName === file(2), { what: 'the _02 icon again' });

    // An icon missing from the bundle leaves the old file in place and is no error.
    assert.deepEqual(await page.call('os.setTray', { icon: '/icons/none.png' }), { success: true });
    assert.equal(fs.readFileSync(file(1), 'utf8'), 'icon B');
    await menuBecomes(host, item, ['A']);
  });
});

describe('tray in window mode without a session bus', { skip: !process.env.DISPLAY && 'no DISPLAY' }, () => {
  let rt;
  let page;
  let emptyDir;
  before(async () => {
    emptyDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-nobus-'));
    const env = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(emptyDir, 'bus')}` };
    // The page's load is not waited for: only the window, which setTray needs, matters here.
    ({ rt, client: page } = await startWindow({ env, waitReport: false }));
    await waitFor(async () => (await page.call('window.isVisible')).returnValue === true, { timeout: 45000, what: 'the window' });
  });
  after(async () => {
    await rt?.stop();
    fs.rmSync(emptyDir, { recursive: true, force: true });
  });

  test('setTray answers VE_OS_TRAYIER naming the missing session bus, every time, and the runtime carries on', async () => {
    for (let i = 0; i < 2; i++) {
      const { error } = await page.call('os.setTray', { menuItems: [{ id: 'a', text: 'A' }] });
      assert.equal(error?.code, 'VE_OS_TRAYIER');
      assert.match(error.message, /^Unable to initialize the tray menu: there is no D-Bus session bus to reach the tray \(.+\)$/);
    }
    assert.deepEqual(await page.call('os.setTray', { menuItems: [{ id: 'a' }] }), missing('text'));
    assert.equal((await page.call('window.isVisible')).returnValue, true);
    assert.equal(rt.exitInfo, null);
  });
});

describe('tray outside window mode', () => {
  let rt;
  let page;
  before(async () => {
    rt = await startCloud();
    page = await rt.connect();
  });
  after(() => rt.stop());

  test('no GTK main loop runs, so setTray answers VE_OS_TRAYIER every time and input is still checked', async () => {
    assert.deepEqual(await page.call('os.setTray', { menuItems: [{ id: 'a', text: 'A' }] }), trayError);
    assert.deepEqual(await page.call('os.setTray', { menuItems: [{ id: 'a', text: 'A' }] }), trayError, 'tried again');
    assert.deepEqual(await page.call('os.setTray', { menuItems: [{ id: 'a' }] }), missing('text'));
    assert.equal((await page.call('app.getConfig')).success, true);
    assert.equal(rt.exitInfo, null);
  });
});
