// net.request against loopback HTTP and HTTPS servers started by the test.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startCloud } from './lib/runtime.mjs';
import { closedPort, makeTlsMaterial, startHttp, startHttps } from './fixtures/net/servers.mjs';

let rt;
let client;
let web;
let tls;
let selfSigned;
let trusted;

before(async () => {
  tls = makeTlsMaterial();
  web = await startHttp();
  selfSigned = await startHttps(tls.selfSigned);
  trusted = await startHttps(tls.leaf);
  // The runtime trusts the test CA in place of the system store.
  rt = await startCloud({ env: { SSL_CERT_FILE: tls.caFile } });
  client = await rt.connect();
});

after(async () => {
  await client?.close();
  await rt?.stop();
  await Promise.all([web?.close(), selfSigned?.close(), trusted?.close()]);
  tls?.remove();
});

const request = (data, opts) => client.call('net.request', data, opts);

// The request the echo server saw last.
const lastSeen = () => web.log.at(-1);

describe('net.request sends', () => {
  test('each method with its body and content type', async () => {
    const cases = [
      { method: 'GET', body: 'ignored', sent: '', type: undefined },
      { method: 'POST', body: 'p', contentType: 'text/plain', sent: 'p', type: 'text/plain' },
      { method: 'POST', sent: '', type: undefined },
      { method: 'POST', body: 'untyped', sent: 'untyped', type: undefined },
      { method: 'PUT', body: '{"a":1}', contentType: '', sent: '{"a":1}', type: 'application/json' },
      { method: 'PUT', sent: '', type: undefined },
      { method: 'PATCH', body: 'x', contentType: 'text/x', sent: 'x', type: 'text/x' },
      { method: 'DELETE', body: 'd', contentType: 'text/d', sent: 'd', type: 'text/d' },
      { method: 'DELETE', sent: '', type: undefined },
      { method: 'OPTIONS', sent: '', type: undefined },
    ];
    for (const c of cases) {
      const out = await request({ url: web.url('/echo'), method: c.method, body: c.body, contentType: c.contentType });
      assert.equal(out.success, true, `${c.method}: ${JSON.stringify(out)}`);
      assert.equal(lastSeen().method, c.method);
      assert.equal(lastSeen().body, c.sent, c.method);
      assert.equal(lastSeen().headers['content-type'], c.type, c.method);
      assert.equal(JSON.parse(out.returnValue.body).method, c.method);
    }
  });

  test('HEAD answers the headers without a body', async () => {
    const out = await request({ url: web.url('/echo'), method: 'HEAD' });
    assert.equal(lastSeen().method, 'HEAD');
    assert.equal(out.returnValue.status, 200);
    assert.equal(out.returnValue.body, '');
  });

  test('a URL without a path asks for /', async () => {
    await request({ url: `http://127.0.0.1:${web.port}` });
    assert.equal(lastSeen().url, '/');
  });

  test('the path is percent-encoded unless told otherwise', async () => {
    await request({ url: web.url('/sp ace/\u00e9?q=1') });
    assert.equal(lastSeen().url, '/sp%20ace/%C3%A9?q=1');
    await request({ url: web.url('/raw%2Fslash'), encodePath: false });
    assert.equal(lastSeen().url, '/raw%2Fslash');
  });

  test('a query right after the host belongs to the path', async () => {
    await request({ url: `http://127.0.0.1:${web.port}?q=1` });
    assert.equal(lastSeen().url, '/?q=1');
  });

  test('GET appends string params to the query, encoded', async () => {
    await request({ url: web.url('/q?keep=1'), params: { a: '1', b: 'x y&z', n: 5, o: { p: 1 } } });
    const query = new URL(lastSeen().url, 'http://h').searchParams;
    assert.deepEqual([...query], [['keep', '1'], ['a', '1'], ['b', 'x y&z']]);
  });

  test('POST sends params form-encoded unless there is a body', async () => {
    await request({ url: web.url('/form'), method: 'POST', params: { a: '1', b: 'x y' } });
    assert.equal(lastSeen().headers['content-type'], 'application/x-www-form-urlencoded');
    assert.deepEqual([...new URLSearchParams(lastSeen().body)], [['a', '1'], ['b', 'x y']]);

    await request({ url: web.url('/form'), method: 'POST', params: { a: '1' }, body: 'only this', contentType: 'text/plain' });
    assert.equal(lastSeen().body, 'only this');
    assert.equal(lastSeen().url, '/form');
  });

  test('string headers and basic authentication', async () => {
    await request({
      url: web.url('/h'),
      headers: { 'X-Test': 'value', 'X-Empty': '', 'X-Number': 5, 'X-Null': null },
      auth: { username: 'user', password: 'pa:ss' },
    });
    const seen = lastSeen().headers;
    assert.equal(seen['x-test'], 'value');
    assert.equal(seen['x-empty'], '');
    assert.equal(seen['x-number'], undefined);
    assert.equal(seen['x-null'], undefined);
    assert.equal(seen.authorization, `Basic ${Buffer.from('user:pa:ss').toString('base64')}`);

    await request({ url: web.url('/h'), auth: { username: 'user' } });
    assert.equal(lastSeen().headers.authorization, undefined);
  });

  test('a header with a line break is refused before anything is sent', async () => {
    const before = web.log.length;
    for (const headers of [{ 'X-A': 'a\r\nX-Injected: 1' }, { 'X-A\nB': 'v' }, { '': 'v' }]) {
      const out = await request({ url: web.url('/h'), headers });
      assert.equal(out.error?.code, 'VE_NW_HTTPERR', JSON.stringify(headers));
    }
    assert.equal(web.log.length, before);
  });
});

