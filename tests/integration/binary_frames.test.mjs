// Bytes in binary frames of their own: downloads, uploads, the Base64 default beside them, and
// frames that do not fit a call.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes, randomUUID } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startCloud, waitFor, bound, bytesFrame, unframe } from './lib/runtime.mjs';

const allBytes = Buffer.from(Array.from({ length: 256 }, (_, i) => i));
const big = Buffer.concat([allBytes, randomBytes(3 << 20), allBytes]);
const tempDir = () => fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-frames-'));

// A call asking for binary transfer; with bytes, its bytes frame follows it at once.
const binaryCall = async (client, method, data, opts) => (await client.binaryRequest(method, data, opts)).reply;

// The reply of a download and the bytes frames that came for it before it.
async function download(client, method, data) {
  const id = randomUUID();
  const { reply } = await client.binaryRequest(method, data, { id });
  const frames = client.byteFrames.map(unframe).filter((f) => f.id === id);
  return { reply, frames };
}

// Every JSON message that came under an id, once there are n of them.
function repliesTo(client, id, n) {
  return waitFor(() => {
    const found = client.frames.filter((f) => f.msg.id === id).map((f) => f.msg);
    return found.length >= n && found;
  }, { what: `${n} replies to ${id}` });
}

const noBytesFollowed = (why) => ({
  error: { code: 'VE_RT_NATRTER', message: `Native method execution error occurred. ${why}` },
});
const notItsFrame = noBytesFollowed('The message after the call was not its binary frame');

