// Clipboard methods against the X server's CLIPBOARD selection, with the real xclip as the other
// program on the display: text, HTML and PNG images in both directions, large transfers, bad input
// and a runtime without any display.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import zlib from 'node:zlib';
import { after, before, describe, test } from 'node:test';
import { startCloud, waitFor } from './lib/runtime.mjs';
import { startWindow } from './lib/window-harness.mjs';
import { usePrivateDisplay } from './lib/xserver.mjs';
import { crc32 } from './lib/png.mjs';

// The clipboard belongs to the whole display: a private one keeps other test files out of it.
const hasDisplay = Boolean(await usePrivateDisplay());
const ok = (returnValue) => ({ success: true, returnValue });
const missing = (name) => ({
  error: { code: 'VE_RT_NATRTER', message: `Native method execution error occurred. Required parameter is missing: ${name}` },
});
const wrongType = (name, expected) => ({
  error: { code: 'VE_RT_NATRTER', message: `Native method execution error occurred. Parameter ${name} must be ${expected}` },
});

// ---- xclip, the other program on the display ----

function xclipOut(target, { encoding = 'utf8' } = {}) {
  return new Promise((resolve) => {
    execFile('xclip', ['-selection', 'clipboard', '-o', '-t', target], { encoding, timeout: 10000, maxBuffer: 1 << 28 },
      (error, stdout) => resolve(error ? null : stdout));
  });
}

const xclipOwners = new Set();

// xclip keeps serving in the foreground (-quiet) until someone else takes the clipboard.
async function xclipIn(target, data) {
  // An earlier xclip may offer the same target: the new one owns the clipboard only once the
  // earlier ones, which end when they lose it, are gone.
  const earlier = [...xclipOwners];
  const child = spawn('xclip', ['-selection', 'clipboard', '-i', '-quiet', '-t', target], { stdio: ['pipe', 'ignore', 'ignore'] });
  xclipOwners.add(child);
  child.on('exit', () => xclipOwners.delete(child));
  child.stdin.end(data);
  // xclip offers exactly TARGETS and its one target; the runtime's own list also has MULTIPLE.
  const offered = (list) => list.includes(target) && !list.includes('MULTIPLE');
  await waitFor(async () => earlier.every((owner) => !xclipOwners.has(owner))
    && offered(((await xclipOut('TARGETS')) || '').split('\n')), { what: `xclip offering ${target}` });
  return child;
}

function stopXclips() {
  for (const child of xclipOwners) child.kill();
}

// ---- a small PNG codec: 8-bit RGB or RGBA, no interlace ----

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// pixels: Buffer of RGBA bytes.
function encodePng(width, height, pixels) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) pixels.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  return Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0))]);
}

// Returns {width, height, pixels} with pixels as RGBA bytes.
function decodePng(png) {
  assert.equal(png.subarray(0, 8).toString('hex'), '89504e470d0a1a0a', 'a PNG signature');
  let pos = 8;
  let width; let height; let colourType; const idat = [];
  while (pos < png.length) {
    const length = png.readUInt32BE(pos);
    const type = png.toString('latin1', pos + 4, pos + 8);
    const data = png.subarray(pos + 8, pos + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      assert.equal(data[8], 8, '8-bit channels');
      colourType = data[9];
      assert.equal(data[12], 0, 'not interlaced');
    } else if (type === 'IDAT') idat.push(data);
    pos += 12 + length;
  }
  const channels = { 2: 3, 6: 4 }[colourType];
  assert.ok(channels, `colour type ${colourType}`);
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const value = raw[y * (stride + 1) + 1 + x];
      const left = x >= channels ? rows[y * stride + x - channels] : 0;
      const up = y > 0 ? rows[(y - 1) * stride + x] : 0;
      const upLeft = x >= channels && y > 0 ? rows[(y - 1) * stride + x - channels] : 0;
      const p = left + up - upLeft;
      const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - upLeft)];
      const paeth = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      const predictor = [0, left, up, (left + up) >> 1, paeth][filter];
      rows[y * stride + x] = (value + predictor) & 0xff;
    }
  }
  const pixels = Buffer.alloc(width * height * 4);
  for (let i = 0; i < width * height; i++) {
    rows.copy(pixels, i * 4, i * channels, i * channels + 3);
    pixels[i * 4 + 3] = channels === 4 ? rows[i * channels + 3] : 255;
  }
  return { width, height, pixels };
}

