// A private session bus with the stand-in desktop services on it
// (fixtures/desktop/desktop_services.py): a notification server that records Notify calls and
// invokes actions on command, and a dock that records launcher entry signals.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { bound, repoRoot, waitFor } from './runtime.mjs';

const script = path.join(repoRoot, 'tests/integration/fixtures/desktop/desktop_services.py');
// The distribution's Python carries the GObject bindings; a Python on PATH may not.
const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';

export function canRunDesktopBus() {
  const probe = spawnSync(python, ['-c', 'from gi.repository import Gio'], { timeout: 10000 });
  const bus = spawnSync('dbus-daemon', ['--version'], { timeout: 10000 });
  return probe.status === 0 && bus.status === 0;
}

// No service directories: nothing is activated on this bus, so nothing outlives it.
const busConfig = `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=${os.tmpdir()}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

function stopChild(child, exited) {
  try { process.kill(child.pid, 'SIGTERM'); } catch { /* already gone */ }
  return exited;
}

export class DesktopBus {
  // notifications: false runs the dock alone, a bus with no notification service.
  static async start({ notifications = true } = {}) {
    const configDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-desktop-bus-'));
    const config = path.join(configDir, 'bus.conf');
    fs.writeFileSync(config, busConfig);
    const bus = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
    const busExited = new Promise((resolve) => bus.once('exit', resolve));
    const address = await new Promise((resolve, reject) => {
      readline.createInterface({ input: bus.stdout }).once('line', (line) => resolve(line.trim()));
      bus.once('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
    });
    const desktop = new DesktopBus(bus, busExited, address, configDir, notifications);
    await desktop.waitFor((m) => m.event === 'ready', 'the stand-in desktop services');
    return desktop;
  }

  constructor(bus, busExited, address, configDir, notifications) {
    Object.assign(this, { bus, busExited, address, configDir, messages: [], seq: 0 });
    this.child = spawn(python, [script, ...(notifications ? [] : ['--no-notifications'])], {
      stdio: ['pipe', 'pipe', 'inherit'],
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    });
    this.exited = new Promise((resolve) => this.child.once('exit', resolve));
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => this.messages.push(JSON.parse(line)));
  }

  // The environment that puts a runtime on this bus.
  env() { return { DBUS_SESSION_BUS_ADDRESS: this.address }; }

  waitFor(match, what, timeout = bound(20000)) {
    return waitFor(() => this.messages.find(match), { timeout, what });
  }

  of(event) { return this.messages.filter((m) => m.event === event); }

  // Waits for the nth (from 1) message of the kind.
  nth(event, n) {
    return waitFor(() => this.of(event)[n - 1], { timeout: bound(20000), what: `${event} #${n}` });
  }

  async command(cmd, args) {
    const seq = ++this.seq;
    this.child.stdin.write(`${JSON.stringify({ seq, cmd, ...args })}\n`);
    await this.waitFor((m) => m.seq === seq, `an answer to ${cmd}`);
  }

  async stop() {
    this.child.stdin.end();
    await stopChild(this.child, this.exited);
    await stopChild(this.bus, this.busExited);
    fs.rmSync(this.configDir, { recursive: true, force: true });
  }
}
