// Computer information and input methods against the real machine. The input tests run on a
// private Xvfb of their own, so that other tests moving the shared display's pointer cannot
// disturb them; an xev window on it shows the key events that arrive.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import { after, before, describe, test } from 'node:test';
import { startCloud, waitFor } from './lib/runtime.mjs';
import { startWindow } from './lib/window-harness.mjs';

const missing = (name) => ({
  error: { code: 'VE_RT_NATRTER', message: `Native method execution error occurred. Required parameter is missing: ${name}` },
});
const wrongType = (name, expected) => ({
  error: { code: 'VE_RT_NATRTER', message: `Native method execution error occurred. Parameter ${name} must be ${expected}` },
});
const refused = {
  setMousePosition: { error: { code: 'VE_CO_UNLTOSC', message: 'Unable to set mouse cursor' } },
  setMouseGrabbing: { error: { code: 'VE_CO_UNLTOMG', message: 'Unable to set mouse grabbing' } },
  sendKey: { error: { code: 'VE_CO_UNLTOSK', message: 'Unable to send keys' } },
};
const done = { success: true };

const haveX = Boolean(process.env.DISPLAY) && ['Xvfb', 'xev', 'xdotool'].every((name) => {
  try { execFileSync('sh', ['-c', `command -v ${name}`], { stdio: 'ignore' }); return true; } catch { return false; }
});

function meminfo() {
  const fields = {};
  for (const line of fs.readFileSync('/proc/meminfo', 'utf8').split('\n')) {
    const m = /^(\w+):\s+(\d+)/.exec(line);
    if (m) fields[m[1]] = Number(m[2]) * 1024;
  }
  return fields;
}

