// Static asset serving: types, ranges, decoding, traversal refusal, single-page fallback, headers, globals, mounts.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { repoRoot, startCloud } from './lib/runtime.mjs';
import { get } from './lib/http.mjs';

const bytes100 = Buffer.from(Array.from({ length: 100 }, (_, i) => i));
const clientLibrary = '/* client library */ window.vexbloom = {};';

const files = {
  'index.html': '<p>root</p>',
  'app/index.html': '<p>app root</p>',
  'js/vexbloom.js': clientLibrary,
  'data.bin': bytes100,
  'a.css': 'b{}', 'a.json': '{}', 'a.svg': '<svg/>', 'a.woff2': 'w', 'a.wasm': 'w', 'a.mjs': 'm', 'a.unknown': 'u', 'a.JS': 'j',
  'sp ace.txt': 'spaced',
  'v1.2/page': 'dotted dir',
  'data/missing.txt': 'only in the bundle',
  'secret.txt': 'outside',
};

function post(port, requestPath) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: requestPath, method: 'POST', agent: false }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
    req.end('body');
  });
}

describe('assets from the bundle', () => {
  let rt;
  before(async () => {
    rt = await startCloud({
      config: { serverHeaders: { 'X-Frame-Options': 'DENY', 'X-Number': 5, 'X-Object': { a: 1 } } },
      files,
    });
  });
  after(async () => { await rt.stop(); });

  test('content types follow the extension, case-sensitively, even for 404', async () => {
    const cases = [
      ['/', 200, 'text/html'], ['/index.html', 200, 'text/html'], ['/a.css', 200, 'text/css'],
      ['/a.json', 200, 'application/json'], ['/a.svg', 200, 'image/svg+xml'], ['/a.woff2', 200, 'font/woff2'],
      ['/a.wasm', 200, 'application/wasm'], ['/a.mjs', 200, 'application/javascript'],
      ['/a.unknown', 200, 'application/octet-stream'], ['/a.JS', 200, 'application/octet-stream'],
      ['/v1.2/page', 200, 'application/octet-stream'], ['/missing.png', 404, 'image/png'],
      ['/nowhere', 404, 'text/html'],
    ];
    for (const [p, status, type] of cases) {
      const res = await get(rt.port, p);
      assert.equal(res.status, status, p);
      assert.equal(res.headers['content-type'], type, p);
    }
    assert.equal((await get(rt.port, '/v1.2/page')).text, 'dotted dir');
  });

  test('single byte ranges: 206 with Content-Range and Content-Length, 416 past the end, anything else whole', async () => {
    const cases = [
      ['bytes=0-9', 206, 'bytes 0-9/100', 0, 10],
      ['bytes=0-0', 206, 'bytes 0-0/100', 0, 1],
      ['bytes=5-2', 206, 'bytes 5-99/100', 5, 95],
      ['bytes=90-', 206, 'bytes 90-99/100', 90, 10],
      ['bytes=95-200', 206, 'bytes 95-99/100', 95, 5],
      ['bytes=99-99', 206, 'bytes 99-99/100', 99, 1],
      ['bytes=100-', 416, 'bytes */100', 0, 0],
      ['bytes=100-200', 416, 'bytes */100', 0, 0],
      ['bytes=-500', 200, undefined, 0, 100],
      ['bytes=0-1,5-9', 200, undefined, 0, 100],
      ['bytes=99999999999999999999-', 200, undefined, 0, 100],
      ['bytes=0-99999999999999999999', 200, undefined, 0, 100],
      ['bytes=9223372036854775807-', 416, 'bytes */100', 0, 0],
      ['bytes=0-9223372036854775807', 206, 'bytes 0-99/100', 0, 100],
      ['BYTES=0-1', 200, undefined, 0, 100],
      ['bytes= 0-1', 200, undefined, 0, 100],
      ['bytes=a-b', 200, undefined, 0, 100],
      ['', 200, undefined, 0, 100],
    ];
    for (const [range, status, contentRange, start, length] of cases) {
      const res = await get(rt.port, '/data.bin', { Range: range });
      assert.equal(res.status, status, range);
      assert.equal(res.headers['content-range'], contentRange, range);
      assert.equal(Number(res.headers['content-length']), length, range);
      assert.deepEqual(res.body, bytes100.subarray(start, start + length), range);
      if (status !== 200) assert.equal(res.headers['accept-ranges'], 'bytes', range);
    }
  });

  test('paths are percent-decoded and cut at the first "?"', async () => {
    for (const p of ['/index.html?v=3', '/index.html%3Fv=3', '/index%2Ehtml', '/?x=1']) {
      assert.equal((await get(rt.port, p)).text, '<p>root</p>', p);
    }
    assert.equal((await get(rt.port, '/sp%20ace.txt')).text, 'spaced');
  });

  test('a ".." segment is refused without reading anything', async () => {
    for (const p of ['/../vexbloom.config.json', '/js/../index.html', '/%2e%2e/secret.txt', '/..%2fsecret.txt',
      '/js/%2E%2E/%2E%2E/etc/passwd', '/..']) {
      const res = await get(rt.port, p);
      assert.equal(res.status, 404, p);
      assert.equal(res.body.length, 0, p);
    }
    assert.equal((await get(rt.port, '/a..b.txt')).status, 404, 'dots inside a name are no segment');
  });

  test('an encoded zero byte is refused with 400, never cut short', async () => {
    for (const p of ['/secret.txt%00.html', '/index.html%00', '/%00', '/js/vexbloom.js%00.png', '/index.html?v=%00']) {
      const res = await get(rt.port, p);
      assert.equal(res.status, 400, p);
      assert.equal(res.body.length, 0, p);
    }
    assert.equal((await get(rt.port, '/index.html%000')).status, 400);
    assert.equal((await get(rt.port, '/index%2Ehtml')).status, 200, 'other escapes still decode');
    assert.equal((await get(rt.port, '/a%2500.txt')).status, 404, 'an escaped "%" followed by 00 is no zero byte');
  });

  test('the globals script and the client library', async () => {
    const globals = await get(rt.port, '/__vexbloom_globals.js');
    assert.equal(globals.status, 200);
    assert.equal(globals.headers['content-type'], 'application/javascript');
    assert.match(globals.text, /VX_PORT/);
    assert.equal((await get(rt.port, '/deep/dir/__vexbloom_globals.js')).text, globals.text);

    const lib = await get(rt.port, '/js/vexbloom.js');
    assert.equal(lib.status, 200);
    assert.equal(lib.text, globals.text + clientLibrary);
    assert.equal(Number(lib.headers['content-length']), lib.body.length);

    const ranged = await get(rt.port, '/js/vexbloom.js', { Range: 'bytes=0-4' });
    assert.equal(ranged.status, 206);
    assert.equal(ranged.text, globals.text + clientLibrary.slice(0, 5));
    assert.equal(Number(ranged.headers['content-length']), ranged.body.length, 'length follows the real body');

    // Without the app's own copy the runtime's built-in library is served; a path the library
    // pattern matches under another name is still missing, its body the globals alone.
    const builtIn = await get(rt.port, '/other/vexbloom.js');
    assert.equal(builtIn.status, 200);
    assert.equal(builtIn.text, globals.text + fs.readFileSync(path.join(repoRoot, 'client/vexbloom.js'), 'utf8'));
    const missing = await get(rt.port, '/other/myvexbloom.js');
    assert.equal(missing.status, 404);
    assert.equal(missing.text, globals.text);
  });

  test('configured headers apply last and skip non-string values', async () => {
    const res = await get(rt.port, '/a.css');
    assert.equal(res.headers['x-frame-options'], 'DENY');
    assert.equal(res.headers['x-number'], undefined);
    assert.equal(res.headers['x-object'], undefined);
    assert.equal(res.headers['content-type'], 'text/css');
  });

  test('every HTTP method is served', async () => {
    assert.equal(await post(rt.port, '/index.html'), 200);
  });
});

