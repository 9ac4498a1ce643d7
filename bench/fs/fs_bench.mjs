// filesystem.readFile / readBinaryFile of 1 MiB over the real runtime, against a trivial native
// call and Node's own read of the same file, all measured in the same run.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startCloud } from '../../tests/integration/lib/runtime.mjs';

const rounds = Number(process.env.ROUNDS || 200);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-fsbench-'));
const file = path.join(dir, 'one-mib');
fs.writeFileSync(file, Buffer.alloc(1 << 20, 'a'));

async function median(work) {
  const times = [];
  for (let i = 0; i < rounds; i += 1) {
    const start = process.hrtime.bigint();
    await work();
    times.push(Number(process.hrtime.bigint() - start) / 1000);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

const rt = await startCloud({ config: { logging: { enabled: false, writeToLogFile: false } } });
try {
  const page = await rt.connect();
  const trivial = await median(() => page.call('filesystem.getNormalizedPath', { path: '/a/' }));
  const nodeRead = await median(async () => fs.readFileSync(file, 'utf8'));
  const nodeBase64 = await median(async () => fs.readFileSync(file).toString('base64'));
  const text = await median(() => page.call('filesystem.readFile', { path: file }));
  const binary = await median(() => page.call('filesystem.readBinaryFile', { path: file }));
  const row = (name, us, base) => console.log(`${name.padEnd(42)} ${us.toFixed(1).padStart(9)} us  ${(us / base).toFixed(1).padStart(6)}x`);
  console.log(`median of ${rounds} rounds; ratios against the trivial native call`);
  row('filesystem.getNormalizedPath (baseline)', trivial, trivial);
  row('node readFileSync 1 MiB (in-process)', nodeRead, trivial);
  row('node readFileSync + base64 1 MiB', nodeBase64, trivial);
  row('filesystem.readFile 1 MiB', text, trivial);
  row('filesystem.readBinaryFile 1 MiB', binary, trivial);
} finally {
  await rt.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
