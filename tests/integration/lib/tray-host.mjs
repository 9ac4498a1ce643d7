// A private session bus with a stand-in tray host on it (fixtures/tray/status_notifier_host.py):
// runtimes started with env() register their indicator there, and the test reads the exported
// menu and clicks its entries over D-Bus as a desktop panel would.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { repoRoot, waitFor } from './runtime.mjs';

const hostScript = path.join(repoRoot, 'tests/integration/fixtures/tray/status_notifier_host.py');
// The distribution's Python carries the GObject bindings; a Python on PATH may not.
const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';

export function canRunTrayHost() {
  const probe = spawnSync(python, ['-c', 'from gi.repository import Gio'], { timeout: 10000 });
  const bus = spawnSync('dbus-daemon', ['--version'], { timeout: 10000 });
  return probe.status === 0 && bus.status === 0;
}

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

function lines(stream, onLine) {
  readline.createInterface({ input: stream }).on('line', onLine);
}

function stopChild(child, exited) {
  try { process.kill(child.pid, 'SIGTERM'); } catch { /* already gone */ }
  return exited;
}

export class TrayHost {
  static async start() {
    // No service directories: nothing is activated on this bus, so nothing outlives it.
    const config = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-bus-')), 'bus.conf');
    fs.writeFileSync(config, busConfig);
    const bus = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
    const busExited = new Promise((resolve) => bus.once('exit', resolve));
    const address = await new Promise((resolve, reject) => {
      lines(bus.stdout, (line) => resolve(line.trim()));
      bus.once('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
    });
    const host = new TrayHost(bus, busExited, address);
    host.configDir = path.dirname(config);
    await host.waitFor((m) => m.event === 'ready', 'the tray host to own its name');
    return host;
  }

  constructor(bus, busExited, address) {
    this.bus = bus;
    this.busExited = busExited;
    this.address = address;
    this.messages = [];
    this.seq = 0;
    this.child = spawn(python, [hostScript], {
      stdio: ['pipe', 'pipe', 'inherit'],
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    });
    this.exited = new Promise((resolve) => this.child.once('exit', resolve));
    lines(this.child.stdout, (line) => this.messages.push(JSON.parse(line)));
  }

  // The environment that puts a runtime on this bus.
  env() { return { DBUS_SESSION_BUS_ADDRESS: this.address }; }

  waitFor(match, what, timeout = 40000) {
    return waitFor(() => this.messages.find(match), { timeout, what });
  }

  registrations() { return this.messages.filter((m) => m.event === 'registered'); }

  async command(cmd, args) {
    const seq = ++this.seq;
    this.child.stdin.write(`${JSON.stringify({ seq, cmd, ...args })}\n`);
    const answer = await this.waitFor((m) => m.seq === seq, `an answer to ${cmd}`);
    if (answer.error) throw new Error(`${cmd}: ${answer.error}`);
    return answer;
  }

  async properties(item) { return (await this.command('properties', item)).properties; }

  // The menu's entries as {id, label, type, enabled, toggleType, toggleState} in order.
  async menu(item) {
    const props = await this.properties(item);
    const { layout } = await this.command('layout', { sender: item.sender, path: props.Menu });
    return layout.children.map((child) => ({
      id: child.id,
      label: child.props.label,
      type: child.props.type ?? 'standard',
      enabled: child.props.enabled ?? true,
      toggleType: child.props['toggle-type'] ?? '',
      toggleState: child.props['toggle-state'] ?? 0,
    }));
  }

  async click(item, id) {
    const props = await this.properties(item);
    await this.command('click', { sender: item.sender, path: props.Menu, id });
  }

  async stop() {
    this.child.stdin.end();
    await stopChild(this.child, this.exited);
    await stopChild(this.bus, this.busExited);
    fs.rmSync(this.configDir, { recursive: true, force: true });
  }
}
