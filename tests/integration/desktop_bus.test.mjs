// The dock's badge and progress and desktop notifications, against stand-in desktop services on a
// private session bus: a dock that records launcher entry signals and a notification server that
// records Notify calls and invokes actions as a user's click would. The runtimes run in cloud
// mode, which has no window: both work wherever a session bus is.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { DesktopBus, canRunDesktopBus } from './lib/desktop-bus.mjs';
import { FakePrograms } from './lib/fake-programs.mjs';
import { runtimeTracker, startCloud, waitFor } from './lib/runtime.mjs';

const skip = !canRunDesktopBus() && 'needs dbus-daemon and Python GObject bindings';
const track = runtimeTracker();
const appId = 'js.vexbloom.test';
const ok = { success: true };
const refused = (detail) => ({ error: { code: 'VE_RT_NATRTER', message: `Native method execution error occurred. ${detail}` } });
// No socket answers here, so GLib fails at once instead of starting a bus of its own.
const noBus = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(os.tmpdir(), 'vexbloom-no-such-bus')}` };

async function cloudOn(env) {
  const rt = track(await startCloud({ env }));
  const client = await rt.connect();
  return { rt, client, call: (method, data) => client.call(method, data) };
}

describe('badge and progress', { skip }, () => {
  let desktop;
  let call;

  before(async () => {
    desktop = await DesktopBus.start({ notifications: false });
    ({ call } = await cloudOn(desktop.env()));
  });
  after(async () => { await desktop?.stop(); });

  test('each call sends one launcher entry signal with the typed keys a dock reads', async () => {
    const cases = [
      ['window.setBadge', { count: 3 }, { count: 3, 'count-visible': true }, { count: 'x', 'count-visible': 'b' }],
      ['window.setBadge', { count: 0 }, { count: 0, 'count-visible': false }, { count: 'x', 'count-visible': 'b' }],
      ['window.setProgress', { value: 0.25 }, { progress: 0.25, 'progress-visible': true }, { progress: 'd', 'progress-visible': 'b' }],
      ['window.setProgress', { value: 1 }, { progress: 1, 'progress-visible': true }, { progress: 'd', 'progress-visible': 'b' }],
      ['window.setProgress', { value: 0 }, { progress: 0, 'progress-visible': true }, { progress: 'd', 'progress-visible': 'b' }],
      ['window.setProgress', { value: -1 }, { 'progress-visible': false }, { 'progress-visible': 'b' }],
    ];
    for (const [i, [method, data, props, types]] of cases.entries()) {
      assert.deepEqual(await call(method, data), ok, JSON.stringify(data));
      const signal = await desktop.nth('launcher', i + 1);
      assert.deepEqual(signal, { event: 'launcher', path: '/js/vexbloom/js_vexbloom_test', uri: `application://${appId}.desktop`, props, types },
        JSON.stringify(data));
    }
  });

  test('bad progress values are refused and send nothing', async () => {
    const before = desktop.of('launcher').length;
    const cases = [
      [{}, 'Required parameter is missing: value'],
      [{ value: null }, 'Required parameter is missing: value'],
      [{ value: '0.5' }, 'Parameter value must be a number'],
      [{ value: 1.5 }, 'Parameter value must be from 0 to 1, or -1 to hide the progress'],
      [{ value: -0.5 }, 'Parameter value must be from 0 to 1, or -1 to hide the progress'],
      [{ value: -2 }, 'Parameter value must be from 0 to 1, or -1 to hide the progress'],
    ];
    for (const [data, detail] of cases) assert.deepEqual(await call('window.setProgress', data), refused(detail), JSON.stringify(data));
    assert.deepEqual(await call('window.setBadge', { count: -1 }), refused('Parameter count must be at least 0'));
    // A signal sent after the refusals is the next one the dock sees.
    await call('window.setBadge', { count: 9 });
    assert.equal((await desktop.nth('launcher', before + 1)).props.count, 9);
  });

  test('without a session bus both answer VE_WI_NOSEBUS, after the same validation', async () => {
    const { call: callNoBus } = await cloudOn(noBus);
    for (const [method, data] of [['window.setBadge', { count: 2 }], ['window.setProgress', { value: 0.5 }], ['window.setProgress', { value: -1 }]]) {
      const reply = await callNoBus(method, data);
      assert.equal(reply.error?.code, 'VE_WI_NOSEBUS', JSON.stringify(reply));
      assert.match(reply.error.message, /^Unable to reach the session bus: \S/);
    }
    assert.deepEqual(await callNoBus('window.setBadge', { count: -1 }), refused('Parameter count must be at least 0'));
  });
});

