// Large and unusual payloads over the real WebSocket: exact round trips of every kind of string,
// replies byte for byte as JSON.stringify writes them, UTF-8 checks on what peers send, the
// nesting limit.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { randomUUID } from 'node:crypto';
import { startCloud, Client, waitFor, loggedCount, runtimeTracker, bound } from './lib/runtime.mjs';

const track = runtimeTracker();

// Every escape class a string can need, and characters that pass as they are.
let everyControl = '';
for (let c = 0; c < 0x20; c++) everyControl += String.fromCharCode(c);
const mixed = `plain "quoted" back\\slash ${everyControl} \u007f sep\u2028par\u2029 h\u00e9llo \u4e2d\u6587 \u{1F600} / end`;

// About `size` characters of `piece` repeated, with a different tail so no copy can pass by chance.
const repeated = (piece, size) => piece.repeat(Math.ceil(size / piece.length)).slice(0, size) + randomUUID();

// The raw text of the reply to a call, as it came off the wire.
function rawRequest(client, method, data) {
  const id = randomUUID();
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no reply to ${method}`)), bound(60000));
    const onMessage = (raw) => {
      const text = raw.toString();
      if (!text.includes(id)) return;
      clearTimeout(timer);
      client.ws.off('message', onMessage);
      resolve({ id, text });
    };
    client.ws.on('message', onMessage);
    client.send({ id, method, accessToken: client.token, data });
  });
}

// The close a connection ends with: its code and reason.
const closeOf = (client) => new Promise((resolve) => client.ws.once('close', (code, reason) => resolve({ code, reason: reason.toString() })));

describe('large payloads', () => {
  let rt;
  let dir;
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-payloads-'));
    rt = track(await startCloud());
  });
  after(async () => {
    await rt.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test('strings of every escape class round-trip exactly, and replies are the text JSON.stringify gives', async () => {
    const c = await rt.connect();
    const cases = [mixed, repeated(mixed, 3 << 20), repeated('a"', 100000), repeated('\\\n', 100000), repeated('\u{1F600}\u00e9', 200000)];
    for (const [i, text] of cases.entries()) {
      const file = path.join(dir, `escapes-${i}.txt`);
      assert.deepEqual(await c.call('filesystem.writeFile', { path: file, data: text }), { success: true });
      assert.ok(fs.readFileSync(file).equals(Buffer.from(text, 'utf8')), `file ${i} holds the bytes sent`);
      const { id, text: raw } = await rawRequest(c, 'filesystem.readFile', { path: file });
      assert.equal(raw, JSON.stringify({ data: { returnValue: text, success: true }, id, method: 'filesystem.readFile' }), `reply ${i}`);
    }
    await c.close();
  });

  test('16 MiB files are read and written byte for byte', async () => {
    const c = await rt.connect();
    const text = repeated(`${'x'.repeat(50)}\n"\u00e9\u{1F600}\t`, 16 << 20);
    const file = path.join(dir, 'big.txt');
    assert.deepEqual(await c.call('filesystem.writeFile', { path: file, data: text }, { timeout: bound(60000) }), { success: true });
    assert.ok(fs.readFileSync(file).equals(Buffer.from(text, 'utf8')));
    const read = await c.call('filesystem.readFile', { path: file }, { timeout: bound(60000) });
    assert.equal(read.returnValue.length, text.length);
    assert.ok(read.returnValue === text, 'the 16 MiB read equals the file');
    await c.close();
  });

  test('a file that is not UTF-8 reads with each bad sequence replaced, long or short', async () => {
    const c = await rt.connect();
    // A stray byte, a cut sequence, an overlong form, a surrogate and a cut four-byte sequence at the end.
    const bytes = Buffer.from('61ff62e28263f09f9880c0af64eda08065f09f98', 'hex');
    const expected = 'a\ufffdb\ufffdc\u{1F600}\ufffd\ufffdd\ufffd\ufffd\ufffde\ufffd';
    const long = 'y'.repeat(100000);
    for (const [name, content, answer] of [['short.bin', bytes, expected],
      ['long.bin', Buffer.concat([Buffer.from(long), bytes, Buffer.from(long)]), long + expected + long]]) {
      const file = path.join(dir, name);
      fs.writeFileSync(file, content);
      assert.deepEqual(await c.call('filesystem.readFile', { path: file }), { success: true, returnValue: answer }, name);
    }
    await c.close();
  });
});