describe('document root, single-page fallback, header override', () => {
  test('document root /app/ with singlePageServe', async () => {
    const rt = await startCloud({ config: { documentRoot: '/app/', singlePageServe: true }, files });
    try {
      assert.equal((await get(rt.port, '/')).text, '<p>app root</p>');
      const about = await get(rt.port, '/about');
      assert.equal(about.status, 200);
      assert.equal(about.text, '<p>app root</p>');
      assert.equal((await get(rt.port, '/missing.png')).status, 404, 'no fallback for other files');
      assert.equal((await get(rt.port, '/a.css')).status, 404, 'files outside the document root');
    } finally { await rt.stop(); }
  });

  test('single-page fallback without a document root uses the start page once', async () => {
    const rt = await startCloud({ config: { singlePageServe: true }, files });
    try {
      assert.equal((await get(rt.port, '/deep/route')).text, '<p>root</p>');
    } finally { await rt.stop(); }
    const broken = await startCloud({ config: { singlePageServe: true, url: '/gone/' }, files });
    try {
      assert.equal((await get(broken.port, '/deep/route')).status, 404, 'a failing fallback ends in 404');
    } finally { await broken.stop(); }
  });

  test('a configured Content-Type overrides the router', async () => {
    const rt = await startCloud({ config: { serverHeaders: { 'Content-Type': 'text/x-custom' } }, files });
    try {
      assert.equal((await get(rt.port, '/index.html')).headers['content-type'], 'text/x-custom');
    } finally { await rt.stop(); }
  });
});

