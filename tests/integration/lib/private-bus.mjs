// A private session bus with one stand-in service on it: a Python script that speaks a line of
// JSON per message on stdout and takes a line of JSON per command on stdin.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { waitFor } from './runtime.mjs';

// The distribution's Python carries the GObject bindings; a Python on PATH may not.
const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';

export function canRunPrivateBus() {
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

export class PrivateBus {
  // Starts the bus and the service, and waits for the service's "ready" message.
  static async start(Kind, script, args, { timeout, ready }) {
    const configDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-bus-'));
    const config = path.join(configDir, 'bus.conf');
    fs.writeFileSync(config, busConfig);
    const bus = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
    const busExited = new Promise((resolve) => bus.once('exit', resolve));
    const address = await new Promise((resolve, reject) => {
      readline.createInterface({ input: bus.stdout }).once('line', (line) => resolve(line.trim()));
      bus.once('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
    });
    const service = new Kind({ bus, busExited, address, configDir, script, args, timeout });
    await service.waitFor((m) => m.event === 'ready', ready);
    return service;
  }

  constructor({ bus, busExited, address, configDir, script, args, timeout }) {
    Object.assign(this, { bus, busExited, address, configDir, timeout, messages: [], seq: 0 });
    this.child = spawn(python, [script, ...args], {
      stdio: ['pipe', 'pipe', 'inherit'],
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    });
    this.exited = new Promise((resolve) => this.child.once('exit', resolve));
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => this.messages.push(JSON.parse(line)));
  }

  // The environment that puts a runtime on this bus.
  env() { return { DBUS_SESSION_BUS_ADDRESS: this.address }; }

  waitFor(match, what, timeout = this.timeout) {
    return waitFor(() => this.messages.find(match), { timeout, what });
  }

  // Sends a command and waits for its answer; an answer carrying an error throws.
  async command(cmd, args) {
    const seq = ++this.seq;
    this.child.stdin.write(`${JSON.stringify({ seq, cmd, ...args })}\n`);
    const answer = await this.waitFor((m) => m.seq === seq, `an answer to ${cmd}`);
    if (answer.error) throw new Error(`${cmd}: ${answer.error}`);
    return answer;
  }

  async stop() {
    this.child.stdin.end();
    await stopChild(this.child, this.exited);
    await stopChild(this.bus, this.busExited);
    fs.rmSync(this.configDir, { recursive: true, force: true });
  }
}