// A recognisable RGBA test picture: every pixel different, alpha varying.
function testPixels(width, height) {
  const pixels = Buffer.alloc(width * height * 4);
  for (let i = 0; i < width * height; i++) pixels.set([(i * 37) & 0xff, (i * 11 + 3) & 0xff, (255 - i) & 0xff, 128 + (i % 128)], i * 4);
  return pixels;
}

const rgba32 = (width, height, pixels) => ({
  width, height, bpp: 32, bpr: width * 4,
  redMask: 0xff, greenMask: 0xff00, blueMask: 0xff0000, alphaMask: 0xff000000,
  redShift: 0, greenShift: 8, blueShift: 16, alphaShift: 24,
  data: pixels.toString('base64'),
});

describe('clipboard on the X display', { skip: !hasDisplay && 'no DISPLAY' }, () => {
  let rt;
  let page;
  before(async () => {
    rt = await startCloud();
    page = await rt.connect();
  });
  after(async () => {
    stopXclips();
    await rt?.stop();
  });

  test('text written by a page: format, readers and what xclip sees', async () => {
    assert.deepEqual(await page.call('clipboard.writeText', { data: 'abc' }), { success: true });
    assert.deepEqual(await page.call('clipboard.getFormat'), ok('text'));
    assert.deepEqual(await page.call('clipboard.readText'), ok('abc'));
    assert.deepEqual(await page.call('clipboard.readHTML'), ok(''));
    assert.deepEqual(await page.call('clipboard.readImage'), ok(null));
    assert.equal(await xclipOut('UTF8_STRING'), 'abc');
    const targets = (await xclipOut('TARGETS')).split('\n');
    for (const t of ['TARGETS', 'TIMESTAMP', 'UTF8_STRING', 'STRING', 'text/plain;charset=utf-8']) assert.ok(targets.includes(t), t);
    assert.ok(!targets.includes('text/html'));

    const unicode = 'Grüße, 世界 🌸\nline two\ttab';
    assert.deepEqual(await page.call('clipboard.writeText', { data: unicode }), { success: true });
    assert.equal(await xclipOut('UTF8_STRING'), unicode);
    assert.equal(await xclipOut('STRING', { encoding: 'latin1' }), 'Grüße, ?? ?\nline two\ttab', 'STRING is Latin-1');
    assert.deepEqual(await page.call('clipboard.readText'), ok(unicode));
  });

  test('text copied in xclip reaches the page', async () => {
    const child = await xclipIn('UTF8_STRING', 'from xclip ✓');
    assert.deepEqual(await page.call('clipboard.getFormat'), ok('text'));
    assert.deepEqual(await page.call('clipboard.readText'), ok('from xclip ✓'));
    assert.deepEqual(await page.call('clipboard.readHTML'), ok(''));
    assert.deepEqual(await page.call('clipboard.readImage'), ok(null));
    child.kill();

    await xclipIn('STRING', Buffer.from('caf\xe9', 'latin1'));
    assert.deepEqual(await page.call('clipboard.readText'), ok('café'), 'Latin-1 STRING becomes UTF-8');
  });

  test('HTML both ways, without a text alternative', async () => {
    const html = '<p>Hello <b>wörld</b></p>';
    assert.deepEqual(await page.call('clipboard.writeHTML', { data: html }), { success: true });
    assert.deepEqual(await page.call('clipboard.getFormat'), ok('html'));
    assert.deepEqual(await page.call('clipboard.readHTML'), ok(html));
    assert.deepEqual(await page.call('clipboard.readText'), ok(''));
    assert.equal(await xclipOut('text/html'), html);
    assert.equal(await xclipOut('UTF8_STRING'), null, 'no text offered');

    await xclipIn('text/html', Buffer.from('<i>x</i>\0trailing'));
    assert.deepEqual(await page.call('clipboard.getFormat'), ok('html'));
    assert.deepEqual(await page.call('clipboard.readHTML'), ok('<i>x</i>'), 'cut at the first zero byte');
    assert.deepEqual(await page.call('clipboard.readText'), ok(''));
  });

  test('an image written by a page is a PNG with the same pixels for xclip', async () => {
    const pixels = testPixels(7, 5);
    const reply = await page.call('clipboard.writeImage', rgba32(7, 5, pixels));
    assert.deepEqual(reply, { success: true, message: 'Image wrote to the system clipboard' });
    assert.deepEqual(await page.call('clipboard.getFormat'), ok('image'));
    assert.deepEqual(await page.call('clipboard.readText'), ok(''));
    const png = decodePng(await xclipOut('image/png', { encoding: 'buffer' }));
    assert.deepEqual([png.width, png.height], [7, 5]);
    assert.deepEqual(png.pixels, pixels);
    const own = (await page.call('clipboard.readImage')).returnValue;
    assert.equal(Buffer.from(own.data, 'base64').length, own.bpr * own.height);
    assert.deepEqual(Buffer.from(own.data, 'base64'), pixels);
  });

  test('image pixels travel in bytes frames when the call asks', async () => {
    const pixels = testPixels(7, 5);
    const { data: _text, ...layout } = rgba32(7, 5, pixels);
    const written = await page.binaryRequest('clipboard.writeImage', layout, { bytes: pixels });
    assert.deepEqual(written.reply.data, { success: true, message: 'Image wrote to the system clipboard' });
    assert.deepEqual(decodePng(await xclipOut('image/png', { encoding: 'buffer' })).pixels, pixels);
    const read = await page.binaryRequest('clipboard.readImage');
    assert.equal(read.reply.binary, pixels.length);
    assert.deepEqual(read.reply.data.returnValue, layout, 'the layout without its data');
    assert.deepEqual(read.bytes, pixels);
    const asText = await page.call('clipboard.readImage');
    assert.deepEqual(Buffer.from(asText.returnValue.data, 'base64'), pixels, 'Base64 without the member');
  });

  test('pixel layouts other than RGBA are converted channel by channel', async () => {
    // 2 × 2 pixels: red, green / blue, white; rows padded.
    const layouts = [
      { name: 'RGB 24 bpp, red in the top byte, padded rows', bpp: 24, bpr: 8, masks: [0xff0000, 0xff00, 0xff, 0],
        shifts: [16, 8, 0, 0], rows: [[0xff0000, 0x00ff00], [0x0000ff, 0xffffff]], bytes: 3 },
      { name: 'RGB 565', bpp: 16, bpr: 4, masks: [0xf800, 0x07e0, 0x001f, 0], shifts: [11, 5, 0, 0],
        rows: [[0xf800, 0x07e0], [0x001f, 0xffff]], bytes: 2 },
      { name: 'ARGB 32 bpp, alpha on top', bpp: 32, bpr: 12, masks: [0xff0000, 0xff00, 0xff, 0xff000000], shifts: [16, 8, 0, 24],
        rows: [[0xffff0000, 0xff00ff00], [0xff0000ff, 0xffffffff]], bytes: 4 },
    ];
    const expected = Buffer.from([255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255]);
    for (const l of layouts) {
      const data = Buffer.alloc(l.bpr * 2, 0xee);
      l.rows.forEach((row, y) => row.forEach((px, x) => data.writeUIntLE(px, y * l.bpr + x * l.bytes, l.bytes)));
      const image = {
        width: 2, height: 2, bpp: l.bpp, bpr: l.bpr,
        redMask: l.masks[0], greenMask: l.masks[1], blueMask: l.masks[2], alphaMask: l.masks[3],
        redShift: l.shifts[0], greenShift: l.shifts[1], blueShift: l.shifts[2], alphaShift: l.shifts[3],
        data: data.toString('base64'),
      };
      assert.equal((await page.call('clipboard.writeImage', image)).success, true, l.name);
      const png = decodePng(await xclipOut('image/png', { encoding: 'buffer' }));
      assert.deepEqual(png.pixels, expected, l.name);
    }
  });

  test('a PNG copied in xclip reaches the page as raw RGBA pixels', async () => {
    const pixels = testPixels(9, 4);
    await xclipIn('image/png', encodePng(9, 4, pixels));
    assert.deepEqual(await page.call('clipboard.getFormat'), ok('image'));
    const { returnValue } = await page.call('clipboard.readImage');
    const { data, ...layout } = returnValue;
    assert.deepEqual(layout, {
      width: 9, height: 4, bpp: 32, bpr: 36,
      redMask: 0xff, greenMask: 0xff00, blueMask: 0xff0000, alphaMask: 0xff000000,
      redShift: 0, greenShift: 8, blueShift: 16, alphaShift: 24,
    });
    assert.deepEqual(Buffer.from(data, 'base64'), pixels);
    assert.deepEqual(await page.call('clipboard.readText'), ok(''));

    await xclipIn('image/png', Buffer.from('not a png at all'));
    assert.deepEqual(await page.call('clipboard.readImage'), ok(null), 'undecodable data is no image');
  });

  test('large text travels in increments both ways', async () => {
    const big = 'ünïcode line with some words in it\n'.repeat(90000); // about 3.5 MB
    assert.deepEqual(await page.call('clipboard.writeText', { data: big }), { success: true });
    assert.equal(await xclipOut('UTF8_STRING'), big);
    const bigPixels = testPixels(700, 500);
    assert.equal((await page.call('clipboard.writeImage', rgba32(700, 500, bigPixels))).success, true);
    assert.deepEqual(decodePng(await xclipOut('image/png', { encoding: 'buffer' })).pixels, bigPixels);

    const other = 'from xclip, large\n'.repeat(200000);
    await xclipIn('UTF8_STRING', other);
    assert.deepEqual(await page.call('clipboard.readText'), ok(other));
  });

  test('clear leaves an empty clipboard', async () => {
    await page.call('clipboard.writeText', { data: 'to be cleared' });
    assert.deepEqual(await page.call('clipboard.clear'), { success: true, message: 'Clipboard cleared' });
    assert.deepEqual(await page.call('clipboard.getFormat'), ok('unknown'));
    assert.deepEqual(await page.call('clipboard.readImage'), ok(null));
    assert.deepEqual(await page.call('clipboard.readText'), ok(''));
    assert.deepEqual(await page.call('clipboard.readHTML'), ok(''));
    assert.equal(await xclipOut('UTF8_STRING'), null);
    assert.deepEqual((await xclipOut('TARGETS')).split('\n').filter(Boolean).sort(), ['MULTIPLE', 'TARGETS', 'TIMESTAMP']);
  });

  test('bad input gets a clear error and leaves the clipboard as it was', async () => {
    const good = rgba32(2, 2, testPixels(2, 2));
    const without = (...keys) => Object.fromEntries(Object.entries(good).filter(([k]) => !keys.includes(k)));
    const invalid = (problem) => missing(`a valid image (${problem})`);
    const cases = [
      ['clipboard.writeText', undefined, missing('data')],
      ['clipboard.writeText', {}, missing('data')],
      ['clipboard.writeText', { data: null }, missing('data')],
      ['clipboard.writeText', { data: 42 }, wrongType('data', 'a string')],
      ['clipboard.writeText', { data: ['x'] }, wrongType('data', 'a string')],
      ['clipboard.writeHTML', { data: null }, missing('data')],
      ['clipboard.writeHTML', { data: { html: 'x' } }, wrongType('data', 'a string')],
      ['clipboard.writeImage', undefined, missing('width')],
      ['clipboard.writeImage', without('alphaMask'), missing('alphaMask')],
      ['clipboard.writeImage', without('width', 'data'), missing('width')],
      ['clipboard.writeImage', without('data', 'alphaShift'), missing('data')],
      ['clipboard.writeImage', { ...good, blueShift: null }, missing('blueShift')],
      ['clipboard.writeImage', { ...good, width: '2' }, wrongType('width', 'a number')],
      ['clipboard.writeImage', { ...good, data: 7 }, wrongType('data', 'a string')],
      ['clipboard.writeImage', { ...good, data: good.data.slice(0, 8) }, invalid('data holds fewer than bpr × height bytes')],
      ['clipboard.writeImage', { ...good, data: '!!!not base64!!!' }, invalid('data holds fewer than bpr × height bytes')],
      ['clipboard.writeImage', { ...good, data: '' }, invalid('data holds fewer than bpr × height bytes')],
      ['clipboard.writeImage', { ...good, height: 3 }, invalid('data holds fewer than bpr × height bytes')],
      ['clipboard.writeImage', { ...good, bpr: 4 }, invalid('bpr is less than width × bpp / 8')],
      ['clipboard.writeImage', { ...good, bpr: 2 ** 62, height: 4 }, invalid('data holds fewer than bpr × height bytes')],
      ['clipboard.writeImage', { ...good, width: 0 }, invalid('width and height must be at least 1')],
      ['clipboard.writeImage', { ...good, width: 4e9, bpr: 16e9 }, invalid('width and height must be at most 1000000')],
      ['clipboard.writeImage', { ...good, bpp: 0 }, invalid('bpp must be a multiple of 8 from 8 to 64')],
      ['clipboard.writeImage', { ...good, bpp: 12 }, invalid('bpp must be a multiple of 8 from 8 to 64')],
      ['clipboard.writeImage', { ...good, bpp: 128 }, invalid('bpp must be a multiple of 8 from 8 to 64')],
      ['clipboard.writeImage', { ...good, redShift: 64 }, invalid('a shift must be below 64')],
      ['clipboard.writeImage', { ...good, width: -1 }, invalid('width and height must be at most 1000000')],
    ];
    await page.call('clipboard.writeText', { data: 'keep me' });
    for (const [method, data, expected] of cases) {
      assert.deepEqual(await page.call(method, data), expected, `${method} ${JSON.stringify(data)?.slice(0, 80)}`);
    }
    assert.deepEqual(await page.call('clipboard.readText'), ok('keep me'));
    assert.deepEqual(await page.call('clipboard.getFormat'), ok('text'));
  });

  test('an owner that never answers costs a bounded wait', async () => {
    // xclip stopped with SIGSTOP still owns the selection but answers nothing.
    const child = await xclipIn('UTF8_STRING', 'frozen');
    process.kill(child.pid, 'SIGSTOP');
    try {
      const started = Date.now();
      assert.deepEqual(await page.call('clipboard.getFormat', undefined, { timeout: 20000 }), ok('unknown'));
      assert.deepEqual(await page.call('clipboard.readText', undefined, { timeout: 20000 }), ok(''));
      assert.ok(Date.now() - started < 15000);
      assert.deepEqual(await page.call('clipboard.writeText', { data: 'after' }), { success: true });
    } finally {
      process.kill(child.pid, 'SIGCONT');
    }
    assert.deepEqual(await page.call('clipboard.readText'), ok('after'));
  });
});