describe('notifications through the notification service', { skip }, () => {
  let desktop;
  let client;
  let call;

  before(async () => {
    desktop = await DesktopBus.start();
    ({ client, call } = await cloudOn(desktop.env()));
  });
  after(async () => { await desktop?.stop(); });

  test('Notify gets the text, icon, actions, urgency, timeout and desktop entry', async () => {
    const reply = await call('os.showNotification', {
      title: 'Build done', content: 'All <b>green</b>', icon: 'WARNING',
      actions: [{ id: 'open', label: 'Open' }, { id: 'later', label: 'Later' }], urgency: 'critical', timeout: 3000,
    });
    const shown = await desktop.nth('notify', 1);
    assert.deepEqual(reply, { success: true, id: shown.id });
    assert.deepEqual({ ...shown, sender: undefined }, {
      event: 'notify', id: shown.id, sender: undefined, app_name: appId, replaces_id: 0, app_icon: 'dialog-warning',
      summary: 'Build done', body: 'All <b>green</b>', actions: ['default', '', 'open', 'Open', 'later', 'Later'],
      hints: { urgency: { type: 'y', value: 2 }, 'desktop-entry': { type: 's', value: appId } }, expire_timeout: 3000,
    });
    const plain = await call('os.showNotification', { title: 'T', content: 'B' });
    const second = await desktop.nth('notify', 2);
    assert.equal(plain.id, second.id);
    assert.deepEqual([second.actions, second.hints, second.expire_timeout, second.app_icon],
      [['default', ''], { 'desktop-entry': { type: 's', value: appId } }, -1, 'dialog-information']);
    // The service may record a call after the runtime has its answer: count, do not look.
    let shownSoFar = 2;
    for (const [urgency, value] of [['low', 0], ['normal', 1]]) {
      await call('os.showNotification', { title: 'T', content: 'B', urgency, timeout: 0 });
      shownSoFar += 1;
      const last = await desktop.nth('notify', shownSoFar);
      assert.deepEqual([last.hints.urgency, last.expire_timeout], [{ type: 'y', value }, 0]);
    }
  });

  test('a click raises notificationClicked and an action notificationAction, for our ids only', async () => {
    const { id } = await call('os.showNotification', { title: 'Mail', content: 'New', actions: [{ id: 'reply', label: 'Reply' }] });
    await desktop.command('invoke', { id: id + 1000, action: 'reply' }); // another program's notification
    await desktop.command('invoke', { id, action: 'reply' });
    assert.deepEqual((await client.waitEvent('notificationAction')).data, { id, action: 'reply' });
    await desktop.command('invoke', { id, action: 'default' });
    assert.deepEqual((await client.waitEvent('notificationClicked')).data, { id });
    assert.equal(client.events.filter((e) => e.event.startsWith('notification')).length, 0, 'nothing for the foreign id');
    // Once the server reports it closed, the id is no longer ours.
    await desktop.command('close', { id });
    await desktop.command('invoke', { id, action: 'reply' });
    const { id: next } = await call('os.showNotification', { title: 'Mail', content: 'Newer', actions: [{ id: 'reply', label: 'Reply' }] });
    await desktop.command('invoke', { id: next, action: 'reply' });
    assert.deepEqual((await client.waitEvent('notificationAction')).data, { id: next, action: 'reply' });
    assert.equal(client.events.filter((e) => e.event.startsWith('notification')).length, 0, 'nothing for the closed id');
  });

  test('bad options are refused and nothing is shown', async () => {
    const base = { title: 't', content: 'c' };
    const cases = [
      [{ actions: 'open' }, 'Parameter actions must be an array of {id, label} objects'],
      [{ actions: ['open'] }, 'Required parameter is missing: actions[0].id'],
      [{ actions: [{ label: 'Open' }] }, 'Required parameter is missing: actions[0].id'],
      [{ actions: [{ id: 'a', label: 'A' }, { id: 'b' }] }, 'Required parameter is missing: actions[1].label'],
      [{ actions: [{ id: 5, label: 'Open' }] }, 'Parameter actions[0].id must be a string'],
      [{ actions: [{ id: '', label: 'Open' }] }, 'Parameter actions[0].id must not be empty'],
      [{ actions: [{ id: 'o', label: '' }] }, 'Parameter actions[0].label must not be empty'],
      [{ actions: [{ id: 'default', label: 'Open' }] }, 'Parameter actions[0].id "default" is the click on the notification'],
      [{ urgency: 'urgent' }, 'Parameter urgency must be low, normal or critical'],
      [{ urgency: 2 }, 'Parameter urgency must be a string'],
      [{ timeout: -1 }, 'Parameter timeout must be from 0 to 2147483647'],
      [{ timeout: 2 ** 31 }, 'Parameter timeout must be from 0 to 2147483647'],
      [{ timeout: 1.5 }, 'Parameter timeout must be an integer'],
      [{ timeout: '100' }, 'Parameter timeout must be an integer'],
    ];
    for (const [extra, detail] of cases) {
      assert.deepEqual(await call('os.showNotification', { ...base, ...extra }), refused(detail), JSON.stringify(extra));
    }
    assert.deepEqual(await call('os.showNotification', { ...base, icon: 'info' }),
      { error: { code: 'VE_OS_INVNOTA', message: 'Invalid notification style arguments: info' } });
    // Calls reach the service in order: once this one is recorded, a refused one would be too.
    await call('os.showNotification', { title: 'after', content: 'c' });
    await desktop.waitFor((m) => m.event === 'notify' && m.summary === 'after', 'the notification after the refusals');
    assert.deepEqual(desktop.of('notify').filter((m) => m.summary === base.title), [], 'no refused notification was shown');
  });
});