describe('net.request answers', () => {
  test('the response with its status line, headers, cookies and type', async () => {
    const out = await request({ url: web.url('/echo') });
    const value = out.returnValue;
    assert.deepEqual(Object.keys(value).sort(),
      ['body', 'contentType', 'cookies', 'headers', 'location', 'status', 'statusText', 'version']);
    assert.equal(value.status, 200);
    assert.equal(value.statusText, 'OK');
    assert.equal(value.version, 'HTTP/1.1');
    assert.equal(value.contentType, 'application/json; charset=utf-8');
    assert.equal(value.cookies, 'first=1; Path=/');
    assert.equal(typeof value.headers['Content-Length'], 'string');
  });

  test('a 404 is a successful call', async () => {
    const out = await request({ url: web.url('/missing') });
    assert.equal(out.success, true);
    assert.equal(out.returnValue.status, 404);
    assert.equal(out.returnValue.statusText, 'Not Found');
    assert.equal(out.returnValue.body, 'no such thing');
    assert.equal(out.returnValue.cookies, '');
  });

  test('the reason phrase as sent, one value of a repeated header, a compressed body unpacked', async () => {
    const custom = (await request({ url: web.url('/custom') })).returnValue;
    assert.equal(custom.status, 299);
    assert.equal(custom.statusText, 'Quite Fine');
    assert.ok(['one', 'two'].includes(custom.headers['X-Twice']), JSON.stringify(custom.headers));
    const packed = (await request({ url: web.url('/gzip') })).returnValue;
    assert.equal(packed.body, 'unpacked');
  });

  test('redirects are followed only when allowed', async () => {
    const stay = await request({ url: web.url('/redirect') });
    assert.equal(stay.returnValue.status, 302);
    assert.equal(stay.returnValue.headers.Location, '/final');
    assert.equal(stay.returnValue.body, 'moved');

    const follow = await request({ url: web.url('/redirect'), allowRedirects: true });
    assert.equal(follow.returnValue.status, 200);
    assert.equal(lastSeen().url, '/final');
    assert.match(follow.returnValue.location, /\/final$/);
  });

  test('a 303 asks for a GET of the new place; the other redirects repeat the request', async () => {
    const cases = [
      ['PUT', 303, 'GET', ''], ['DELETE', 303, 'GET', ''], ['PATCH', 303, 'GET', ''], ['POST', 303, 'GET', ''],
      ['PUT', 307, 'PUT', 'b'], ['DELETE', 308, 'DELETE', 'b'], ['POST', 302, 'POST', 'b'], ['PUT', 301, 'PUT', 'b'],
    ];
    for (const [method, status, seen, body] of cases) {
      const out = await request({
        url: web.url(`/go?status=${status}&to=/final`), method, body: 'b', contentType: 'text/plain', allowRedirects: true,
      });
      assert.equal(out.returnValue?.status, 200, JSON.stringify(out));
      assert.match(out.returnValue.location, /\/final$/);
      assert.deepEqual([lastSeen().url, lastSeen().method, lastSeen().body], ['/final', seen, body], `${method} ${status}`);
    }
    const head = await request({ url: web.url('/go?status=303&to=/final'), method: 'HEAD', allowRedirects: true });
    assert.equal(head.returnValue?.status, 200, JSON.stringify(head));
    assert.equal(lastSeen().method, 'HEAD');
  });

  test('credentials follow a redirect only within their origin', async () => {
    const auth = { username: 'user', password: 'pw' };
    const headers = { Authorization: 'Bearer t', Cookie: 'c=1' };
    const kept = await request({ url: web.url('/go?status=302&to=/final'), auth, allowRedirects: true });
    assert.match(lastSeen().headers.authorization ?? '', /^Basic /);
    assert.equal(kept.returnValue?.location, web.url('/final'), 'no credentials in the address');
    await request({ url: web.url('/go?status=302&to=/final'), headers, allowRedirects: true });
    assert.equal(lastSeen().headers.authorization, 'Bearer t');
    assert.equal(lastSeen().headers.cookie, 'c=1');
    // Another host name for the same server is another origin.
    const away = encodeURIComponent(`http://localhost:${web.port}/final`);
    for (const member of [{ auth }, { headers }]) {
      const out = await request({ url: web.url(`/go?status=307&to=${away}`), ...member, allowRedirects: true });
      assert.equal(out.returnValue?.status, 200, JSON.stringify(out));
      assert.equal(lastSeen().headers.host, `localhost:${web.port}`);
      assert.equal(lastSeen().headers.authorization, undefined, JSON.stringify(member));
      assert.equal(lastSeen().headers.cookie, undefined);
    }
  });

  test('a redirect loop ends at the limit, a redirect away from HTTP is not followed', async () => {
    const before = web.log.length;
    const loop = await request({ url: web.url('/loop'), allowRedirects: true });
    assert.deepEqual(loop.error, { code: 'VE_NW_HTTPERR', message: 'HTTP error: Maximum redirect count exceeded' });
    assert.equal(web.log.length - before, 21, 'the first request and 20 redirects');

    const away = await request({ url: web.url('/elsewhere'), allowRedirects: true });
    assert.equal(away.error?.code, 'VE_NW_HTTPERR', JSON.stringify(away));
    assert.equal(lastSeen().url, '/elsewhere');
  });
});