describe('mounts', () => {
  let rt; let c; let dir;
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-mount-'));
    fs.mkdirSync(path.join(dir, 'base'));
    fs.mkdirSync(path.join(dir, 'b'));
    fs.writeFileSync(path.join(dir, 'x.json'), '{"x":1}');
    fs.writeFileSync(path.join(dir, 'base/y.json'), '{"y":2}');
    fs.writeFileSync(path.join(dir, 'b/z.txt'), 'from /a');
    fs.writeFileSync(path.join(dir, 'file.txt'), 'f');
    rt = await startCloud({ files });
    c = await rt.connect();
  });
  after(async () => { await c.close(); await rt.stop(); fs.rmSync(dir, { recursive: true, force: true }); });

  test('mount, serve, list, unmount', async () => {
    assert.deepEqual(await c.call('server.mount', { path: '/data/', target: `${dir}/` }),
      { success: true, message: `/data mounts to ${dir}` });
    const x = await get(rt.port, '/data/x.json');
    assert.equal(x.text, '{"x":1}');
    assert.equal(x.headers['content-type'], 'application/json');
    assert.equal((await get(rt.port, '/database/y.json')).text, '{"y":2}', 'plain prefix match');
    assert.equal((await get(rt.port, '/data/missing.txt')).status, 404, 'a mount never falls back to the bundle');
    assert.equal((await get(rt.port, '/data/x.json', { Range: 'bytes=1-3' })).text, '"x"');
    assert.equal((await get(rt.port, '/data/../secret.txt')).status, 404);

    await c.call('server.mount', { path: '/a', target: dir });
    await c.call('server.mount', { path: '/a/b', target: path.join(dir, 'b') });
    assert.equal((await get(rt.port, '/a/b/z.txt')).text, 'from /a', 'the mount that sorts first wins');
    assert.deepEqual((await c.call('server.getMounts')).returnValue,
      { '/a': dir, '/a/b': path.join(dir, 'b'), '/data': dir });

    assert.deepEqual(await c.call('server.unmount', { path: '/data/' }), { success: true, message: '/data unmounted' });
    assert.equal((await get(rt.port, '/data/missing.txt')).text, 'only in the bundle');
    await c.call('server.unmount', { path: '/a' });
    await c.call('server.unmount', { path: '/a/b' });
    assert.deepEqual((await c.call('server.getMounts')).returnValue, {});
  });

  test('mount and unmount errors change nothing', async () => {
    const cases = [
      [{ target: dir }, 'VE_RT_NATRTER', /path/],
      [{ path: '/m' }, 'VE_RT_NATRTER', /target/],
      [{ path: '/m', target: `${dir}/nope/` }, 'VE_FS_NOPATHE', new RegExp(`${dir}/nope(?!/)`)],
      [{ path: '/m', target: path.join(dir, 'file.txt') }, 'VE_FS_NOTADIR', /file\.txt/],
      [{ path: '/m', target: '' }, 'VE_FS_NOPATHE', /./],
    ];
    for (const [data, expected, detail] of cases) {
      const out = await c.call('server.mount', data);
      assert.equal(out.error?.code, expected, JSON.stringify(data));
      assert.match(out.error.message, detail);
    }
    assert.equal((await c.call('server.mount', { path: '/m', target: dir })).success, true);
    const twice = await c.call('server.mount', { path: '/m/', target: dir });
    assert.equal(twice.error.code, 'VE_SR_MPINUSE');
    assert.match(twice.error.message, /\/m\b/);
    const unknown = await c.call('server.unmount', { path: '/nothing/' });
    assert.equal(unknown.error.code, 'VE_SR_NOMTPTH');
    assert.match(unknown.error.message, /\/nothing(?!\/)/);
    assert.equal((await c.call('server.unmount', { path: 5 })).error.code, 'VE_RT_NATRTER');
    assert.deepEqual((await c.call('server.getMounts')).returnValue, { '/m': dir });
    await c.call('server.unmount', { path: '/m' });
  });

  test('an empty mount path mounts the root', async () => {
    assert.equal((await c.call('server.mount', { path: '', target: dir })).message, `/ mounts to ${dir}`);
    assert.equal((await get(rt.port, '/x.json')).text, '{"x":1}');
    assert.equal((await c.call('server.unmount', { path: '' })).success, true);
  });
});