describe('what peers send', () => {
  let rt;
  before(async () => { rt = track(await startCloud()); });
  after(() => rt.stop());

  const call = (token, data) => JSON.stringify({ id: randomUUID(), method: 'server.getMounts', accessToken: token, data });

  test('a text message that is not UTF-8 closes that connection with 1007, whole or in fragments', async () => {
    const bystander = await rt.connect();
    const bad = [
      Buffer.concat([Buffer.from(call(rt.token, 'x').slice(0, -3)), Buffer.from([0xff]), Buffer.from('"}')]),
      Buffer.from([0xc0, 0xaf]),
      Buffer.from('"\xed\xa0\x80"', 'latin1'),
    ];
    for (const payload of bad) {
      const c = await rt.connect();
      const closed = closeOf(c);
      c.ws.send(payload, { binary: false });
      assert.deepEqual(await closed, { code: 1007, reason: 'Invalid UTF8 encoding' }, payload.toString('hex'));
    }
    // A sequence cut between two fragments of one message is fine; a bad one across them is not.
    const good = Buffer.from(call(rt.token, '\u20ac'));
    const at = good.indexOf(Buffer.from('\u20ac')) + 1;
    const c = await rt.connect();
    const id = JSON.parse(good.toString()).id;
    const answered = new Promise((resolve) => c.pending.set(id, resolve));
    c.ws.send(good.subarray(0, at), { binary: false, fin: false });
    c.ws.send(good.subarray(at), { binary: false, fin: true });
    assert.equal((await answered).data.success, true);
    const closed = closeOf(c);
    c.ws.send(good.subarray(0, at), { binary: false, fin: false });
    c.ws.send(Buffer.from('A"}'), { binary: false, fin: true });
    assert.deepEqual(await closed, { code: 1007, reason: 'Invalid UTF8 encoding' });
    assert.equal((await bystander.call('server.getMounts')).success, true);
    await bystander.close();
  });

  test('nesting up to 1000 levels is answered; deeper is dropped and logged', async () => {
    const c = await rt.connect();
    // The message and its data are two levels; the rest are arrays, the innermost empty or not.
    const nested = (levels, inner) => JSON.parse('['.repeat(levels) + inner + ']'.repeat(levels));
    for (const inner of ['', '1', '{}']) {
      const levels = 998 - (inner === '{}' ? 1 : 0);
      assert.equal((await c.call('server.getMounts', { x: nested(levels, inner) })).success, true, `at the limit, inner ${inner}`);
    }
    const before = loggedCount(rt.stdout, /VE_SR_UNBPARS/);
    for (const inner of ['', '1', '{}']) {
      const levels = 999 - (inner === '{}' ? 1 : 0);
      c.send(call(rt.token, { x: nested(levels, inner) }));
    }
    await waitFor(() => loggedCount(rt.stdout, /VE_SR_UNBPARS/) >= before + 3, { what: 'deep messages logged' });
    assert.equal((await c.call('server.getMounts')).success, true);
    assert.equal(c.frames.filter((f) => f.msg.id !== undefined).length, 4, 'only the calls within the limit were answered');
    await c.close();
  });

  test('binary messages that are not UTF-8 are dropped and logged, the connection stays', async () => {
    const ext = await Client.open({ port: rt.port, token: rt.token, connectToken: rt.connectToken, binary: true });
    const before = loggedCount(rt.stdout, /VE_SR_UNBPARS/);
    ext.ws.send(Buffer.concat([Buffer.from(call(rt.token, 'x').slice(0, -3)), Buffer.from([0xff]), Buffer.from('"}')]), { binary: true });
    await waitFor(() => loggedCount(rt.stdout, /VE_SR_UNBPARS/) > before, { what: 'the binary message logged' });
    assert.equal((await ext.call('server.getMounts')).success, true);
    await ext.close();
  });
});