describe('binary transfer', () => {
  let rt;
  let page;
  let dir;
  const at = (name) => path.join(dir, name);
  before(async () => {
    rt = await startCloud({
      config: { enableExtensions: true, extensions: [{ id: 'ext.bytes' }] },
      files: { 'assets/blob.bin': allBytes },
    });
    page = await rt.connect();
    dir = tempDir();
  });
  after(async () => {
    await rt.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test('downloads give exactly the bytes in a frame right before a reply naming their count', async () => {
    fs.writeFileSync(at('big.bin'), big);
    fs.writeFileSync(at('empty.bin'), '');
    const rows = [
      ['filesystem.readBinaryFile', { path: at('big.bin') }, big],
      ['filesystem.readBinaryFile', { path: at('big.bin'), pos: 250, size: 10 }, big.subarray(250, 260)],
      ['filesystem.readBinaryFile', { path: at('empty.bin') }, Buffer.alloc(0)],
      ['resources.readBinaryFile', { path: '/assets/blob.bin' }, allBytes],
    ];
    for (const [method, data, expected] of rows) {
      const { reply, frames } = await download(page, method, data);
      const what = `${method} ${JSON.stringify(data)}`;
      assert.deepEqual(reply.data, { success: true }, what);
      assert.equal(reply.binary, expected.length, what);
      assert.equal(frames.length, 1, what);
      assert.ok(frames[0].bytes.equals(expected), what);
    }
  });

  test('without the member the bytes stay Base64 in the reply, and no frame is sent', async () => {
    fs.writeFileSync(at('all.bin'), allBytes);
    const before = page.byteFrames.length;
    const rows = [
      ['filesystem.readBinaryFile', { path: at('all.bin') }],
      ['resources.readBinaryFile', { path: '/assets/blob.bin' }],
    ];
    for (const [method, data] of rows) {
      for (const binary of [undefined, false, null, 1, 'true', [true]]) {
        const id = randomUUID();
        const reply = new Promise((resolve) => page.pending.set(id, resolve));
        page.send({ id, method, accessToken: page.token, data, binary });
        const what = `${method} binary: ${JSON.stringify(binary)}`;
        assert.deepEqual((await reply).data, { success: true, returnValue: allBytes.toString('base64') }, what);
        assert.equal((await reply).binary, undefined, what);
      }
    }
    assert.deepEqual(await page.call('filesystem.writeBinaryFile', { path: at('b64.bin'), data: 'AAEC' }), { success: true });
    assert.deepEqual(fs.readFileSync(at('b64.bin')), Buffer.from([0, 1, 2]));
    assert.equal(page.byteFrames.length, before);
  });

  test('uploads write and append exactly the bytes of their frame', async () => {
    const file = at('up.bin');
    const write = await binaryCall(page, 'filesystem.writeBinaryFile', { path: file }, { bytes: big });
    assert.deepEqual(write.data, { success: true });
    assert.ok(fs.readFileSync(file).equals(big));
    const append = await binaryCall(page, 'filesystem.appendBinaryFile', { path: file }, { bytes: allBytes });
    assert.deepEqual(append.data, { success: true });
    assert.ok(fs.readFileSync(file).equals(Buffer.concat([big, allBytes])));
    // The frame's bytes take the place of any Base64 text given with the call.
    await binaryCall(page, 'filesystem.writeBinaryFile', { path: file, data: 'AAEC' }, { bytes: Buffer.from([7]) });
    assert.deepEqual(fs.readFileSync(file), Buffer.from([7]));
    await binaryCall(page, 'filesystem.writeBinaryFile', { path: file }, { bytes: Buffer.alloc(0) });
    assert.equal(fs.statSync(file).size, 0);
  });

  test('stdIn bytes from a frame reach a child unchanged', async () => {
    const out = at('stdin.bin');
    const { returnValue: { id } } = await page.call('os.spawnProcess', { command: `cat > '${out}'` });
    const bytes = Buffer.concat([allBytes, randomBytes(100000)]);
    const sent = await binaryCall(page, 'os.updateSpawnedProcess', { id, event: 'stdIn' }, { bytes });
    assert.deepEqual(sent.data, { success: true });
    assert.deepEqual(await page.call('os.updateSpawnedProcess', { id, event: 'stdInEnd' }), { success: true });
    await page.waitEvent('spawnedProcess', { match: (d) => d.id === id && d.action === 'exit' });
    assert.ok(fs.readFileSync(out).equals(bytes));
  });

  test('an extension speaking JSON in binary frames keeps its frame kind and gets bytes frames too', async () => {
    const ext = await rt.connect({ extensionId: 'ext.bytes', binary: true });
    try {
      const plain = await ext.request('app.getProcessId');
      assert.equal(plain.data.returnValue, rt.pid);
      const { reply, frames } = await download(ext, 'resources.readBinaryFile', { path: '/assets/blob.bin' });
      assert.equal(reply.binary, 256);
      assert.ok(frames[0].bytes.equals(allBytes));
      const write = await binaryCall(ext, 'filesystem.writeBinaryFile', { path: at('ext.bin') }, { bytes: allBytes });
      assert.deepEqual(write.data, { success: true });
      assert.ok(fs.readFileSync(at('ext.bin')).equals(allBytes));
      // Events sent before its first message come as text; its replies in its own frame kind.
      const replies = ext.frames.filter((f) => f.msg.id !== undefined);
      assert.equal(replies.length, 3);
      assert.ok(replies.every((f) => f.isBinary), 'every reply came in a binary frame');
    } finally {
      await ext.close();
    }
  });

  test('an extension whose first message is a bytes frame still gets text replies to text calls', async () => {
    const ext = await rt.connect({ extensionId: 'ext.bytes' });
    try {
      ext.ws.send(bytesFrame('stray', Buffer.from('x')), { binary: true });
      assert.equal((await ext.request('app.getProcessId')).data.returnValue, rt.pid);
      assert.ok(ext.frames.filter((f) => f.msg.id !== undefined).every((f) => !f.isBinary));
    } finally {
      await ext.close();
    }
  });

  test('frames that fit no call are answered or logged and change nothing else', async () => {
    const client = await rt.connect();
    try {
      // A frame naming an id no call waits for is answered under that id.
      const strayId = randomUUID();
      const stray = new Promise((resolve) => client.pending.set(strayId, resolve));
      client.ws.send(bytesFrame(strayId, allBytes), { binary: true });
      assert.deepEqual((await stray).data,
        noBytesFollowed(`Ignored a binary frame: no call with the id ${strayId} waits for binary data`));
      // Broken headers name no id: they are logged.
      for (const broken of [Buffer.from([0, 0, 0]), Buffer.from([0, 0, 0, 0, 1]), Buffer.from([0, 0, 0, 9, 0x61])]) {
        client.ws.send(broken, { binary: true });
      }
      await waitFor(() => (rt.stdout.match(/Ignored a binary frame from .*cannot be read/g) || []).length >= 3,
        { what: 'the broken frames logged' });
      assert.match(rt.stdout, /shorter than its 4-byte id length/);
      assert.match(rt.stdout, /the id length 0 is not from 1 to 1024/);
      assert.match(rt.stdout, /ends inside its id of 9 bytes/);
      assert.equal((await client.request('app.getProcessId')).data.returnValue, rt.pid);
    } finally {
      await client.close();
    }
  });

  test('an upload whose next message is not its frame is answered at once and writes nothing', async () => {
    const file = at('never.bin');
    const id = randomUUID();
    const waiting = new Promise((resolve) => page.pending.set(id, resolve));
    page.send({ id, method: 'filesystem.writeBinaryFile', accessToken: page.token, data: { path: file }, binary: true });
    assert.equal((await page.request('app.getProcessId')).data.returnValue, rt.pid);
    assert.deepEqual((await waiting).data, notItsFrame);

    // A frame for another id ends the waiting call as well and is answered itself.
    const otherId = randomUUID();
    const other = new Promise((resolve) => page.pending.set(otherId, resolve));
    const second = binaryCall(page, 'filesystem.writeBinaryFile', { path: file });
    page.ws.send(bytesFrame(otherId, allBytes), { binary: true });
    assert.deepEqual((await second).data, notItsFrame);
    assert.match((await other).data.error.message, /no call with the id .* waits for binary data/);

    // The bytes of an answered call are stray: they are not written later.
    const late = randomUUID();
    binaryCall(page, 'filesystem.writeBinaryFile', { path: file }, { id: late });
    page.send({ id: randomUUID(), method: 'app.getProcessId', accessToken: page.token });
    page.ws.send(bytesFrame(late, allBytes), { binary: true });
    const [answered, stray] = await repliesTo(page, late, 2);
    assert.deepEqual(answered.data, notItsFrame);
    assert.match(stray.data.error.message, /no call with the id/);
    assert.equal(fs.existsSync(file), false);
  });

  test('an upload the caller may not make is refused before its bytes, which are then stray', async () => {
    const file = at('refused.bin');
    const id = randomUUID();
    binaryCall(page, 'filesystem.writeBinaryFile', { path: file }, { id, token: 'wrong', bytes: allBytes });
    const [refused, stray] = await repliesTo(page, id, 2);
    assert.equal(refused.data.error.code, 'VE_RT_INVTOKN');
    assert.match(stray.data.error.message, /no call with the id/);
    assert.equal(fs.existsSync(file), false);
  });

  test('binary transfer needs an id that fits the frame header', async () => {
    for (const id of ['', 'x'.repeat(1025)]) {
      const reply = await binaryCall(page, 'filesystem.readBinaryFile', { path: at('big.bin') }, { id });
      assert.deepEqual(reply.data, noBytesFollowed('A call with binary transfer needs an id of 1 to 1024 bytes'), `id of ${id.length}`);
    }
    const longest = 'y'.repeat(1024);
    const { reply, frames } = await (async () => {
      const r = await binaryCall(page, 'resources.readBinaryFile', { path: '/assets/blob.bin' }, { id: longest });
      return { reply: r, frames: page.byteFrames.map(unframe).filter((f) => f.id === longest) };
    })();
    assert.equal(reply.binary, 256);
    assert.ok(frames[0].bytes.equals(allBytes));
  });

  test('a connection that closes while its upload waits leaves the runtime serving', async () => {
    const client = await rt.connect();
    client.send({ id: 'gone', method: 'filesystem.writeBinaryFile', accessToken: client.token, data: { path: at('gone.bin') }, binary: true });
    await client.close();
    await waitFor(() => rt.stdout.includes('A connection closed before the binary frame of its call arrived'),
      { what: 'the dropped upload logged' });
    assert.equal((await page.request('app.getProcessId')).data.returnValue, rt.pid);
    assert.equal(fs.existsSync(at('gone.bin')), false);
  });

  test('an upload whose frame never comes is answered after 30 seconds', async () => {
    const client = await rt.connect();
    try {
      const started = Date.now();
      const answered = new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('the waiting upload was never answered')), bound(60000));
        client.pending.set('slow', (msg) => { clearTimeout(timer); resolve(msg); });
      });
      client.send({ id: 'slow', method: 'filesystem.writeBinaryFile', accessToken: client.token, data: { path: at('late.bin') }, binary: true });
      const { data } = await answered;
      assert.ok(Date.now() - started >= 29000, 'answered only once the wait is over');
      assert.deepEqual(data, noBytesFollowed('No binary frame with the bytes of the call arrived within 30 seconds'));
      assert.equal(fs.existsSync(at('late.bin')), false);
    } finally {
      await client.close();
    }
  });
});

describe('binary transfer and permissions', () => {
  let rt;
  let page;
  let dir;
  before(async () => {
    rt = await startCloud({ config: { nativeBlockList: ['filesystem.writeBinaryFile', 'filesystem.readBinaryFile'] } });
    page = await rt.connect();
    dir = tempDir();
  });
  after(async () => {
    await rt.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test('a blocked method is refused as in JSON, before its bytes are taken, and sends no bytes', async () => {
    const file = path.join(dir, 'blocked.bin');
    const id = randomUUID();
    binaryCall(page, 'filesystem.writeBinaryFile', { path: file }, { id, bytes: allBytes });
    const [refused, stray] = await repliesTo(page, id, 2);
    assert.deepEqual(refused.data.error.code, 'VE_RT_NATPRME');
    assert.match(stray.data.error.message, /no call with the id/);
    assert.equal(fs.existsSync(file), false);
    fs.writeFileSync(file, allBytes);
    const read = await binaryCall(page, 'filesystem.readBinaryFile', { path: file });
    assert.equal(read.data.error.code, 'VE_RT_NATPRME');
    assert.equal(read.binary, undefined);
    assert.equal(page.byteFrames.length, 0);
  });
});