function osRelease() {
  const fields = {};
  for (const line of fs.readFileSync('/etc/os-release', 'utf8').split('\n')) {
    const m = /^(\w+)=(.*)$/.exec(line);
    if (m) fields[m[1]] = m[2].replace(/^(["'])(.*)\1$/, '$2');
  }
  return fields;
}

// major.minor.patch-build from a release text, the numbers missing as 0.
function version(text) {
  const m = /^(\d+)(?:\.(\d+)(?:\.(\d+))?)?(?:-(\d+))?/.exec(text) || [];
  return `${Number(m[1] || 0)}.${Number(m[2] || 0)}.${Number(m[3] || 0)}-${Number(m[4] || 0)}`;
}

const archNames = { x64: 'x64', ia32: 'unknown', arm: 'arm', arm64: 'unknown' };

describe('computer queries', () => {
  let rt;
  let page;
  before(async () => {
    rt = await startCloud();
    page = await rt.connect();
  });
  after(() => rt.stop());

  const value = async (method, data) => {
    const reply = await page.call(`computer.${method}`, data);
    assert.equal(reply.success, true, JSON.stringify(reply));
    return reply.returnValue;
  };

  test('memory comes from /proc/meminfo in bytes', async () => {
    const memory = await value('getMemoryInfo');
    const proc = meminfo();
    assert.equal(memory.physical.total, proc.MemTotal);
    assert.ok(Math.abs(memory.physical.available - proc.MemAvailable) < proc.MemTotal / 10, JSON.stringify(memory));
    assert.equal(memory.virtual.total, proc.VmallocTotal);
    assert.ok(memory.virtual.available > 0 && memory.virtual.available <= memory.virtual.total);
  });

  test('architecture, kernel and operating system', async () => {
    const arch = await value('getArch');
    if (archNames[os.arch()]) assert.equal(arch, archNames[os.arch()]);
    assert.deepEqual(await value('getKernelInfo'), { variant: 'Linux', version: version(os.release()) });
    const release = osRelease();
    assert.deepEqual(await value('getOSInfo'), {
      name: release.NAME,
      description: release.PRETTY_NAME,
      version: version(release.VERSION_ID || ''),
    });
  });

  test('CPU facts match /proc/cpuinfo', async () => {
    const cpu = await value('getCPUInfo');
    const text = fs.readFileSync('/proc/cpuinfo', 'utf8');
    const first = (key) => (new RegExp(`^${key}\\s*: (.*)$`, 'm').exec(text) || [])[1]?.trim() ?? '';
    assert.equal(cpu.architecture, await value('getArch'));
    assert.equal(cpu.vendor, first('vendor_id'));
    assert.equal(cpu.model, first('model name'));
    assert.equal(cpu.logicalThreads, (text.match(/^processor\s*:/gm) || []).length);
    assert.ok(cpu.physicalCores >= 1 && cpu.physicalCores <= cpu.logicalThreads, JSON.stringify(cpu));
    assert.ok(cpu.physicalUnits >= 1 && cpu.physicalUnits <= cpu.physicalCores, JSON.stringify(cpu));
    assert.ok(Number.isInteger(cpu.frequency) && cpu.frequency >= 0);
    if (first('cpu MHz')) assert.ok(cpu.frequency >= 1e8, `frequency ${cpu.frequency} is in Hz`);
  });

  test('GPUs are the PCI display controllers', async () => {
    const gpus = await value('getGPUs');
    const root = '/sys/bus/pci/devices';
    const controllers = fs.readdirSync(root).sort()
      .filter((d) => fs.readFileSync(`${root}/${d}/class`, 'utf8').startsWith('0x03'));
    assert.equal(gpus.length, controllers.length);
    gpus.forEach((gpu, i) => {
      assert.equal(gpu.id, i);
      assert.equal(`0x${gpu.vendorId}`, fs.readFileSync(`${root}/${controllers[i]}/vendor`, 'utf8').trim().toLowerCase());
      assert.equal(typeof gpu.vendor, 'string');
      assert.ok(Number.isInteger(gpu.dedicatedMemory) && Number.isInteger(gpu.sharedMemory));
    });
  });

  test('disks carry size, first mount point and its free space', async () => {
    const disks = await value('getDisks');
    const hardware = fs.readdirSync('/sys/block').filter((d) => fs.existsSync(`/sys/block/${d}/device`)).sort();
    assert.equal(disks.length, hardware.length);
    disks.forEach((disk, i) => {
      assert.equal(disk.id, i);
      assert.equal(disk.total, Number(fs.readFileSync(`/sys/block/${hardware[i]}/size`, 'utf8')) * 512);
      for (const key of ['vendor', 'model', 'serial', 'mountPoint']) assert.equal(typeof disk[key], 'string');
      if (!disk.mountPoint) return assert.equal(disk.free, 0);
      const space = fs.statfsSync(disk.mountPoint);
      const free = space.bavail * space.bsize;
      assert.ok(Math.abs(disk.free - free) < 256 * 1024 * 1024, `free ${disk.free} vs ${free}`);
    });
  });

  test('host name and machine id', async () => {
    assert.equal(await value('getHostname'), os.hostname());
    let id = '';
    for (const file of ['/etc/machine-id', '/var/lib/dbus/machine-id']) {
      try { id = fs.readFileSync(file, 'utf8').trimEnd(); break; } catch { /* next */ }
    }
    assert.equal(await value('getMachineId'), id);
  });

  test('network interfaces agree with the system list', async () => {
    const interfaces = await value('getNetworkInterfaces');
    const system = os.networkInterfaces();
    assert.ok(interfaces.lo, JSON.stringify(interfaces));
    assert.deepEqual(interfaces.lo.find((a) => a.family === 'ipv4'),
      { address: '127.0.0.1', family: 'ipv4', isInternal: true, mac: '00:00:00:00:00:00' });
    // The system list leaves out interfaces that are down; every one it shows must match.
    for (const [name, addresses] of Object.entries(system)) {
      assert.deepEqual(interfaces[name], addresses.map((a) => ({
        address: a.address,
        family: a.family.toLowerCase(),
        isInternal: a.internal,
        ...(a.mac === '00:00:00:00:00:00' && !a.internal ? {} : { mac: a.mac }),
      })), name);
    }
    for (const list of Object.values(interfaces)) assert.ok(list.length > 0);
  });

  test('queries ignore whatever data comes with them', async () => {
    for (const data of [undefined, null, 'text', 42, [1, 2], { x: { y: [] } }]) {
      for (const method of ['getMemoryInfo', 'getArch', 'getKernelInfo', 'getOSInfo', 'getCPUInfo', 'getGPUs',
        'getDisplays', 'getDisks', 'getMousePosition', 'getHostname', 'getMachineId', 'getNetworkInterfaces']) {
        const reply = await page.call(`computer.${method}`, data);
        assert.equal(reply.success, true, `${method} ${JSON.stringify(data)}: ${JSON.stringify(reply)}`);
      }
    }
  });

  test('input methods refuse missing and mistyped members', async () => {
    const cases = [
      ['setMousePosition', undefined, missing('x')],
      ['setMousePosition', {}, missing('x')],
      ['setMousePosition', { x: 10 }, missing('y')],
      ['setMousePosition', { x: null, y: 1 }, missing('x')],
      ['setMousePosition', { y: 1 }, missing('x')],
      ['setMousePosition', { x: '10', y: 1 }, wrongType('x', 'a number')],
      ['setMousePosition', { x: true, y: 1 }, wrongType('x', 'a number')],
      ['setMousePosition', { x: 1, y: [1] }, wrongType('y', 'a number')],
      ['setMousePosition', { x: 1, y: { v: 1 } }, wrongType('y', 'a number')],
      ['sendKey', undefined, missing('key')],
      ['sendKey', {}, missing('key')],
      ['sendKey', { key: null, state: 'down' }, missing('key')],
      ['sendKey', { key: 'a' }, wrongType('key', 'a number')],
      ['sendKey', { key: false }, wrongType('key', 'a number')],
      ['sendKey', { key: 38, state: 5 }, wrongType('state', 'a string')],
      ['sendKey', { key: 38, state: ['up'] }, wrongType('state', 'a string')],
      ['setMouseGrabbing', { grabbing: 'yes' }, wrongType('grabbing', 'a boolean')],
      ['setMouseGrabbing', { grabbing: 1 }, wrongType('grabbing', 'a boolean')],
    ];
    for (const [method, data, expected] of cases) {
      assert.deepEqual(await page.call(`computer.${method}`, data), expected, `${method} ${JSON.stringify(data)}`);
    }
    assert.equal((await page.call('computer.getArch')).success, true, 'the runtime lives on');
  });

  test('pointer grabbing needs the window', async () => {
    assert.deepEqual(await page.call('computer.setMouseGrabbing', {}), refused.setMouseGrabbing);
    assert.deepEqual(await page.call('computer.setMouseGrabbing', { grabbing: false }), refused.setMouseGrabbing);
  });
});

// A private X server with an xev window covering the pointer's way; xev prints the key events.
class PrivateDisplay {
  async start({ xev = true } = {}) {
    this.server = spawn('Xvfb', ['-screen', '0', '1024x768x24', '-nolisten', 'tcp', '-noreset', '-displayfd', '3'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    let number = '';
    this.server.stdio[3].on('data', (d) => { number += d; });
    await waitFor(() => number.includes('\n'), { what: 'Xvfb display number' });
    this.display = `:${number.trim()}`;
    this.env = { DISPLAY: this.display, XDG_SESSION_TYPE: 'x11' };
    this.output = '';
    if (!xev) return this;
    this.xev = spawn('xev', ['-geometry', '400x300+0+0', '-event', 'keyboard'],
      { env: { ...process.env, ...this.env }, stdio: ['ignore', 'pipe', 'ignore'] });
    this.xev.stdout.on('data', (d) => { this.output += d; });
    this.xdotool('search', '--sync', '--onlyvisible', '--name', '^Event Tester$');
    return this;
  }

  xdotool(...args) {
    return execFileSync('xdotool', args, { env: { ...process.env, ...this.env }, timeout: 5000 }).toString();
  }

  pointer() {
    const m = /x:(-?\d+) y:(-?\d+)/.exec(this.xdotool('getmouselocation'));
    return { x: Number(m[1]), y: Number(m[2]) };
  }

  // The key events xev has printed since the last call, as "press 38" / "release 38".
  async keyEvents({ expect, settle = 200 } = {}) {
    await waitFor(() => this.parse().length >= expect, { timeout: 5000, what: `${expect} key events` });
    await new Promise((r) => setTimeout(r, settle));
    const events = this.parse();
    this.output = '';
    return events;
  }

  parse() {
    return [...this.output.matchAll(/Key(Press|Release) event[^]*?keycode (\d+)/g)]
      .map((m) => `${m[1] === 'Press' ? 'press' : 'release'} ${m[2]}`);
  }

  stop() {
    this.xev?.kill();
    this.server.kill();
  }
}

describe('computer input on X', { skip: !haveX && 'needs DISPLAY, Xvfb, xev and xdotool' }, () => {
  let x;
  let rt;
  let page;
  before(async () => {
    x = await new PrivateDisplay().start();
    rt = await startCloud({ env: x.env });
    page = await rt.connect();
  });
  after(async () => {
    await rt.stop();
    x.stop();
  });

  test('displays are the screens of DISPLAY', async () => {
    const displays = (await page.call('computer.getDisplays')).returnValue;
    const [width, height] = x.xdotool('getdisplaygeometry').trim().split(' ').map(Number);
    assert.equal(displays.length, 1);
    const [screen] = displays;
    assert.equal(screen.id, 0);
    assert.deepEqual(screen.resolution, { width, height });
    assert.equal(screen.bpp, 24);
    assert.ok(screen.dpi > 0);
    assert.equal(typeof screen.refreshRate, 'number');
  });

  test('setMousePosition warps the pointer and getMousePosition reads it', async () => {
    assert.deepEqual(await page.call('computer.setMousePosition', { x: 100, y: 50 }), done);
    assert.deepEqual(x.pointer(), { x: 100, y: 50 });
    assert.deepEqual((await page.call('computer.getMousePosition')).returnValue, { x: 100, y: 50 });
    x.xdotool('mousemove', '20', '30');
    assert.deepEqual((await page.call('computer.getMousePosition')).returnValue, { x: 20, y: 30 });
  });

  test('coordinates far outside the screen stop at its edges', async () => {
    assert.deepEqual(await page.call('computer.setMousePosition', { x: 1e308, y: -1e308 }), done);
    assert.deepEqual(x.pointer(), { x: 1023, y: 0 });
    assert.deepEqual(await page.call('computer.setMousePosition', { x: 2 ** 40, y: 70000.9 }), done);
    assert.deepEqual(x.pointer(), { x: 1023, y: 767 });
    assert.deepEqual(await page.call('computer.setMousePosition', { x: 150.9, y: 60.2 }), done);
    assert.deepEqual(x.pointer(), { x: 150, y: 60 });
  });

  test('sendKey presses, holds and releases key codes', async () => {
    await page.call('computer.setMousePosition', { x: 200, y: 150 });
    const cases = [
      [{ key: 38 }, ['press 38', 'release 38']],
      [{ key: 38, state: 'down' }, ['press 38']],
      [{ key: 38, state: 'up' }, ['release 38']],
      [{ key: 39, state: 'Down' }, ['press 39', 'release 39']],
      [{ key: 40, state: 'press' }, ['press 40', 'release 40']],
      [{ key: 40, state: null }, ['press 40', 'release 40']],
    ];
    for (const [data, expected] of cases) {
      assert.deepEqual(await page.call('computer.sendKey', data), done, JSON.stringify(data));
      assert.deepEqual(await x.keyEvents({ expect: expected.length }), expected, JSON.stringify(data));
    }
  });

  test('key codes the server does not have are refused', async () => {
    for (const key of [0, 3, 256, 300, -1, 2 ** 40, 1e300]) {
      assert.deepEqual(await page.call('computer.sendKey', { key }), refused.sendKey, `key ${key}`);
    }
    assert.deepEqual(await page.call('computer.sendKey', { key: 38 }), done, 'the runtime lives on');
    assert.deepEqual(await x.keyEvents({ expect: 2 }), ['press 38', 'release 38']);
  });

  describe('on Wayland', () => {
    let wayland;
    let client;
    before(async () => {
      wayland = await startCloud({ env: { ...x.env, XDG_SESSION_TYPE: 'wayland' } });
      client = await wayland.connect();
    });
    after(() => wayland.stop());

    test('input methods refuse without touching X', async () => {
      await page.call('computer.setMousePosition', { x: 60, y: 70 });
      assert.deepEqual(await client.call('computer.setMousePosition', { x: 5, y: 5 }), refused.setMousePosition);
      assert.deepEqual(x.pointer(), { x: 60, y: 70 });
      assert.deepEqual(await client.call('computer.sendKey', { key: 38 }), refused.sendKey);
      assert.deepEqual(await client.call('computer.setMouseGrabbing', {}), refused.setMouseGrabbing);
      assert.deepEqual(await page.call('computer.sendKey', { key: 41 }), done);
      assert.deepEqual(await x.keyEvents({ expect: 2 }), ['press 41', 'release 41'], 'only the X runtime\'s key arrived');
    });
  });
});

describe('computer without an X display', () => {
  let rt;
  let page;
  before(async () => {
    rt = await startCloud({ env: { DISPLAY: undefined } });
    page = await rt.connect();
  });
  after(() => rt.stop());

  test('displays are empty, the pointer reads as the origin and input fails', async () => {
    assert.deepEqual(await page.call('computer.getDisplays'), { success: true, returnValue: [] });
    assert.deepEqual(await page.call('computer.getMousePosition'), { success: true, returnValue: { x: 0, y: 0 } });
    assert.deepEqual(await page.call('computer.setMousePosition', { x: 1, y: 2 }), refused.setMousePosition);
    assert.deepEqual(await page.call('computer.sendKey', { key: 38, state: 'down' }), refused.sendKey);
  });
});

// Reports itself like the window harness's page, then every key event it sees.
const keyPage = `<!doctype html><html><body style="margin:0;height:100vh"><script>
Vexbloom.events.broadcast('pageReport', {});
for (const type of ['keydown', 'keyup']) {
  addEventListener(type, (e) => Vexbloom.events.broadcast('pageKey', { type, key: e.key, isTrusted: e.isTrusted }));
}
</script></body></html>`;

describe('computer in window mode', { skip: !haveX && 'needs DISPLAY, Xvfb, xev and xdotool' }, () => {
  let x;
  let win;
  let geometry;
  before(async () => {
    x = await new PrivateDisplay().start({ xev: false });
    win = await startWindow({ env: x.env, files: { 'index.html': keyPage } });
    const id = await waitFor(() => {
      try { return x.xdotool('search', '--onlyvisible', '--pid', String(win.rt.pid), '--name', '^vexbloom window test$').trim().split('\n')[0]; } catch { return null; }
    }, { what: 'the window' });
    const text = x.xdotool('getwindowgeometry', id);
    const [, left, top] = /Position: (\d+),(\d+)/.exec(text).map(Number);
    const [, width, height] = /Geometry: (\d+)x(\d+)/.exec(text).map(Number);
    geometry = { left, top, width, height };
  });
  after(async () => {
    await win?.rt.stop();
    x.stop();
  });

  const inside = ({ x: px, y: py }) => px >= geometry.left && px < geometry.left + geometry.width
    && py >= geometry.top && py < geometry.top + geometry.height;

  test('getMousePosition reads the pointer through the toolkit', async () => {
    x.xdotool('mousemove', '123', '45');
    assert.deepEqual(await win.client.call('computer.getMousePosition'), { success: true, returnValue: { x: 123, y: 45 } });
  });

  test('a grab confines the pointer to the window until it is released', async () => {
    const centre = { x: geometry.left + (geometry.width >> 1), y: geometry.top + (geometry.height >> 1) };
    await win.client.call('computer.setMousePosition', centre);
    assert.deepEqual(await win.client.call('computer.setMouseGrabbing', {}), done);
    x.xdotool('mousemove', '1020', '760');
    const confined = x.pointer();
    assert.ok(inside(confined), `${JSON.stringify(confined)} in ${JSON.stringify(geometry)}`);
    assert.deepEqual(await win.client.call('computer.setMouseGrabbing', { grabbing: false }), done);
    x.xdotool('mousemove', '1020', '760');
    assert.deepEqual(x.pointer(), { x: 1020, y: 760 });
  });

  test('a key sent arrives in the page as a trusted keydown and keyup', async () => {
    const centre = { x: geometry.left + (geometry.width >> 1), y: geometry.top + (geometry.height >> 1) };
    await win.client.call('computer.setMousePosition', centre);
    assert.deepEqual(await win.client.call('computer.sendKey', { key: 38 }), done);
    const down = await win.client.waitEvent('pageKey', { match: (d) => d.type === 'keydown' });
    assert.deepEqual(down.data, { type: 'keydown', key: 'a', isTrusted: true });
    const up = await win.client.waitEvent('pageKey', { match: (d) => d.type === 'keyup' });
    assert.deepEqual(up.data, { type: 'keyup', key: 'a', isTrusted: true });
  });
});