describe('clipboard in window mode, beside the toolkit on the same display', { skip: !hasDisplay && 'no DISPLAY' }, () => {
  let rt;
  let page;
  before(async () => {
    ({ rt, client: page } = await startWindow());
  });
  after(async () => {
    stopXclips();
    await rt?.stop();
  });

  test('text both ways, and a requestor that vanishes mid-transfer harms nothing', async () => {
    assert.deepEqual(await page.call('clipboard.writeText', { data: 'window text' }), { success: true });
    assert.equal(await xclipOut('UTF8_STRING'), 'window text');
    await xclipIn('UTF8_STRING', 'into the window');
    assert.deepEqual(await page.call('clipboard.readText'), ok('into the window'));

    // Errors about the vanished window arrive on the clipboard's own connection and are ignored.
    const big = 'z'.repeat(8 << 20);
    assert.deepEqual(await page.call('clipboard.writeText', { data: big }), { success: true });
    for (let i = 0; i < 3; i++) {
      const reader = spawn('xclip', ['-selection', 'clipboard', '-o'], { stdio: 'ignore' });
      const exited = new Promise((r) => reader.once('exit', r));
      await new Promise((r) => setTimeout(r, 10 + 10 * i));
      reader.kill('SIGKILL');
      await exited;
    }
    assert.equal((await xclipOut('UTF8_STRING')).length, big.length);
    assert.deepEqual(await page.call('window.getTitle'), ok('vexbloom window test'));
    assert.equal(rt.exitInfo, null);
  });
});

describe('clipboard without a display', () => {
  let rt;
  let page;
  before(async () => {
    rt = await startCloud({ env: { DISPLAY: '', WAYLAND_DISPLAY: '' } });
    page = await rt.connect();
  });
  after(() => rt.stop());

  test('every method answers a clear error and the runtime keeps serving', async () => {
    const noDisplay = missing('an X display for the clipboard');
    for (const [method, data] of [['clipboard.getFormat'], ['clipboard.readText'], ['clipboard.readHTML'],
      ['clipboard.readImage'], ['clipboard.writeText', { data: 'x' }], ['clipboard.writeHTML', { data: 'x' }],
      ['clipboard.writeImage', rgba32(1, 1, Buffer.from([1, 2, 3, 4]))], ['clipboard.clear']]) {
      assert.deepEqual(await page.call(method, data), noDisplay, method);
    }
    assert.deepEqual(await page.call('clipboard.writeText', {}), missing('data'), 'input is checked first');
    assert.equal((await page.call('app.getConfig')).success, true);
    assert.equal(rt.exitInfo, null);
  });
});
