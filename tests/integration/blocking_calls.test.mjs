// Calls that wait on something outside (here a message box held open by a fake zenity) run off
// the server loop: other pages, other calls and static files are served meanwhile, and each reply
// finds its call by id.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startCloud, waitFor } from './lib/runtime.mjs';

// Says it is open by writing its arguments to open.PID, then waits for release.PID and prints
// it: the button pressed, none for a box closed without one. Bounded, so a failed test leaves no
// program behind for long.
const holdingZenity = `#!/bin/sh
printf '%s\\n' "$@" > "$FAKE_DIR/open.tmp.$$"
mv "$FAKE_DIR/open.tmp.$$" "$FAKE_DIR/open.$$"
i=0
while [ ! -e "$FAKE_DIR/release.$$" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done
cat "$FAKE_DIR/release.$$" 2>/dev/null
`;

describe('blocking calls do not hold the server', () => {
  let dir;
  let rt;
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-holding-dialog-'));
    fs.mkdirSync(path.join(dir, 'bin'));
    fs.writeFileSync(path.join(dir, 'bin', 'zenity'), holdingZenity, { mode: 0o755 });
    rt = await startCloud({
      files: { 'index.html': 'x', 'page.txt': 'static while a box is open' },
      env: { PATH: `${path.join(dir, 'bin')}:${process.env.PATH}`, FAKE_DIR: dir },
    });
  });
  after(async () => {
    // Release whatever a failed test left open.
    for (const name of fs.readdirSync(dir)) {
      const pid = /^open\.(\d+)$/.exec(name)?.[1];
      if (pid) fs.writeFileSync(path.join(dir, `release.${pid}`), '');
    }
    await rt?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  // The pid of the fake box showing text, once it is open.
  const opened = (text) => waitFor(() => {
    for (const name of fs.readdirSync(dir)) {
      const pid = /^open\.(\d+)$/.exec(name)?.[1];
      if (pid && fs.readFileSync(path.join(dir, name), 'utf8').includes(`--text=${text}\n`)) return pid;
    }
    return null;
  }, { what: `message box "${text}" open` });
  const release = (pid, button = 'OK') => fs.writeFileSync(path.join(dir, `release.${pid}`), button);
  const showBox = (client, text, id) => client.request('os.showMessageBox', { title: 'Hold', content: text },
    { id, timeout: 60000 });

  test('another page, another call and a static file are served while a box is open', async () => {
    const holder = await rt.connect();
    const other = await rt.connect();
    try {
      const box = showBox(holder, 'first', 'box-1');
      const pid = await opened('first');

      const response = await fetch(rt.url('/page.txt'));
      assert.equal(response.status, 200);
      assert.equal(await response.text(), 'static while a box is open');
      assert.deepEqual(await other.call('app.getProcessId'), { success: true, returnValue: rt.pid });
      // The page waiting on the box is answered too.
      assert.deepEqual(await holder.call('app.getProcessId'), { success: true, returnValue: rt.pid });

      release(pid);
      const reply = await box;
      assert.equal(reply.id, 'box-1');
      assert.equal(reply.method, 'os.showMessageBox');
      assert.deepEqual(reply.data, { success: true, returnValue: 'OK' });
    } finally {
      await holder.close();
      await other.close();
    }
  });

  test('a quick reply overtakes a blocking one on the same connection, each matched by id', async () => {
    const client = await rt.connect();
    try {
      const box = showBox(client, 'overtaken', 'slow');
      const pid = await opened('overtaken');
      const quick = await client.request('app.getProcessId', undefined, { id: 'quick' });
      assert.equal(quick.id, 'quick');
      release(pid, '');
      assert.deepEqual((await box).data, { success: true, returnValue: 'CANCEL' });
      const order = client.frames.map((f) => f.msg.id).filter((id) => id === 'slow' || id === 'quick');
      assert.deepEqual(order, ['quick', 'slow']);
    } finally {
      await client.close();
    }
  });

  test('two boxes open at once both answer, in the order they end', async () => {
    const a = await rt.connect();
    const b = await rt.connect();
    try {
      const first = showBox(a, 'one of two', 'a');
      const second = showBox(b, 'two of two', 'b');
      const [pidA, pidB] = [await opened('one of two'), await opened('two of two')];
      release(pidB, '');
      assert.deepEqual((await second).data, { success: true, returnValue: 'CANCEL' });
      release(pidA);
      assert.deepEqual((await first).data, { success: true, returnValue: 'OK' });
    } finally {
      await a.close();
      await b.close();
    }
  });

  test('more blocking calls than workers queue, and every one is answered', async () => {
    const client = await rt.connect();
    try {
      const texts = Array.from({ length: 10 }, (_, i) => `queued ${i}`);
      const replies = texts.map((text, i) => showBox(client, text, `q${i}`));
      // Boxes beyond the workers open only as earlier ones end; quick calls go on throughout.
      for (const text of texts) {
        release(await opened(text));
        assert.equal((await client.call('app.getProcessId')).returnValue, rt.pid);
      }
      const answered = await Promise.all(replies);
      assert.deepEqual(answered.map((r) => r.id), texts.map((_, i) => `q${i}`));
      for (const r of answered) assert.deepEqual(r.data, { success: true, returnValue: 'OK' });
    } finally {
      await client.close();
    }
  });

  test('a page that closes while its box is open leaves the runtime serving', async () => {
    const leaving = await rt.connect();
    leaving.send({ id: 'gone', method: 'os.showMessageBox', accessToken: rt.token, data: { title: 'Hold', content: 'orphaned' } });
    const pid = await opened('orphaned');
    await leaving.close();
    release(pid);
    // The box's reply has nowhere to go; the runtime drops it and goes on.
    await waitFor(() => !fs.existsSync(`/proc/${pid}`), { what: 'orphaned box ended' });
    const client = await rt.connect();
    try {
      assert.deepEqual(await client.call('app.getProcessId'), { success: true, returnValue: rt.pid });
      assert.equal((await fetch(rt.url('/page.txt'))).status, 200);
      assert.equal(rt.exitInfo, null);
    } finally {
      await client.close();
    }
  });

  test('checks still refuse before anything runs', async () => {
    const client = await rt.connect();
    try {
      const before = fs.readdirSync(dir).length;
      assert.equal((await client.call('os.showMessageBox', {}, { token: 'wrong' })).error.code, 'VE_RT_INVTOKN');
      assert.equal((await client.call('os.showMessageBox', { title: 't' })).error.code, 'VE_RT_NATRTER');
      assert.equal(fs.readdirSync(dir).length, before);
    } finally {
      await client.close();
    }
  });
});

describe('a runtime ending while a box is open', () => {
  test('ends at once, and ends the box', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-holding-dialog-'));
    fs.mkdirSync(path.join(dir, 'bin'));
    fs.writeFileSync(path.join(dir, 'bin', 'zenity'), holdingZenity, { mode: 0o755 });
    const rt = await startCloud({ env: { PATH: `${path.join(dir, 'bin')}:${process.env.PATH}`, FAKE_DIR: dir } });
    try {
      const client = await rt.connect();
      client.send({ id: 'box', method: 'os.showMessageBox', accessToken: rt.token, data: { title: 't', content: 'ending' } });
      const pid = await waitFor(() => fs.readdirSync(dir).map((n) => /^open\.(\d+)$/.exec(n)?.[1]).find(Boolean),
        { what: 'box open' });
      // The runtime ends before any reply.
      client.send({ id: 'exit', method: 'app.exit', accessToken: rt.token, data: { code: 3 } });
      const { code } = await rt.exited;
      assert.equal(code, 3);
      await waitFor(() => !fs.existsSync(`/proc/${pid}`), { what: 'box ended with the runtime' });
    } finally {
      await rt.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
