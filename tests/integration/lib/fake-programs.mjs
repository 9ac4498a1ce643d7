// Stand-in desktop programs (dialogs, opener, browser) that record how the runtime called them.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { bound, waitFor } from './runtime.mjs';

export class FakePrograms {
  constructor() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-fakebin-'));
  }

  // Writes an executable named `name` that appends one JSON line with its arguments per call.
  add(name, { exitCode = 0 } = {}) {
    const record = path.join(this.dir, `${name}.calls`);
    const script = `#!${process.execPath}
require('fs').appendFileSync(${JSON.stringify(record)}, JSON.stringify(process.argv.slice(2)) + '\\n');
process.exit(${exitCode});
`;
    const file = path.join(this.dir, name);
    fs.writeFileSync(file, script, { mode: 0o755 });
    return file;
  }

  // Every recorded call of `name`, each an array of its arguments.
  calls(name) {
    const record = path.join(this.dir, `${name}.calls`);
    if (!fs.existsSync(record)) return [];
    return fs.readFileSync(record, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
  }

  waitForCall(name, timeout = bound(10000)) {
    return waitFor(() => this.calls(name)[0], { timeout, what: `a call of ${name}` });
  }

  // An environment whose PATH finds these programs first.
  env(extra = {}) {
    return { PATH: `${this.dir}:${process.env.PATH}`, ...extra };
  }

  remove() { fs.rmSync(this.dir, { recursive: true, force: true }); }
}