describe('net.request fails cleanly', () => {
  test('an unanswered request ends at its timeout and the runtime serves on', async () => {
    const started = Date.now();
    const out = await request({ url: web.url('/hang'), timeout: 300 }, { timeout: 20000 });
    assert.equal(out.error?.code, 'VE_NW_HTTPERR');
    assert.match(out.error.message, /timed out/);
    assert.ok(Date.now() - started < 10000);
    assert.equal((await request({ url: web.url('/echo') })).returnValue.status, 200);
  });

  test('zero, negative, fractional and huge timeouts still let a quick request through', async () => {
    for (const timeout of [0, -5, 0.5, 5000.7, 1e18, 1e300]) {
      const out = await request({ url: web.url('/echo'), timeout });
      assert.equal(out.returnValue?.status, 200, `${timeout}: ${JSON.stringify(out)}`);
    }
  });

  test('the timeout bounds the whole request, not each read', async () => {
    const started = Date.now();
    const out = await request({ url: web.url('/drip'), timeout: 500 }, { timeout: 20000 });
    assert.equal(out.error?.code, 'VE_NW_HTTPERR', JSON.stringify(out).slice(0, 200));
    assert.match(out.error.message, /timed out/);
    assert.ok(Date.now() - started < 10000);
  });

  test('a closed port is a connection error, a hang-up without an answer a read error', async () => {
    const out = await request({ url: `http://127.0.0.1:${await closedPort()}/` });
    assert.deepEqual(out.error, { code: 'VE_NW_HTTPERR', message: 'HTTP error: Could not establish connection' });
    const hungUp = await request({ url: web.url('/close') });
    assert.deepEqual(hungUp.error, { code: 'VE_NW_HTTPERR', message: 'HTTP error: Failed to read connection' });
  });

  test('a request to the runtime\'s own server is refused at once instead of waiting for itself', async () => {
    const own = { code: 'VE_NW_HTTPERR', message: "HTTP error: A request to the runtime's own server cannot be served while it waits" };
    const port = rt.port;
    for (const url of [`http://127.0.0.1:${port}/`, `http://localhost:${port}`, `http://LOCALHOST.:${port}/x?y=1`,
      `https://127.0.0.1:${port}/`, `http://127.1:${port}/`, `http://0x7f000001:${port}/`, `http://127.0.0.1:0${port}/`,
      `http://0.0.0.0:${port}/`, `http://[::1]:${port}/`]) {
      const started = Date.now();
      const out = await request({ url }, { timeout: 5000 });
      assert.deepEqual(out.error, own, url);
      assert.ok(Date.now() - started < 2000, url);
    }
    // Another port on the same host is an ordinary request.
    assert.equal((await request({ url: `http://localhost:${web.port}/echo` })).returnValue?.status, 200);
  });

  test('an unknown method makes no request', async () => {
    const before = web.log.length;
    for (const method of ['TRACE', 'get', 'CONNECT']) {
      const out = await request({ url: web.url('/echo'), method });
      assert.deepEqual(out.error, { code: 'VE_NW_HTTPERR', message: 'HTTP error: Unknown' }, method);
    }
    assert.equal(web.log.length, before);
  });

  test('bad or missing URLs name the url', async () => {
    for (const url of [undefined, null, 'ftp://127.0.0.1/', '127.0.0.1/x', 'http://', 'http:///path', 'https//x/',
      `http://127.0.0.1:99999999999999/`, 'http://127.0.0.1:http/', 'http://h/a\r\nX-Injected: 1', 'http://?q=1',
      `http://user:pass@127.0.0.1:${web.port}/`]) {
      const out = await request(url === undefined ? {} : { url });
      assert.equal(out.error?.code, 'VE_RT_NATRTER', String(url));
      assert.match(out.error.message, /: url$/, String(url));
    }
    for (const data of [undefined, null, 'http://x/', [1]]) {
      assert.equal((await request(data)).error?.code, 'VE_RT_NATRTER', JSON.stringify(data));
    }
  });

  test('members of the wrong type fail the call', async () => {
    const url = web.url('/echo');
    const before = web.log.length;
    const cases = [
      [{ url: 5 }, 'url must be a string'],
      [{ url, method: 1 }, 'method must be a string'],
      [{ url, body: {} }, 'body must be a string'],
      [{ url, timeout: 'x' }, 'timeout must be a number'],
      [{ url, timeout: true }, 'timeout must be a number'],
      [{ url, allowRedirects: 'yes' }, 'allowRedirects must be a boolean'],
      [{ url, contentType: 3 }, 'contentType must be a string'],
      [{ url, auth: { username: 1, password: 'p' } }, 'username must be a string'],
      [{ url, headers: 'X-A: 1' }, 'headers must be an object'],
      [{ url, params: ['a'] }, 'params must be an object'],
      [{ url, auth: 'user:pass' }, 'auth must be an object'],
      [{ url, encodePath: 1 }, 'encodePath must be a boolean'],
    ];
    for (const [data, message] of cases) {
      const out = await request(data);
      assert.deepEqual(out.error, { code: 'VE_RT_NATRTER', message: `Native method execution error occurred. Parameter ${message}` },
        JSON.stringify(data));
    }
    assert.equal(web.log.length, before, 'no request was made');
  });
});

describe('net.request over TLS', () => {
  test('a trusted certificate for the host succeeds', async () => {
    const out = await request({ url: `https://localhost:${trusted.port}/secure` });
    assert.equal(out.success, true, JSON.stringify(out));
    assert.equal(trusted.log.at(-1).url, '/secure');
  });

  test('a self-signed certificate fails verification', async () => {
    const out = await request({ url: `https://127.0.0.1:${selfSigned.port}/` });
    assert.deepEqual(out.error, { code: 'VE_NW_SSLVERI', message: 'SSL server verification failed for 18' });
    assert.equal(selfSigned.log.length, 0);
  });

  test('a trusted certificate for another host fails host verification', async () => {
    const out = await request({ url: `https://127.0.0.1:${trusted.port}/` });
    assert.equal(out.error?.code, 'VE_NW_SSLHOST', JSON.stringify(out));
  });

  test('plain HTTP spoken to a TLS port is an error', async () => {
    const out = await request({ url: `https://127.0.0.1:${web.port}/` });
    assert.equal(out.error?.code, 'VE_NW_SSLCONN', JSON.stringify(out));
  });
});
