// A private Xvfb per test file, so that tests which move the pointer, send keys, own the
// clipboard or run a window manager cannot disturb the test files running beside them.
import { spawn } from 'node:child_process';
import { waitFor } from './runtime.mjs';

export async function startPrivateDisplay({ screen = '1280x800x24' } = {}) {
  const server = spawn('Xvfb', ['-screen', '0', screen, '-nolisten', 'tcp', '-noreset', '-displayfd', '3'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  let number = '';
  server.stdio[3].on('data', (d) => { number += d; });
  await waitFor(() => number.includes('\n'), { what: 'Xvfb display number' });
  // The server must not keep the test process alive; it is stopped when the process exits.
  server.unref();
  server.stdio[3].destroy();
  return { display: `:${number.trim()}`, stop: () => server.kill() };
}

// Points this test process, and every child it starts, at a private display.
export async function usePrivateDisplay(options) {
  if (!process.env.DISPLAY) return null;
  const x = await startPrivateDisplay(options);
  process.env.DISPLAY = x.display;
  process.on('exit', x.stop);
  // A test file stopped from outside (a timeout) must not leave its server behind either.
  for (const [signal, number] of [['SIGINT', 2], ['SIGTERM', 15]]) {
    process.once(signal, () => process.exit(128 + number));
  }
  return x;
}