describe('notifications without a notification service', { skip }, () => {
  let desktop;
  let fakes;

  before(async () => {
    desktop = await DesktopBus.start({ notifications: false });
    fakes = new FakePrograms();
    fakes.add('notify-send');
  });
  after(async () => {
    await desktop?.stop();
    fakes?.remove();
  });

  test('the notification program shows it, without an id', async () => {
    for (const env of [desktop.env(), noBus]) {
      const { call } = await cloudOn({ ...env, ...fakes.env() });
      const before = fakes.calls('notify-send').length;
      assert.deepEqual(await call('os.showNotification', { title: 'T', content: 'B', actions: [{ id: 'a', label: 'A' }] }), ok);
      await waitFor(() => fakes.calls('notify-send').length > before, { what: 'notify-send to run' });
      assert.deepEqual(fakes.calls('notify-send')[before], ['--icon=dialog-information', '--', 'T', 'B']);
    }
  });

  test('with no program either the call answers VE_OS_UNLTONT', async () => {
    const empty = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-empty-path-'));
    try {
      for (const [env, why] of [[desktop.env(), /no notification service on the session bus/], [noBus, /no session bus/]]) {
        const { call } = await cloudOn({ ...env, PATH: empty });
        const reply = await call('os.showNotification', { title: 'T', content: 'B' });
        assert.equal(reply.error?.code, 'VE_OS_UNLTONT', JSON.stringify(reply));
        assert.match(reply.error.message, /^Unable to show the notification: /);
        assert.match(reply.error.message, why);
        assert.match(reply.error.message, /no notification or dialog program is on PATH/);
      }
    } finally {
      fs.rmSync(empty, { recursive: true, force: true });
    }
  });
});
