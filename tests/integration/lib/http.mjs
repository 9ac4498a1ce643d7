// Plain HTTP requests that keep the path exactly as written (no ".." folding, no re-encoding).
// No keep-alive agent: each request asks the server to close its connection after the response.
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export function get(port, requestPath, headers = {}, { timeout = 5000 } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: requestPath, headers, method: 'GET', agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const body = Buffer.concat(chunks);
        resolve({ status: res.statusCode, headers: res.headers, body, text: body.toString('utf8') });
      });
      res.on('error', reject);
    });
    req.setTimeout(timeout, () => req.destroy(new Error(`no answer for ${requestPath}`)));
    req.on('error', reject);
    req.end();
  });
}

// A directory on PATH holding a fake xdg-open that records the URL it was asked to open.
export function fakeOpener() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-opener-'));
  const log = path.join(dir, 'opened.txt');
  const script = path.join(dir, 'xdg-open');
  fs.writeFileSync(script, `#!/bin/sh\necho "$1" >> '${log}'\nexit 0\n`, { mode: 0o755 });
  return { env: { PATH: `${dir}:${process.env.PATH}` }, log, dir };
}
